#include "marlow/app/ui_call.h"

#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

struct Pending {
    QPointer<QObject> target;
    std::function<void()> call;
};

struct UiQueue {
    std::mutex lock;
    std::deque<Pending> calls;
};

UiQueue& Queue() {
    static UiQueue queue;
    return queue;
}

// Runs every waiting call whose target lives on this thread, in order.
void Drain() {
    for (;;) {
        Pending next;
        {
            std::lock_guard guard(Queue().lock);
            auto& calls = Queue().calls;
            auto it = calls.begin();
            while (it != calls.end() && it->target && it->target->thread() != QThread::currentThread()) ++it;
            if (it == calls.end()) return;
            next = std::move(*it);
            calls.erase(it);
        }
        if (next.target) next.call();
    }
}

}  // namespace

void PostToUi(QObject* target, std::function<void()> call) {
    if (target == nullptr) return;
    if (QThread::currentThread() == target->thread()) {
        call();
        return;
    }
    {
        std::lock_guard guard(Queue().lock);
        Queue().calls.push_back({QPointer<QObject>(target), std::move(call)});
    }
    QMetaObject::invokeMethod(target, [] { Drain(); }, Qt::QueuedConnection);
}

void RunOnUi(QObject* target, const std::function<void()>& call) {
    if (target == nullptr) return;
    if (QThread::currentThread() == target->thread()) {
        call();
        return;
    }
    std::mutex lock;
    std::condition_variable ran;
    bool done = false;
    // A target destroyed before the call runs drops it; the guard object,
    // destroyed with the dropped call, still releases the waiter.
    struct Release {
        std::mutex& lock;
        std::condition_variable& ran;
        bool& done;
        ~Release() {
            std::lock_guard guard(lock);
            done = true;
            ran.notify_all();
        }
    };
    auto release = std::shared_ptr<Release>(new Release{lock, ran, done});
    PostToUi(target, [&call, release] { call(); });
    release.reset();
    std::unique_lock guard(lock);
    ran.wait(guard, [&done] { return done; });
}
