#include "qcli/later_commands.h"

#include <cstdio>

#include "optical/cdc_device.h"
#include "qcli/disc_burn.h"

#include "qcli/console.h"
#include "qcli/disc_operations.h"
#include "qcli/run_state.h"

void ReportNotAvailable(RunOutcome& outcome, const char* what) {
    SetConsoleColour(kColourError);
    printf("error - %s is not available in this version of qcli yet", what);
    SetConsoleColour(kColourNormal);
    printf("\n");
    outcome.Fail();
}

namespace {

void PrintNoDevice(RunOutcome& outcome) {
    printf("Failed to open device!");
    outcome.Fail();
}

}  // namespace

void RequestErase(DiscRequests& requests, int drive) {
    requests.erase = true;
    requests.eraseDrive = drive;
}

void RequestBurn(DiscRequests& requests, int drive, bool eraseFirst) {
    requests.burn = true;
    requests.burnDrive = drive;
    requests.eraseBeforeBurn = eraseFirst;
}

void RunDiscRequests(RunOutcome& outcome, const DiscRequests& requests, const std::string& imagePath) {
    if (requests.erase) {
        CdcScanDevices();
        _CDC_HANDLE1* drive = SelectDrive(outcome, requests.eraseDrive, 0, nullptr);
        if (!drive) {
            PrintNoDevice(outcome);
            CdcReleaseDevices();
            return;
        }
        EraseDisc(outcome, drive);
        CdcReleaseDevices();
    }
    if (requests.burn) {
        CdcScanDevices();
        uint32_t maxTransfer = kCdcDefaultMaxTransfer;
        _CDC_HANDLE1* drive = SelectDrive(outcome, requests.burnDrive, 0, &maxTransfer);
        if (!drive) {
            PrintNoDevice(outcome);
            printf("\n");
            CdcReleaseDevices();
            return;
        }
        BurnImage(outcome, drive, imagePath, maxTransfer, requests.eraseBeforeBurn);
        CdcReleaseDevices();
    }
}

void MakeImageFromDisc(RunOutcome& outcome, const std::string& imagePath, int drive) {
    MakeIsoFromDisc(outcome, imagePath, drive);
}
