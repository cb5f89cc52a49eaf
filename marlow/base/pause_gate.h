// Holds a worker at its next check while a question about its work is open.
// The thread that asks only sets and clears the hold, under a short lock,
// and never waits on the worker; the worker waits until every hold is
// cleared (a stop is set before the last one is, so it sees it on waking).
// Holds nest: an error question may come while the abort question is open.
#pragma once

#include <condition_variable>
#include <mutex>

class TPauseGate {
public:
    TPauseGate() = default;
    TPauseGate(const TPauseGate&) = delete;
    TPauseGate& operator=(const TPauseGate&) = delete;
    // A gate that goes away lets its waiters go.
    ~TPauseGate() { ReleaseAll(); }

    void Hold();
    void Release();
    bool Held() const;
    // Worker side: returns at once unless held.
    void WaitWhileHeld();
    // The workers waiting at the gate now.
    int Waiting() const;

private:
    void ReleaseAll();

    mutable std::mutex lock_;
    std::condition_variable released_;
    int holds_ = 0;
    int waiting_ = 0;
};
