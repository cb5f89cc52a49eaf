// qcli's erase (-e) and burn (-b, -be) of an image file: the disc is found
// and checked here, the burn engine's job does the writing with qcli's
// parameters (Mode 2 pages, 4096 sectors of DVD padding, no cancel) and
// console progress.
#pragma once

#include <cstdint>
#include <string>

struct _CDC_HANDLE1;
class RunOutcome;

// Waits for an erasable disc, then blanks it; "OK" only when BLANK did.
void EraseDisc(RunOutcome& outcome, _CDC_HANDLE1* drive);
// True when the writer succeeded; failures are recorded in the outcome.
bool BurnImage(RunOutcome& outcome, _CDC_HANDLE1* drive, const std::string& imagePath, uint32_t maxTransfer,
               bool forceErase);
