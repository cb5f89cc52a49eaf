#include "marlow/app/preview_messenger.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace {
// How often the receive loop looks at its stop flag.
constexpr int kReceivePollMs = 1000;
constexpr auto kMutexSlice = std::chrono::milliseconds(10);
}  // namespace

TQvMessenger::TQvMessenger(THandler handler)
    : handler_(std::move(handler)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TQvMessenger::~TQvMessenger() {
    Stop();
    if (wake_ >= 0) ::close(wake_);
}

void TQvMessenger::Stop() {
    stop_ = true;
    previewevent::Set(wake_);
    if (thread_.joinable()) thread_.join();
    previewevent::Reset(wake_);
}

void TQvMessenger::Recreate(std::shared_ptr<TPreviewChannel> channel) {
    Stop();
    stop_ = false;
    channel_ = std::move(channel);
    if (channel_ && channel_->Ready()) {
        previewevent::Reset(channel_->CancelEvent());
        thread_ = std::thread(&TQvMessenger::Execute, this, channel_);
    }
}

void TQvMessenger::ResetAll() {
    if (!channel_) return;
    // Not while an answer is on its way: the program would wait for it forever.
    std::lock_guard<std::mutex> lock(block_);
    for (int fd : {channel_->CancelEvent(), channel_->MainEvent(), channel_->WaitEvent(), channel_->FrameEvent()})
        previewevent::Reset(fd);
}

void TQvMessenger::CancelAll() {
    {
        std::lock_guard<std::mutex> lock(sendsLock_);
        ++cancels_;
    }
    if (channel_) previewevent::Set(channel_->CancelEvent());
}

bool TQvMessenger::WaitCancelled(int timeoutMs) {
    std::unique_lock<std::mutex> lock(sendsLock_);
    const uint64_t cancel = cancels_;
    return sendEnded_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return pending_.empty() || *pending_.begin() >= cancel; });
}

int TQvMessenger::PendingSends() const {
    std::lock_guard<std::mutex> lock(sendsLock_);
    return static_cast<int>(pending_.size());
}

// Registers a send with the cancel count it begins under, and lets waiters
// know when it returns, whichever way.
class TQvMessenger::PendingSend {
public:
    explicit PendingSend(TQvMessenger& owner) : owner_(owner) {
        std::lock_guard<std::mutex> lock(owner_.sendsLock_);
        Begun = owner_.cancels_;
        entry_ = owner_.pending_.insert(Begun);
    }
    ~PendingSend() {
        {
            std::lock_guard<std::mutex> lock(owner_.sendsLock_);
            owner_.pending_.erase(entry_);
        }
        owner_.sendEnded_.notify_all();
    }
    PendingSend(const PendingSend&) = delete;
    PendingSend& operator=(const PendingSend&) = delete;
    uint64_t Begun = 0;

private:
    TQvMessenger& owner_;
    std::multiset<uint64_t>::iterator entry_;
};

namespace {

int MillisecondsLeft(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool TQvMessenger::Send(TRemoteMessage& msg, int timeoutMs) {
    const PendingSend pending(*this);
    const uint64_t begun = pending.Begun;
    const auto cancelled = [&] { return cancels_ != begun; };
    const std::shared_ptr<TPreviewChannel> channel = channel_;
    if (!channel || !channel->Ready()) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::timed_mutex> exchange(exchange_, std::defer_lock);
    while (!exchange.try_lock_for(kMutexSlice)) {
        if (cancelled() || std::chrono::steady_clock::now() >= end) return false;
    }
    if (cancelled()) return false;
    {
        std::lock_guard<std::mutex> lock(block_);
        WriteMsg(channel->Block(), msg);
        previewevent::Reset(channel->WaitEvent());
        previewevent::Set(channel->FrameEvent());
    }
    // The reply's event is taken only once the reply is read: until then
    // the program writes nothing new into the block.
    const int waits[] = {channel->WaitEvent(), channel->CancelEvent()};
    const auto replyEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (cancelled()) {
            previewevent::Reset(channel->CancelEvent());
            return false;
        }
        const int which = previewevent::WaitAny(waits, MillisecondsLeft(replyEnd), false);
        if (which == 0) break;
        if (which != 1) return false;
        // An event with no new count is left over from a cancel before this
        // send began: taken, and the wait goes on.
        if (!cancelled()) previewevent::Reset(channel->CancelEvent());
    }
    std::lock_guard<std::mutex> lock(block_);
    ReadMsg(channel->Block(), msg);
    previewevent::Reset(channel->WaitEvent());
    return true;
}

void TQvMessenger::Execute(std::shared_ptr<TPreviewChannel> channel) {
    const int events[] = {channel->MainEvent(), wake_};
    while (!stop_) {
        if (previewevent::WaitAny(events, kReceivePollMs) != 0) continue;
        std::lock_guard<std::mutex> lock(block_);
        TRemoteMessage msg;
        ReadMsg(channel->Block(), msg);
        try {
            handler_(msg);
            WriteMsg(channel->Block(), msg);
        } catch (...) {
            // The request stays unanswered, but the program is not left waiting.
        }
        previewevent::Set(channel->WaitEvent());
        // Nothing of ours goes into the block before the program has read
        // its answer.
        previewevent::WaitTaken(channel->WaitEvent(), kReceivePollMs);
    }
}
