#include "ui/dialogs/ui_thread_call.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Shared by the worker and the queued question: either may be gone first.
struct PendingAnswer {
    std::mutex lock;
    std::condition_variable told;
    bool answered = false;
    bool answer = false;
};

// How often a waiting worker looks at its cancel flag.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

}  // namespace

bool AskOnUiThread(const std::function<bool()>& ask, const std::atomic<bool>* cancel) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return ask();
    auto pending = std::make_shared<PendingAnswer>();
    // The question is copied: a cancelled worker no longer holds it.
    QMetaObject::invokeMethod(
        app,
        [pending, ask] {
            const bool answer = ask();
            std::lock_guard hold(pending->lock);
            pending->answer = answer;
            pending->answered = true;
            pending->told.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock hold(pending->lock);
    while (!pending->answered) {
        if (cancel && *cancel) return false;
        pending->told.wait_for(hold, kCancelPoll);
    }
    return pending->answer;
}
