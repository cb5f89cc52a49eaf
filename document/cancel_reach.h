// The engine control a document's job works on now, for a cancel from any
// thread (the window's Cancel) to reach the engine's own flag at once: the
// walks and writers poll it between steps, and a disc's read that its drive
// holds for minutes ends on it (optical/raw_cd.h), so a job reading a disc
// never waits for the drive once the user cancelled.
#pragma once

#include <mutex>

class QuarnellControl;

class CancelReach {
public:
    // Makes control (none: nothing) the one Request reaches.
    void Watch(QuarnellControl* control);
    // Raises the watched control's flag; nothing while no work is watched,
    // so a cancel that comes after the work leaves no flag raised for the next.
    void Request();

private:
    // Under the lock: the control may go once its work ended.
    std::mutex lock_;
    QuarnellControl* watched_ = nullptr;
};

// While it lives, reach reaches control, whose flag is down when it begins
// and when it ends (End ends it early, before the control may be replaced).
class CancelWatch {
public:
    CancelWatch(CancelReach& reach, QuarnellControl& control);
    ~CancelWatch() { End(); }
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

    void End();

private:
    CancelReach& reach_;
    QuarnellControl* control_;
};
