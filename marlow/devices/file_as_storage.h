// A disk image file that lies inside a volume Marlow reads, shown as one
// more disk: its sectors are the file's bytes read through the device
// manager, so an image inside a mounted image works the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "marlow/devices/device_streams.h"
#include "marlow/base/file_record.h"
#include "marlow/storage/storage_with_partitions.h"

class TDeviceManager;
class THddManager;

inline constexpr int32_t kMountedImageSectorSize = 512;

class TFileAsStorage : public TStorageWithPartitions {
public:
    // Takes the stream; reads the partition table when the stream is open.
    TFileAsStorage(THddManager* manager, const std::u16string& name, const TFileRecord& record,
                   std::unique_ptr<TBlockFileStream> stream, TDeviceManager& deviceManager);
    ~TFileAsStorage() override;

    bool ReadRaw(void* buffer, int32_t count, int64_t first) override;
    bool Open(bool, bool, bool) override { return Stream != nullptr && Stream->Opened; }
    void GetName(bool, std::u16string& text) override { text = FileName; }
    // Sources are only read: nothing to flush.
    void Flush() override {}
    bool Detach(TStorage* storage) override;

    // The record the image was opened from.
    void GetFileRecord(TFileRecord& record) const { record = FileRecord; }

    TDeviceManager* DeviceManager = nullptr;
    std::unique_ptr<TBlockFileStream> Stream;
    std::u16string FileName;
    TFileRecord FileRecord{};
};

// Shows the image file of the record as a disk of the hard-disk manager;
// false when it is mounted already or cannot be added (nothing is kept then).
bool MountImage(THddManager& manager, const TFileRecord& record, TDeviceManager& deviceManager);
// Adds a mounted image as a device that survives rescans.
bool AddImage(THddManager& manager, TFileAsStorage* storage);
// Whether the manager lists an image opened from the same file: same
// partition, identities, name and size.
bool IsImageMounted(THddManager& manager, const TFileAsStorage& storage);
