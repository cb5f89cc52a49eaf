#include "document/engine_start.h"

#include "boot/fat_control.h"
#include "document/settings.h"
#include "optical/cdc_device.h"

void LoadEnginePreferences() { LoadSettings(); }

std::vector<std::string> StartOpticalDrives() {
    CdcInitialize();
    std::vector<std::string> problems = CdcScanProblems();
    CdcReleaseDevices();
    return problems;
}

void StopOpticalDrives() {
    if (CdcIsInitialized()) CdcShutdown();
}

void SetEngineWorkFolder(const std::string& folder) { SetFatImageTempFolder(folder); }
