// Work that may wait on a device for as long as its commands time out (a
// drive that does not answer) run on threads nobody joins, so neither the
// window nor its closing waits for it. What follows the work runs on the
// owner's thread while the owner is open, and is dropped once it closed.
// The work may touch only what it was given to own (shared state), never the
// owner: the owner may be gone before the work ends.
#pragma once

#include <functional>
#include <memory>

class QObject;

class DetachedCalls {
public:
    // receiver: the object whose thread runs what follows; it must outlive
    // this object or Close must be called before it goes.
    explicit DetachedCalls(QObject* receiver);
    ~DetachedCalls();
    DetachedCalls(const DetachedCalls&) = delete;
    DetachedCalls& operator=(const DetachedCalls&) = delete;

    // Runs work on a thread of its own; then runs afterwards on the
    // receiver's thread, unless this was closed by then.
    void Run(std::function<void()> work, std::function<void()> then);
    // No then runs from now on; work still running goes on with what it
    // owns. Called on the receiver's thread, before the receiver goes.
    void Close();

private:
    std::shared_ptr<struct DetachedMailbox> mailbox_;
};
