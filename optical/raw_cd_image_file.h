// A disc in a drive opened like a track image: its table of contents (the
// full TOC, or one made up from track information where the drive gives
// none) becomes a track table over a CorvinRAWCD drive stream, and from then
// on the disc reads like an opened CUE sheet, session question included.
// 2048-byte sectors written to it go to a random-writable DVD+RW.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "containers/track_image_file.h"
#include "optical/cdc_device.h"
#include "optical/raw_cd.h"

// The device path block: "?*\" and a readable name, then the drive's number
// in the device layer's list (u32 at 16; a pointer does not fit on 64-bit
// hosts) and the stream's maxTransfer (u32 at 20), both little-endian.
inline constexpr uint32_t kDevicePathDrive = 16;
inline constexpr uint32_t kDevicePathValue = 20;
inline constexpr uint32_t kDevicePathBlockSize = 24;
using DevicePathBlock = std::array<char, kDevicePathBlockSize>;
DevicePathBlock BuildDevicePathBlock(uint32_t driveNumber, uint32_t maxTransfer);

// Limits a drive's answers are held to.
inline constexpr uint32_t kRawCdFullTocLength = 1024;
inline constexpr uint32_t kRawCdTrackInfoLength = 1024;
inline constexpr uint32_t kFullTocDescriptorLength = 11;

class CorvinRawCDImageFile : public CorvinImageFile {
public:
    ~CorvinRawCDImageFile() override;

    // A device path block naming a drive the layer lists now; anything else
    // fails.
    bool Open(const char* path, const char* mode) override;
    // At the current position, through the drive stream's block writes; a
    // sector partly written is read first, and nothing is written when that
    // read fails. Answers the bytes written.
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    void Close() override;

    virtual bool ReadDiscLayout(_CDC_HANDLE1* drive, uint32_t value);

    CorvinRAWCD* DriveStream() const { return driveStream_; }

private:
    // One sector's 2048 bytes: old ones read, then the caller's laid over.
    bool WritePartial(uint64_t sector, uint32_t offset, const uint8_t* data, uint32_t bytes);
    bool WriteWhole(uint64_t sector, uint32_t count, const uint8_t* data, bool streaming);
    void RefreshKeptSectors(uint64_t sector, uint32_t count, const uint8_t* data);

    CorvinRAWCD* driveStream_ = nullptr;  // owned by the raw image once the table is built
};

// The TOC entries of the disc in the drive, checked (at most 99 tracks and
// sessions, sessions in order, every session closed by its lead-out, every
// track inside it), each track completed with its length, mode and pregap.
// canReadRaw says whether data tracks may keep a mode other than 1.
bool ReadDiscEntries(_CDC_HANDLE1* drive, bool canReadRaw, std::vector<_CORVIN_TRACK_STRUCTURE>& entries);

// What the factory makes for a device path.
CorvinFile* MakeRawCdImageFile();
