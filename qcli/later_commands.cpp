#include "qcli/later_commands.h"

#include <cstdio>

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

void RequestErase(RunOutcome& outcome, int) { ReportNotAvailable(outcome, "Erasing a disc"); }

void RequestBurn(RunOutcome& outcome, int, bool) { ReportNotAvailable(outcome, "Burning a disc"); }

void MakeImageFromDisc(RunOutcome& outcome, const std::string& imagePath, int drive) {
    MakeIsoFromDisc(outcome, imagePath, drive);
}

bool RunVirtualDriveCommand(RunOutcome& outcome, const char*, const std::vector<std::string>&) {
    ReportNotAvailable(outcome, "The virtual CD/DVD drive");
    return true;
}

void ConvertImage(RunOutcome& outcome, const std::string&, const std::string&, const std::string&) {
    ReportNotAvailable(outcome, "Converting an image");
}
