#include "qcli/run_state.h"

#include <cstdio>

#include "qcli/console.h"

EngineErrorCode g_QcliErrorState = 0;
OverwriteQueryState g_OverwriteQuery;

std::string QcliErrorText(EngineErrorCode code) {
    if (code == kQcliNotAvailable) return "This command is not available in this version of qcli yet";
    if (code == kQcliAddsItself) return "The image file can't be added into itself";
    if (code == kQcliNameNotFound) return "No file or folder of that name in the image";
    if (code == kQcliDamageLeftOut)
        return "Damaged entries of this folder were left out when the image was opened, so they were not extracted";
    return EngineErrorText(code).Text();
}

void ReportFailure(EngineErrorCode code) {
    SetConsoleColour(kColourError);
    printf("error - %s", QcliErrorText(code).c_str());
    SetConsoleColour(kColourNormal);
    printf("\n");
    g_QcliErrorState = code < 0 ? 1 : code;
}
