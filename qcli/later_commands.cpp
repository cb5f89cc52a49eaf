#include "qcli/later_commands.h"

#include <cstdio>

#include "optical/cdc_device.h"
#include "qcli/disc_burn.h"

#include "qcli/console.h"
#include "qcli/disc_operations.h"
#include "qcli/run_state.h"

void ReportNotAvailable(const char* what) {
    SetConsoleColour(kColourError);
    printf("error - %s is not available in this version of qcli yet", what);
    SetConsoleColour(kColourNormal);
    printf("\n");
    g_QcliErrorState = 1;
}

namespace {

// Erase and burn run after the save, erase first, whatever their places on
// the command line.
struct DiscRequests {
    bool erase = false;
    int eraseDrive = -1;
    bool burn = false;
    int burnDrive = -1;
    bool eraseBeforeBurn = false;
};

DiscRequests& Requests() {
    static DiscRequests requests;
    return requests;
}

void PrintNoDevice() {
    printf("Failed to open device!");
    g_QcliErrorState = 1;
}

}  // namespace

void RequestErase(int drive) {
    Requests().erase = true;
    Requests().eraseDrive = drive;
}

void RequestBurn(int drive, bool eraseFirst) {
    Requests().burn = true;
    Requests().burnDrive = drive;
    Requests().eraseBeforeBurn = eraseFirst;
}

void RunDiscRequests(const std::string& imagePath) {
    const DiscRequests requests = Requests();
    Requests() = DiscRequests{};
    if (requests.erase) {
        CdcScanDevices();
        _CDC_HANDLE1* drive = SelectDrive(requests.eraseDrive, 0, nullptr);
        if (!drive) {
            PrintNoDevice();
            CdcReleaseDevices();
            return;
        }
        EraseDisc(drive);
        CdcReleaseDevices();
    }
    if (requests.burn) {
        CdcScanDevices();
        uint32_t maxTransfer = kCdcDefaultMaxTransfer;
        _CDC_HANDLE1* drive = SelectDrive(requests.burnDrive, 0, &maxTransfer);
        if (!drive) {
            PrintNoDevice();
            printf("\n");
            CdcReleaseDevices();
            return;
        }
        BurnImage(drive, imagePath, maxTransfer, requests.eraseBeforeBurn);
        CdcReleaseDevices();
    }
}

void MakeImageFromDisc(const std::string& imagePath, int drive) { MakeIsoFromDisc(imagePath, drive); }
