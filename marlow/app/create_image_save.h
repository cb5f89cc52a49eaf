// What the create-image command does besides its dialog: the proposed name,
// the folder proposed for it, and the copy that replaces a file only when
// it is whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TDeviceManager;
class TStorage;

// OwnSource: the target is the disk or image being copied, refused before
// anything is written.
enum class TImageSave : uint8_t { Saved, Failed, Stopped, OwnSource };

// Sectors [first, first+count) (count -1: to the end) into a new file beside
// the target, renamed over it on success; a failed or stopped copy leaves the
// target as it was. The target may not be the storage's own source.
TImageSave SaveImageReplacing(TDeviceManager& manager, TStorage* storage, const std::string& target, int64_t first,
                              int64_t count, const std::function<bool()>& stopped);

// The caption with ! & * + , . / : ; < = > ? \ ^ and U+00A6 made "_", then
// ".iso" for a CD, else ".dsk".
std::string ProposedImageName(const std::u16string& caption, bool cd);

// The writable folder with the most space free to the user: home first, then
// every mount point of the mount table, measured by statvfs; the first of
// the largest wins. Ends with "/"; empty when none is writable.
std::string FixedDriveWithMostFreeSpace(const std::string& home, const std::string& mountInfo);
std::string FixedDriveWithMostFreeSpace();
