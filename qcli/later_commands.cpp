#include "qcli/later_commands.h"

#include <cstdio>

#include "qcli/console.h"
#include "qcli/run_state.h"

namespace {

void NotAvailable(const char* what) {
    SetConsoleColour(kColourError);
    printf("error - %s is not available in this version of qcli yet", what);
    SetConsoleColour(kColourNormal);
    printf("\n");
    g_QcliErrorState = 1;
}

}  // namespace

void ListDrives() { NotAvailable("Listing CD/DVD drives"); }

void RequestErase(int) { NotAvailable("Erasing a disc"); }

void RequestBurn(int, bool) { NotAvailable("Burning a disc"); }

void MakeImageFromDisc(const std::string&, int) { NotAvailable("Making an image from a disc"); }

bool RunVirtualDriveCommand(const char*, const std::vector<std::string>&) {
    NotAvailable("The virtual CD/DVD drive");
    return true;
}

void ConvertImage(const std::string&, const std::string&, const std::string&) {
    NotAvailable("Converting an image");
}
