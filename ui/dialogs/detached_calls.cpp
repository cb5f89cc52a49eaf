#include "ui/dialogs/detached_calls.h"

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <thread>

// Shared by the owner and every thread it started: the lock keeps a thread
// from posting to a receiver that Close has let go.
struct DetachedMailbox {
    std::mutex lock;
    QObject* receiver = nullptr;
};

DetachedCalls::DetachedCalls(QObject* receiver) : mailbox_(std::make_shared<DetachedMailbox>()) {
    mailbox_->receiver = receiver;
}

DetachedCalls::~DetachedCalls() { Close(); }

void DetachedCalls::Close() {
    std::lock_guard hold(mailbox_->lock);
    mailbox_->receiver = nullptr;
}

void DetachedCalls::Run(std::function<void()> work, std::function<void()> then) {
    std::thread([mailbox = mailbox_, work = std::move(work), then = std::move(then)]() mutable {
        work();
        // What the work owned goes now, not after the post: what follows may
        // rely on holding the last reference (a scan's drives are let go
        // when the follow-up ends, not at some moment on this thread).
        work = nullptr;
        std::lock_guard hold(mailbox->lock);
        if (!mailbox->receiver) return;
        // A post that was queued before Close still finds it closed.
        QMetaObject::invokeMethod(
            mailbox->receiver,
            [mailbox, then = std::move(then)] {
                bool open = false;
                {
                    std::lock_guard hold(mailbox->lock);
                    open = mailbox->receiver != nullptr;
                }
                if (open && then) then();
            },
            Qt::QueuedConnection);
    }).detach();
}
