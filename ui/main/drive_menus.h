// Helpers of the main window's drive menus, apart so they can be tested.
#pragma once

#include <QString>

#include <string>

// A text longer than maximum keeps (maximum - 3) / 2 characters from its
// start, "...", and as many from its end.
QString ShortenMiddle(const QString& text, int maximum);

// Where the block device is mounted, from the text of a mountinfo file
// (/proc/self/mountinfo); empty when it is not. Octal escapes of the mount
// point are decoded.
std::string MountPointOf(const std::string& device, const std::string& mountinfo);
