// The value every reader fills for one entry of a volume, and the attribute
// bits that belong to the program rather than to any volume.
#pragma once

#include <cstdint>
#include <vector>

class TStorage;
class FileSystem;
struct TTreeNode;

// Windows attribute bits as readers report them.
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrSystem = 0x4;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrSparse = 0x200;
constexpr uint32_t kAttrReparse = 0x400;
constexpr uint32_t kAttrCompressed = 0x800;
constexpr uint32_t kAttrEncrypted = 0x4000;

// The program's own bits; no volume ever sets them.
constexpr uint32_t kAttrDeleted = 0x8000;
constexpr uint32_t kAttrLink = 0x40000;
constexpr uint32_t kAttrRawRequest = 0x100000;
constexpr uint32_t kAttrSeveralNames = 0x200000;

// Units of the name field, terminator included.
constexpr int kRecordNameUnits = 260;

// A plain copyable value: callers copy it by assignment and clear it with
// `record = TFileRecord{}`. Nothing depends on its size or byte layout.
struct TFileRecord {
    uint32_t Attributes = 0;
    uint64_t CreationTime = 0;    // FILETIME
    uint64_t LastAccessTime = 0;  // FILETIME
    uint64_t LastWriteTime = 0;   // FILETIME
    uint64_t Size = 0;
    char16_t Name[kRecordNameUnits] = {};
    int64_t Id = 0;
    int64_t ParentId = 0;
    TStorage* Partition = nullptr;
    FileSystem* Reader = nullptr;
    int8_t DamagePercent = 0;
    TTreeNode* Node = nullptr;
    TTreeNode* ParentNode = nullptr;
    uint32_t InitialId = 0;
    uint32_t IconIndex = 0;
    uint32_t ThumbnailIndex = 0;
};

// A caller's block kept with a record's node (`SetItemTag`); the node owns it.
struct TItemTag {
    virtual ~TItemTag() = default;
};

// Bytes [Offset, Offset + Length) of a file's data that the volume holds.
struct TDataRun {
    int64_t Offset = 0;
    int64_t Length = 0;
};

inline int64_t StoredBytesOf(const std::vector<TDataRun>& runs) {
    int64_t sum = 0;
    for (const TDataRun& r : runs) sum += r.Length;
    return sum;
}

// Seconds since 1970-01-01 UTC as a FILETIME (100-ns units since 1601).
inline uint64_t UnixTimeToFileTime(int64_t seconds) {
    constexpr int64_t kEpochDelta = 11644473600LL;
    constexpr int64_t kTicksPerSecond = 10000000LL;
    const int64_t since1601 = seconds + kEpochDelta;
    return since1601 <= 0 ? 0 : static_cast<uint64_t>(since1601) * kTicksPerSecond;
}
