// qcli's erase (-e) and burn (-b, -be) of an image file: qcli waits for the
// disc and says what it found; the document's burn and erase jobs do the work
// with qcli's settings (Mode 2 pages, 4096 sectors of DVD padding) and
// console progress. Ctrl-C stops a burn before its next drive command.
#pragma once

#include <cstdint>
#include <string>

#include "document/optical_drives.h"

class RunOutcome;

// Waits for an erasable disc, then blanks it; "OK" only when BLANK did.
void EraseDisc(RunOutcome& outcome, _CDC_HANDLE1* drive);
// True when the writer succeeded; failures are recorded in the outcome.
bool BurnImage(RunOutcome& outcome, const OpticalDrive& drive, const std::string& imagePath, bool forceErase);
