// Physical disks and raw image files as devices: a THardDrive reads its sectors
// with pread on a descriptor that is only ever opened for reading.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "marlow/storage/storage_with_partitions.h"

class THddManager;

// Address subtypes.
inline constexpr int32_t kSubtypeFloppy = -254;
inline constexpr int32_t kSubtypeDriveLetter = -255;
inline constexpr int32_t kDriveByPath = -256;

// A detected whole disk: its name under /sys/block and its node.
struct TDiskNode {
    std::string SysName;            // "sda"
    std::filesystem::path Node;     // "/dev/sda" (inside the detection root)
    std::filesystem::path SysRoot;  // "/" or a made-up tree
};

class THardDrive : public TStorageWithPartitions {
public:
    // path: a device or image file opened by path (number kDriveByPath);
    // node: the detected disk of a numbered drive.
    THardDrive(THddManager* manager, const std::u16string& path, int32_t zero, int32_t subtype, char16_t letter,
               int32_t driveNumber, const TDiskNode* node = nullptr);
    ~THardDrive() override;

    bool ReadRaw(void* buffer, int32_t count, int64_t first) override;
    bool Open(bool read, bool write, bool exclusive) override;
    void Close(bool freeReader) override;
    void GetName(bool, std::u16string& text) override { text = DisplayName; }
    // Sources are never written: nothing to flush.
    void Flush() override {}
    bool Detach(TStorage* storage) override;
    TSourceIdentity SourceIdentity() const override;
    // An image file's holes, as the file system reports them.
    int64_t NextDataSector(int64_t sector) const override;
    std::u16string AreaDeviceName() override;

    uint64_t ReadSize();
    bool ReadProperties();
    void AddWholeVolume(char16_t letter);

    int32_t OpenCount = 0;
    int32_t FileType = 0;  // 1 when the handle is a disk or a file
    int OpenError = 0;     // errno of a first open that failed
    // Why the drive is not present, for the user: the system's reason, or
    // what the path names instead of a disk or a file, or its missing size.
    std::string RefusalReason() const;
    int Handle = -1;
    int32_t DriveNumber = 0;
    std::u16string Path;
    std::string Serial;
    std::string Vendor;
    std::string Revision;
    std::u16string DisplayName;
    uint8_t BusType = 0;
    std::string BusTypeText;
    TDiskNode Node;

private:
    int32_t ImageSectorSize();
    std::string OpenPath() const;
    struct stat Stat_{};
    bool StatKnown_ = false;
};
