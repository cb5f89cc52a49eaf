/*
 * Turns result codes into messages and gives commands a few ways to report a failure. Each Report
 * function also calls Fail on the outcome, so a reported failure makes the exit code 1 even if
 * later options succeed.
 */
#include "qcli/run_state.h"

#include <cstdio>

#include "qcli/command_line.h"
#include "qcli/console.h"

// The negative codes are qcli's own and are answered before the engine is asked. Codes without a
// special text here fall through to EngineErrorText.
std::string QcliErrorText(EngineErrorCode code) {
    if (code == kQcliNotAvailable) return "This command is not available in this version of qcli yet";
    if (code == kQcliAddsItself) return "The image file can't be added into itself";
    if (code == kQcliNameNotFound) return "No file or folder of that name in the image";
    if (code == kQcliDamageLeftOut)
        return "Entries of this folder were left out when the image was opened (see the warnings), so they were not "
               "extracted";
    if (code == kQcliReplacedByConversion)
        return "-conv or -i wrote a new image to this file in this run, so the edits of this run were not saved over it";
    // qcli saves only in place: a new run is what it can offer.
    if (code == kErrImageReplaced)
        return "The image file was changed since this run opened it: replaced, rewritten or saved by another "
               "program, or its attributes (such as its permissions) were changed. Nothing was written; run the "
               "command again to make the changes to the file as it is now";
    return EngineErrorText(code).Text();
}

void ReportFailure(RunOutcome& outcome, EngineErrorCode code) {
    SetConsoleColour(kColourError);
    printf("error - %s", QcliErrorText(code).c_str());
    // The colour is put back before the newline, so the next line starts in the normal one.
    SetConsoleColour(kColourNormal);
    printf("\n");
    outcome.Fail();
}

void ReportUncompleted(RunOutcome& outcome, const char* option) {
    printf("Error: Uncompleted command %s\n", option);
    outcome.Fail();
}

void ReportPathTooLong(RunOutcome& outcome, const std::string& text) {
    // One character of the buffer is kept for the ending zero, and %.40s limits how much of the
    // overlong text is echoed.
    printf("Error: Path is too long (at most %zu characters): %.40s...\n", kQcliPathBufferSize - 1, text.c_str());
    outcome.Fail();
}
