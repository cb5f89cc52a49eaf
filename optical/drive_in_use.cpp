#include "optical/drive_in_use.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// How often a waiter looks at a stop flag nobody wakes it for.
constexpr std::chrono::milliseconds kStopLook{20};

struct DrivesInUse {
    std::mutex lock;
    std::condition_variable changed;
    // Holds of each drive: threads running beside a job, and commands left
    // behind (a name is present only while held).
    std::map<std::string, int> held;
    // Of those, the commands left behind by RunDriveCommandBeside.
    std::map<std::string, int> commandsBehind;
    // Callers waiting for each drive.
    std::map<std::string, int> waiting;
};

DrivesInUse& InUse() {
    static DrivesInUse* const drives = new DrivesInUse;
    return *drives;
}

void Count(std::map<std::string, int>& counts, const std::string& name, int by) {
    if ((counts[name] += by) <= 0) counts.erase(name);
}

// Under the record's lock: waits until free answers true or stop is raised;
// true for free.
bool WaitUntil(std::unique_lock<std::mutex>& hold, const std::atomic<bool>& stop, const std::function<bool()>& free) {
    DrivesInUse& drives = InUse();
    while (!stop && !free()) drives.changed.wait_for(hold, kStopLook);
    return !stop;
}

// WaitUntil for a caller that waits for the drive, counted meanwhile.
bool WaitForDrive(std::unique_lock<std::mutex>& hold, const std::string& name, const std::atomic<bool>& stop,
                  const std::function<bool()>& free) {
    DrivesInUse& drives = InUse();
    Count(drives.waiting, name, 1);
    const bool freed = WaitUntil(hold, stop, free);
    Count(drives.waiting, name, -1);
    return freed;
}

// One command run beside its caller, shared with the thread that runs it.
struct BesideCommand {
    std::function<void(const std::atomic<bool>& abandoned)> run;  // the thread's alone once it started
    std::atomic<bool> abandoned{false};
    bool done = false;  // under the record's lock
};

}  // namespace

bool TakeDrive(const std::string& name, const std::atomic<bool>& stop) {
    DrivesInUse& drives = InUse();
    std::unique_lock hold(drives.lock);
    if (!WaitForDrive(hold, name, stop, [&] { return drives.held.count(name) == 0; })) return false;
    Count(drives.held, name, 1);
    return true;
}

void GiveDrive(const std::string& name) {
    DrivesInUse& drives = InUse();
    std::lock_guard hold(drives.lock);
    Count(drives.held, name, -1);
    drives.changed.notify_all();
}

void WakeDriveWaiters() {
    DrivesInUse& drives = InUse();
    std::lock_guard hold(drives.lock);
    drives.changed.notify_all();
}

int DriveWaiters(const std::string& name) {
    DrivesInUse& drives = InUse();
    std::lock_guard hold(drives.lock);
    const auto found = drives.waiting.find(name);
    return found == drives.waiting.end() ? 0 : found->second;
}

bool RunDriveCommandBeside(const std::string& name, const std::atomic<bool>& stop,
                           std::function<void(const std::atomic<bool>& abandoned)> run) {
    DrivesInUse& drives = InUse();
    {
        std::unique_lock hold(drives.lock);
        if (!WaitForDrive(hold, name, stop, [&] { return drives.commandsBehind.count(name) == 0; })) return false;
    }
    auto command = std::make_shared<BesideCommand>();
    command->run = std::move(run);
    try {
        std::thread([command, name] {
            command->run(command->abandoned);
            // What the command held goes before the drive is given back.
            command->run = nullptr;
            DrivesInUse& drives = InUse();
            std::lock_guard hold(drives.lock);
            command->done = true;
            if (command->abandoned) {
                Count(drives.held, name, -1);
                Count(drives.commandsBehind, name, -1);
            }
            drives.changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the command runs here, as it would without a stop.
        command->run(command->abandoned);
        return true;
    }
    std::unique_lock hold(drives.lock);
    if (WaitUntil(hold, stop, [&] { return command->done; }) || command->done) return true;
    command->abandoned = true;
    Count(drives.held, name, 1);
    Count(drives.commandsBehind, name, 1);
    return false;
}
