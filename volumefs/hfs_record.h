// The on-disc records of HFS and HFS+ volumes: the master directory block,
// the volume header, B-tree nodes and their header record, catalog keys and
// records, extents-overflow keys and records, and the volumes' dates. Every
// parser takes a byte span, checks its length before each field and reads
// the big-endian fields one by one; nothing here knows about nodes or images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace volumefs {

// --- master directory block (HFS), at byte 1024 of the volume ---
constexpr size_t kMdbSignature = 0;
constexpr size_t kMdbCreateDate = 2;
constexpr size_t kMdbModifyDate = 6;
constexpr size_t kMdbAllocBlockCount = 18;
constexpr size_t kMdbAllocBlockSize = 20;
constexpr size_t kMdbFirstAllocBlock = 28;
constexpr size_t kMdbVolumeName = 36;
constexpr size_t kMdbFinderInfo = 92;
constexpr size_t kMdbEmbedSignatureField = 124;
constexpr size_t kMdbEmbedExtent = 126;
constexpr size_t kMdbExtentsFileSize = 130;
constexpr size_t kMdbExtentsFileExtents = 134;
constexpr size_t kMdbCatalogFileSize = 146;
constexpr size_t kMdbCatalogFileExtents = 150;
constexpr size_t kMdbSize = 162;
// The volume's Finder information (both kinds): eight big-endian words, of
// which these name catalog entries (the blessed system folder, the startup
// application, the first open folder, the classic and the newer system
// folder); words 6 and 7 hold the volume's serial number.
constexpr size_t kVolumeFinderInfoSize = 32;
constexpr size_t kVolumeFinderInfoIdWords[] = {0, 1, 2, 3, 5};
constexpr size_t kVolumeFinderInfoSerial = 24;
// A volume name is a length byte and at most 27 Mac Roman bytes.
constexpr size_t kHfsVolumeNameMax = 27;

// --- volume header (HFS+), at byte 1024 of the volume ---
constexpr size_t kVhSignature = 0;
constexpr size_t kVhVersion = 2;
// Four characters naming the writer that last mounted or wrote the volume.
constexpr size_t kVhLastMountedVersion = 8;
constexpr size_t kVhLastMountedVersionSize = 4;
constexpr size_t kVhCreateDate = 16;
constexpr size_t kVhModifyDate = 20;
constexpr size_t kVhBlockSize = 40;
constexpr size_t kVhTotalBlocks = 44;
constexpr size_t kVhFinderInfo = 80;
constexpr size_t kVhExtentsFork = 192;
constexpr size_t kVhCatalogFork = 272;
constexpr size_t kVhSize = 512;

// --- fork data (HFS+ volume header and file records) ---
constexpr size_t kForkLogicalSize = 0;
constexpr size_t kForkClumpSize = 8;
constexpr size_t kForkTotalBlocks = 12;
constexpr size_t kForkExtents = 16;
constexpr size_t kForkDataSize = 80;

constexpr size_t kHfsExtentsPerRecord = 3;
constexpr size_t kHfsPlusExtentsPerRecord = 8;
constexpr size_t kHfsExtentSize = 4;
constexpr size_t kHfsPlusExtentSize = 8;

// --- B-tree nodes ---
constexpr size_t kNdForwardLink = 0;
constexpr size_t kNdBackLink = 4;
constexpr size_t kNdKind = 8;
constexpr size_t kNdHeight = 9;
constexpr size_t kNdRecordCount = 10;
constexpr size_t kNodeDescriptorSize = 14;
enum class BTreeNodeKind : int8_t { Leaf = -1, Index = 0, Header = 1, Map = 2 };

// Header record, from byte 14 of node 0.
constexpr size_t kBthDepth = 0;
constexpr size_t kBthRoot = 2;
constexpr size_t kBthLeafRecords = 6;
constexpr size_t kBthFirstLeaf = 10;
constexpr size_t kBthLastLeaf = 14;
constexpr size_t kBthNodeSize = 18;
constexpr size_t kBthMaxKeyLength = 20;
constexpr size_t kBthTotalNodes = 22;
constexpr size_t kBthFreeNodes = 26;
constexpr size_t kBthClumpSize = 32;
constexpr size_t kBthTreeType = 36;
constexpr size_t kBthCompareType = 37;
constexpr size_t kBthAttributes = 38;
constexpr size_t kBthRecordSize = 106;
// HFS nodes are always this size; HFS+ ones a power of two up to the largest.
constexpr uint32_t kHfsNodeSize = 512;
constexpr uint32_t kMinBTreeNodeSize = 512;
constexpr uint32_t kMaxBTreeNodeSize = 32768;

// --- catalog ---
// Catalog node ids of the volume's own parts.
constexpr uint32_t kHfsRootParentId = 1;
constexpr uint32_t kHfsRootFolderId = 2;
constexpr uint32_t kHfsExtentsFileId = 3;
constexpr uint32_t kHfsCatalogFileId = 4;

enum class CatalogRecordType : uint16_t { Folder = 1, File = 2, FolderThread = 3, FileThread = 4 };

// HFS catalog key: key length u8, reserved u8, parent id u32, name (length
// byte and up to 31 Mac Roman bytes); the record follows on an even byte.
constexpr size_t kHfsKeyParent = 2;
constexpr size_t kHfsKeyName = 6;
constexpr size_t kHfsNameMax = 31;
// HFS+ catalog key: key length u16, parent id u32, name (u16 count and up
// to 255 UTF-16 big-endian units).
constexpr size_t kHfsPlusKeyParent = 2;
constexpr size_t kHfsPlusKeyName = 6;
constexpr size_t kHfsPlusNameMax = 255;

// HFS folder record (70 bytes; the type is the first byte).
constexpr size_t kHfsDirFlags = 2;
constexpr size_t kHfsDirValence = 4;
constexpr size_t kHfsDirId = 6;
constexpr size_t kHfsDirCreateDate = 10;
constexpr size_t kHfsDirModifyDate = 14;
constexpr size_t kHfsDirBackupDate = 18;
constexpr size_t kHfsDirFinderInfo = 22;
constexpr size_t kHfsDirFinderFlags = 30;
constexpr size_t kHfsDirExtFinderInfo = 38;
constexpr size_t kHfsDirRecordSize = 70;
// HFS file record (102 bytes).
constexpr size_t kHfsFilFlags = 2;
constexpr size_t kHfsFilFinderInfo = 4;
constexpr size_t kHfsFilFinderFlags = 12;
constexpr size_t kHfsFilId = 20;
constexpr size_t kHfsFilDataLength = 26;
constexpr size_t kHfsFilResourceLength = 36;
constexpr size_t kHfsFilCreateDate = 44;
constexpr size_t kHfsFilModifyDate = 48;
constexpr size_t kHfsFilBackupDate = 52;
constexpr size_t kHfsFilExtFinderInfo = 56;
constexpr size_t kHfsFilDataExtents = 74;
constexpr size_t kHfsFilResourceExtents = 86;
constexpr size_t kHfsFilRecordSize = 102;
// HFS+ folder and file records share their first 88 bytes.
constexpr size_t kHfsPlusFlags = 2;
constexpr size_t kHfsPlusValence = 4;
constexpr size_t kHfsPlusId = 8;
constexpr size_t kHfsPlusCreateDate = 12;
constexpr size_t kHfsPlusContentModDate = 16;
constexpr size_t kHfsPlusAttributeModDate = 20;
constexpr size_t kHfsPlusAccessDate = 24;
constexpr size_t kHfsPlusBackupDate = 28;
constexpr size_t kHfsPlusBsdInfo = 32;
constexpr size_t kHfsPlusFinderInfo = 48;
constexpr size_t kHfsPlusFinderFlags = 56;
constexpr size_t kHfsPlusExtFinderInfo = 64;
constexpr size_t kHfsPlusDirRecordSize = 88;
constexpr size_t kHfsPlusDataFork = 88;
constexpr size_t kHfsPlusResourceFork = 168;
constexpr size_t kHfsPlusFilRecordSize = 248;
constexpr size_t kFinderInfoSize = 16;
constexpr size_t kBsdInfoSize = 16;

// Finder flags.
constexpr uint16_t kFinderFlagInvisible = 0x4000;
constexpr uint16_t kFinderFlagNameLocked = 0x1000;

// The folder that holds the targets of HFS+ hard links: four NUL units, then
// this text.
inline constexpr char kHfsPlusPrivateDataName[] = "HFS+ Private Data";

// --- extents overflow ---
constexpr uint8_t kForkTypeData = 0x00;
constexpr uint8_t kForkTypeResource = 0xFF;
constexpr size_t kHfsExtentsKeyLength = 7;
constexpr size_t kHfsPlusExtentsKeyLength = 10;

// --- dates ---
// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kHfsEpochToUnix = 2082844800;

struct HfsExtent {
    uint32_t startBlock = 0;
    uint32_t blockCount = 0;
    bool operator==(const HfsExtent&) const = default;
};

struct HfsForkInfo {
    uint64_t logicalSize = 0;
    uint32_t totalBlocks = 0;
    // The extents of the record (3 for HFS, 8 for HFS+), empty ones included.
    std::vector<HfsExtent> extents;
};

struct MasterDirectoryBlock {
    uint32_t createDate = 0;
    uint32_t modifyDate = 0;
    uint16_t allocBlockCount = 0;
    uint32_t allocBlockSize = 0;
    uint16_t firstAllocBlock = 0;
    std::vector<uint8_t> volumeName;  // Mac Roman, without its length byte
    uint16_t embedSignature = 0;
    HfsForkInfo extentsFile;
    HfsForkInfo catalogFile;
};

struct VolumeHeader {
    uint16_t signature = 0;
    uint32_t createDate = 0;
    uint32_t modifyDate = 0;
    uint32_t blockSize = 0;
    uint32_t totalBlocks = 0;
    HfsForkInfo extentsFile;
    HfsForkInfo catalogFile;
};

// False when the span is short or the signature is not "BD" / "H+" or "HX".
bool ParseMasterDirectoryBlock(std::span<const uint8_t> bytes, MasterDirectoryBlock& out);
bool ParseVolumeHeader(std::span<const uint8_t> bytes, VolumeHeader& out);

// A power of two, at least 512 bytes: the only block sizes either format
// allows.
bool IsHfsBlockSize(uint32_t size);

struct NodeDescriptor {
    uint32_t forwardLink = 0;
    uint32_t backLink = 0;
    int8_t kind = 0;
    uint8_t height = 0;
    uint16_t recordCount = 0;
};
bool ParseNodeDescriptor(std::span<const uint8_t> node, NodeDescriptor& out);

struct BTreeHeader {
    uint16_t depth = 0;
    uint32_t root = 0;
    uint32_t leafRecords = 0;
    uint32_t firstLeaf = 0;
    uint32_t lastLeaf = 0;
    uint16_t nodeSize = 0;
    uint16_t maxKeyLength = 0;
    uint32_t totalNodes = 0;
    uint32_t freeNodes = 0;
};
// The header record of node 0: the node must be a header node with at least
// one record, and its node size one the format allows.
bool ParseBTreeHeader(std::span<const uint8_t> node, bool plus, BTreeHeader& out);

// The records of a node, in order. A record whose offset lies before the
// records' area, runs into the offset table or goes backwards is left out
// (the others stay): `skipped` counts them.
std::vector<std::span<const uint8_t>> NodeRecords(std::span<const uint8_t> node, uint16_t recordCount,
                                                  size_t* skipped = nullptr);

struct CatalogKey {
    uint32_t parentId = 0;
    // HFS: Mac Roman bytes. HFS+: UTF-16 units in native order.
    std::vector<uint8_t> hfsName;
    std::u16string hfsPlusName;
    // The record's bytes after the key.
    std::span<const uint8_t> record;
};
bool ParseHfsCatalogKey(std::span<const uint8_t> bytes, CatalogKey& out);
bool ParseHfsPlusCatalogKey(std::span<const uint8_t> bytes, CatalogKey& out);

// What a catalog entry says of a file or folder besides its name, number and
// forks; a loaded node keeps it so that a save writes it again.
struct HfsCatalogAttributes {
    uint16_t flags = 0;
    uint16_t finderFlags = 0;
    uint32_t createDate = 0;
    uint32_t modifyDate = 0;
    uint32_t attributeModDate = 0;
    uint32_t accessDate = 0;
    uint32_t backupDate = 0;
    uint8_t finderInfo[kFinderInfoSize] = {};
    uint8_t extFinderInfo[kFinderInfoSize] = {};
    uint8_t bsdInfo[kBsdInfoSize] = {};
};

struct CatalogRecord : HfsCatalogAttributes {
    CatalogRecordType type = CatalogRecordType::Folder;
    uint32_t id = 0;
    HfsForkInfo dataFork;
    HfsForkInfo resourceFork;
};
// False for a record too short for its type; thread records parse with
// their type only.
bool ParseHfsCatalogRecord(std::span<const uint8_t> record, CatalogRecord& out);
bool ParseHfsPlusCatalogRecord(std::span<const uint8_t> record, CatalogRecord& out);

struct ExtentsKey {
    uint8_t forkType = 0;
    uint32_t fileId = 0;
    uint32_t startBlock = 0;
    bool operator==(const ExtentsKey&) const = default;
};
// A leaf record of the extents-overflow tree: its key and extents.
bool ParseHfsExtentsRecord(std::span<const uint8_t> bytes, ExtentsKey& key, std::vector<HfsExtent>& extents);
bool ParseHfsPlusExtentsRecord(std::span<const uint8_t> bytes, ExtentsKey& key, std::vector<HfsExtent>& extents);

// HFS keeps local time, HFS+ UTC, both as seconds since 1904.
int64_t HfsDateToUnixTime(uint32_t date, bool localTime);
uint32_t UnixTimeToHfsDate(int64_t seconds, bool localTime);

// Names as UTF-8: HFS from Mac Roman, HFS+ from UTF-16 (an unpaired
// surrogate becomes U+FFFD), a stored '/' given back as ':'.
std::string HfsNameToUtf8(std::span<const uint8_t> macRoman);
std::string HfsPlusNameToUtf8(std::u16string_view units);
// The private-data folder's name: four NUL units then its text.
bool IsHfsPlusPrivateDataName(std::u16string_view units);

}  // namespace volumefs
