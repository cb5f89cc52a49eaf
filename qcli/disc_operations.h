// qcli's work with optical drives: choosing a drive, waiting for a disc and
// copying a disc into an ISO file (-i).
#pragma once

#include <cstdint>
#include <string>

#include "document/optical_drives.h"

class RunOutcome;

// number 1-based; 0 or a number beyond the list shows the menu. Null when
// there is no drive, or when the user left the menu (the run then ends).
const OpticalDrive* SelectDrive(RunOutcome& outcome, const OpticalDriveScan& scan, int number);
// mode 1: only an erasable disc ends the wait; stop 1: a drive that cannot
// write ends it. Without a terminal on standard input nobody can insert a
// disc, so a poll that finds none ends the wait too.
bool WaitForDisc(_CDC_HANDLE1* drive, int mode, int* media, int stop);
// true when the target was written.
bool MakeIsoFromDisc(RunOutcome& outcome, const std::string& target, int drive);
