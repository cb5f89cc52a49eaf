#include "qcli/later_commands.h"

#include <cstdio>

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

void RequestErase(int) { ReportNotAvailable("Erasing a disc"); }

void RequestBurn(int, bool) { ReportNotAvailable("Burning a disc"); }

void MakeImageFromDisc(const std::string& imagePath, int drive) { MakeIsoFromDisc(imagePath, drive); }

bool RunVirtualDriveCommand(const char*, const std::vector<std::string>&) {
    ReportNotAvailable("The virtual CD/DVD drive");
    return true;
}
