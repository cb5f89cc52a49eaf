/*
 * Collects requests to erase and burn discs and carries them out later. RequestErase and
 * RequestBurn only note the wish and the drive number; no drive is touched until RunDiscRequests,
 * which erases before it burns. Each of the two steps scans and selects its drive afresh.
 */
#include "qcli/later_commands.h"

#include <cstdio>

#include "qcli/console.h"
#include "qcli/disc_burn.h"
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

// A later call replaces the drive and the erase choice of an earlier one, so at most one burn is
// pending.
void RequestBurn(DiscRequests& requests, int drive, bool eraseFirst) {
    requests.burn = true;
    requests.burnDrive = drive;
    requests.eraseBeforeBurn = eraseFirst;
}

void RunDiscRequests(RunOutcome& outcome, const DiscRequests& requests, const std::string& imagePath) {
    if (requests.erase) {
        const OpticalDriveScan scan;
        const OpticalDrive* drive = SelectDrive(outcome, scan, requests.eraseDrive);
        if (!drive) {
            PrintNoDevice(outcome);
            // Without a drive to erase, the burn is not tried either.
            return;
        }
        EraseDisc(outcome, drive->handle);
    }
    if (requests.burn) {
        const OpticalDriveScan scan;
        const OpticalDrive* drive = SelectDrive(outcome, scan, requests.burnDrive);
        if (!drive) {
            PrintNoDevice(outcome);
            printf("\n");
            return;
        }
        // The result can be dropped because BurnImage records its failures in the outcome.
        BurnImage(outcome, *drive, imagePath, requests.eraseBeforeBurn);
    }
}

bool MakeImageFromDisc(RunOutcome& outcome, const std::string& imagePath, int drive) {
    return MakeIsoFromDisc(outcome, imagePath, drive);
}
