// The table of mounted volumes: one record per mounted block device, from
// /proc/self/mountinfo, with the serial taken from udev's by-uuid links. A
// partition whose boot-sector serial matches a record takes its first mount
// path as type text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

inline constexpr size_t kMaxVolumePaths = 16;

struct TDriveRec {
    char16_t Letter = 0;
    uint8_t PathCount = 0;
    std::u16string Paths[kMaxVolumePaths];
    std::u16string VolumeName;  // the mounted device
    std::string DeviceNumber;   // its "major:minor"
    uint32_t Serial = 0;
    std::u16string FileSystemName;
    std::u16string Label;
    bool SupportsMountPoints = false;
};

// Rebuilds the table from the tree under root ("/" on a live system; tests
// point it at a made-up tree). False when the mount table cannot be read.
bool EnumerateVolumes(const std::filesystem::path& root = "/");
const std::vector<TDriveRec>& VolumeTable();
void ClearVolumeTable();
// First path of the first record with that serial; empty when none or when the
// serial's high half is not 0 or it is -1.
void GetVolumePathBySerial(int64_t serial, std::string& path);
// First path of the first record of that "major:minor" number; empty when none.
void GetVolumePathByDeviceNumber(const std::string& number, std::string& path);
// The serial a by-uuid name stands for: "ABCD-1234" (FAT) or the low 32 bits
// of 16 hex digits (NTFS); false for other forms.
bool SerialFromUuid(const std::string& uuid, uint32_t& serial);
