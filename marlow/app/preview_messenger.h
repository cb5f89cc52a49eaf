// The transport thread of one preview client: it answers the program's
// requests as they come (the handler fills in the answer) and sends the
// client's commands, one exchange at a time under the client's own mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "marlow/app/preview_wire.h"

class TQvMessenger {
public:
    using THandler = std::function<void(TRemoteMessage&)>;
    explicit TQvMessenger(THandler handler);
    ~TQvMessenger();
    TQvMessenger(const TQvMessenger&) = delete;
    TQvMessenger& operator=(const TQvMessenger&) = delete;

    // Serves this channel from now on (null: none); the receive loop is
    // restarted around the change.
    void Recreate(std::shared_ptr<TPreviewChannel> channel);
    // Clears all four events and lets a cancelled send's mutex go.
    void ResetAll();
    // Ends every send begun before it, whichever wait it is in or has yet
    // to begin; a send begun later is not touched.
    void CancelAll();
    // Waits until every send begun before the last cancel has returned;
    // sends begun since do not hold it up. False when time runs out first.
    bool WaitCancelled(int timeoutMs);
    // One exchange: false on a time-out or a cancel, in either wait.
    bool Send(TRemoteMessage& msg, int timeoutMs);
    // Sends begun and not yet returned.
    int PendingSends() const;
    void Stop();

private:
    class PendingSend;
    void Execute(std::shared_ptr<TPreviewChannel> channel);

    THandler handler_;
    std::shared_ptr<TPreviewChannel> channel_;
    std::timed_mutex exchange_;   // the client's: one command at a time
    std::mutex block_;            // our two threads never touch the block at once
    std::atomic<bool> stop_{false};
    // Counts the cancels; a send ends once it differs from the count it
    // began with. The cancel event only wakes the reply wait.
    std::atomic<uint64_t> cancels_{0};
    // The cancel count each pending send began with; changes and bumps of
    // cancels_ happen under sendsLock_, so a waiter sees them in order.
    mutable std::mutex sendsLock_;
    std::condition_variable sendEnded_;
    std::multiset<uint64_t> pending_;
    int wake_ = -1;  // ends the receive loop's wait at once
    std::thread thread_;
};
