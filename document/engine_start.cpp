#include "document/engine_start.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "boot/fat_control.h"
#include "document/settings.h"
#include "optical/cdc_device.h"

namespace {

// Who uses the device layer: a start (or shutdown) under way, and the drive
// scans that hold drives. A start resets the layer's references, so the two
// never overlap. It lives as long as the process: a start or scan still
// waiting on a drive when the program ends must not find it destroyed.
struct LayerUse {
    std::mutex lock;
    std::condition_variable changed;
    bool starting = false;
    int scans = 0;
};

LayerUse& Use() {
    static LayerUse* use = new LayerUse;
    return *use;
}

void BeginStart(LayerUse& use) {
    std::unique_lock hold(use.lock);
    use.changed.wait(hold, [&use] { return !use.starting && use.scans == 0; });
    use.starting = true;
}

void EndStart(LayerUse& use) {
    std::lock_guard hold(use.lock);
    use.starting = false;
    use.changed.notify_all();
}

std::vector<std::string> StartLayer() {
    CdcInitialize();
    std::vector<std::string> problems = CdcScanProblems();
    CdcReleaseDevices();
    return problems;
}

}  // namespace

void LoadEnginePreferences() { LoadSettings(); }

std::vector<std::string> StartOpticalDrives() {
    LayerUse& use = Use();
    BeginStart(use);
    std::vector<std::string> problems = StartLayer();
    EndStart(use);
    return problems;
}

void StartOpticalDrivesBeside() {
    LayerUse& use = Use();
    BeginStart(use);
    // Nobody joins it: the program may end while a drive still holds it.
    std::thread([&use] {
        (void)StartLayer();
        EndStart(use);
    }).detach();
}

void StopOpticalDrives() {
    LayerUse& use = Use();
    BeginStart(use);
    if (CdcIsInitialized()) CdcShutdown();
    EndStart(use);
}

uint64_t HoldOpticalDrives() {
    LayerUse& use = Use();
    {
        std::unique_lock hold(use.lock);
        use.changed.wait(hold, [&use] { return !use.starting; });
        ++use.scans;
    }
    // Counted first: no start begins until this scan let go again.
    return CdcScanDevices();
}

void LetGoOfOpticalDrives(uint64_t started) {
    CdcReleaseDevices(started);
    LayerUse& use = Use();
    std::lock_guard hold(use.lock);
    --use.scans;
    use.changed.notify_all();
}

void SetEngineWorkFolder(const std::string& folder) { SetFatImageTempFolder(folder); }
