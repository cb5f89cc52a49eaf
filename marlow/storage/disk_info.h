// Sizes and properties of disks on Linux: block-device control calls for the
// size, sysfs and the udev database for model, vendor, serial and bus.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Sector count widened to 64 bits.
struct TDriveInfo {
    int64_t SectorCount = 0;
    uint32_t SectorSize = 0;
};

// Size of an open block device; false for anything else.
bool GetDriveInfoByHandle(int fd, TDriveInfo& info);
bool GetDriveInfoByPath(const std::string& path, TDriveInfo& info);

// Bus type codes as the storage property query numbers them.
inline constexpr uint8_t kBusUnknown = 0;
inline constexpr uint8_t kBusScsi = 1;
inline constexpr uint8_t kBusAta = 3;
inline constexpr uint8_t kBus1394 = 4;
inline constexpr uint8_t kBusUsb = 7;
inline constexpr uint8_t kBusSata = 11;
inline constexpr uint8_t kBusSd = 12;
inline constexpr uint8_t kBusMmc = 13;
inline constexpr uint8_t kBusNvme = 17;
void BusTypeName(uint8_t code, std::string& text);
std::string BusTypeName(uint8_t code);
// The text when every character but the last is a blank, "-", a digit, an
// ASCII letter or "_"; otherwise empty.
void KeepIfPrintable(const std::string& text, std::string& out);

// What sysfs and udev tell of one whole disk (sysName like "sda") under root.
struct TDiskProperties {
    std::string Vendor;
    std::string Model;
    std::string Revision;
    std::string Serial;
    // The file a loop device shows, as the kernel names it (" (deleted)"
    // follows a file removed since); empty for any other disk.
    std::string BackingFile;
    bool Removable = false;
    uint8_t BusType = kBusUnknown;
};
bool ReadDiskProperties(const std::filesystem::path& root, const std::string& sysName, TDiskProperties& props);
// A whole disk worth listing: not a RAM disk, zram, optical drive, floppy or
// a device of size 0.
// Size in bytes that sysfs gives a whole disk (its "size" counts 512-byte units).
uint64_t SysfsDiskBytes(const std::filesystem::path& root, const std::string& sysName);
bool IsListedDisk(const std::filesystem::path& root, const std::string& sysName);
// The "major:minor" number of the kernel's partition of the disk that starts
// at the given byte, or of the whole disk for start -1; empty when sysfs has
// none. Mount tables name volumes by this number, so it ties a partition we
// read to where it is mounted, with or without udev.
std::string SysfsDeviceNumber(const std::filesystem::path& root, const std::string& sysName, int64_t startByte);
