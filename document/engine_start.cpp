#include "document/engine_start.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "boot/fat_control.h"
#include "document/settings.h"
#include "optical/cdc_device.h"

namespace {

// The start run beside the program. It lives as long as the process: a start
// still waiting on a drive when the program ends must not find it destroyed.
struct BesideStart {
    std::mutex lock;
    std::condition_variable ended;
    bool running = false;
};

BesideStart& Beside() {
    static BesideStart* start = new BesideStart;
    return *start;
}

}  // namespace

void LoadEnginePreferences() { LoadSettings(); }

std::vector<std::string> StartOpticalDrives() {
    CdcInitialize();
    std::vector<std::string> problems = CdcScanProblems();
    CdcReleaseDevices();
    return problems;
}

void StartOpticalDrivesBeside() {
    BesideStart& start = Beside();
    {
        std::lock_guard hold(start.lock);
        if (start.running) return;
        start.running = true;
    }
    // Nobody joins it: the program may end while a drive still holds it.
    std::thread([&start] {
        (void)StartOpticalDrives();
        std::lock_guard hold(start.lock);
        start.running = false;
        start.ended.notify_all();
    }).detach();
}

void WaitForOpticalDriveStart() {
    BesideStart& start = Beside();
    std::unique_lock hold(start.lock);
    start.ended.wait(hold, [&start] { return !start.running; });
}

void StopOpticalDrives() {
    WaitForOpticalDriveStart();
    if (CdcIsInitialized()) CdcShutdown();
}

void SetEngineWorkFolder(const std::string& folder) { SetFatImageTempFolder(folder); }
