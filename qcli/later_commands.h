// The options whose work lies outside the image editor: drive lists, burning
// and erasing, images made from discs, the virtual drive and conversion.
// Those this build cannot carry out report so and record a failure in the
// run's outcome.
#pragma once

#include <string>
#include <vector>

class RunOutcome;
struct DiscRequests;

// Prints that what is named cannot be done by this build and records a
// failure.
void ReportNotAvailable(RunOutcome& outcome, const char* what);

// -cd
void ListDrives();
// -e, -b and -be (drive -1: ask which drive) are noted; RunDiscRequests
// carries them out after the save: the erase, then the burn of the image.
void RequestErase(DiscRequests& requests, int drive);
void RequestBurn(DiscRequests& requests, int drive, bool eraseFirst);
void RunDiscRequests(RunOutcome& outcome, const DiscRequests& requests, const std::string& imagePath);
// -i
// -i; true when the image file was written.
bool MakeImageFromDisc(RunOutcome& outcome, const std::string& imagePath, int drive);
// -mnt, -umnt, -sdrv, -vlist with their arguments (qcli/virtual_drive_commands.cpp);
// false stops the options.
bool RunVirtualDriveCommand(RunOutcome& outcome, const char* option, const std::vector<std::string>& args);
// -conv; true when the target was written.
bool ConvertImage(RunOutcome& outcome, const std::string& source, const std::string& target,
                  const std::string& format);
