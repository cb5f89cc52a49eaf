// The options whose work lies outside the image editor: drive lists, burning
// and erasing, images made from discs, the virtual drive and conversion.
// Those this build cannot carry out report so and record a failure.
#pragma once

#include <string>
#include <vector>

// Prints that what is named cannot be done by this build and records a
// failure.
void ReportNotAvailable(const char* what);

// -cd
void ListDrives();
// -e, -b and -be (drive -1: ask which drive) are noted; RunDiscRequests
// carries them out after the save: the erase, then the burn of the image.
void RequestErase(int drive);
void RequestBurn(int drive, bool eraseFirst);
void RunDiscRequests(const std::string& imagePath);
// -i
void MakeImageFromDisc(const std::string& imagePath, int drive);
// -mnt, -umnt, -sdrv, -vlist with their arguments (qcli/virtual_drive_commands.cpp);
// false stops the options.
bool RunVirtualDriveCommand(const char* option, const std::vector<std::string>& args);
// -conv
void ConvertImage(const std::string& source, const std::string& target, const std::string& format);
