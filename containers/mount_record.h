// Mount records: what a virtual drive is told about an image before it is
// mounted, and what the UIF writer stores of a CD-image source. A plain
// image is sent as its path (kind 0); a CUE sheet, .ccd, .mds or .nrg image
// as a track table (kind 1) read from its descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// A whole record: u32 total size, u32 drive id, u8 kind, then the path
// (kind 0) or the track-table block (kind 1), which starts with its own size
// and holds the data path at 64, the descriptor path after it and 68-byte
// track records.
struct _QVD_MOUNT_INFO {
    std::vector<uint8_t> bytes;

    uint32_t TotalSize() const;
    uint8_t Kind() const;
    // The kind-1 block (empty for kind 0).
    std::span<const uint8_t> TrackTable() const;
};

inline constexpr uint32_t kMountHeaderSize = 9;
inline constexpr uint8_t kMountKindPath = 0;
inline constexpr uint8_t kMountKindTrackTable = 1;

// The record for an image path, or nullptr. The reader is chosen by the
// extension; a plain image must open through the image-file factory unless
// the check is skipped ("iso" is checked only when check is 1).
std::unique_ptr<_QVD_MOUNT_INFO> BuildMountRecord(const char* path, uint8_t skipCheck, uint8_t check);

std::unique_ptr<_QVD_MOUNT_INFO> ReadCueMountRecord(const std::string& path);
std::unique_ptr<_QVD_MOUNT_INFO> ReadCcdMountRecord(const std::string& path);
std::unique_ptr<_QVD_MOUNT_INFO> ReadMdsMountRecord(const std::string& path);
std::unique_ptr<_QVD_MOUNT_INFO> ReadNrgMountRecord(const std::string& path);
