// The B-tree parsers of HFS and HFS+: the catalog walked from its root
// through every index record, the extents overflow file along its chain of
// leaves. Nodes come from a fork reader as the walk reaches them, each node
// once; keys are never compared, so ordering and case folding play no part.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "marlow/storage/hfs_layout.h"

namespace hfs {

// Deeper index chains are damage: real trees are a few levels high.
constexpr int kMaxIndexDepth = 32;

struct ExtentPair {
    uint32_t StartBlock = 0;
    uint32_t BlockCount = 0;
};

struct ForkRecord {
    uint64_t LogicalSize = 0;
    std::vector<ExtentPair> Extents;
};

struct CatalogEntry {
    uint32_t ParentId = 0;
    uint32_t Id = 0;
    bool Folder = false;
    std::u16string Name;
    uint32_t Created = 0;  // seconds since 1904, HFS+ only
    uint32_t Modified = 0;
    uint32_t Accessed = 0;
    ForkRecord Data;
    ForkRecord Resource;
};

struct OverflowRecord {
    uint32_t FileId = 0;
    uint8_t ForkType = 0;
    uint32_t StartBlock = 0;
    std::vector<ExtentPair> Extents;
};

// Reads `count` bytes of the B-tree file at `offset`; false when any of them
// cannot be read.
using ForkBytes = std::function<bool(uint64_t offset, uint8_t* out, uint32_t count)>;

// The records of one node: each record's bytes run from its offset to the
// next higher record offset or the offset table. Offsets outside the node
// are left out.
std::vector<std::span<const uint8_t>> NodeRecords(std::span<const uint8_t> node);

class THFSReader {
public:
    THFSReader(ForkBytes read, bool plus, uint32_t nodeSize);
    virtual ~THFSReader() = default;
    THFSReader(const THFSReader&) = delete;
    THFSReader& operator=(const THFSReader&) = delete;

    // Reads the header node and walks the tree; false when the header cannot
    // be read. Damage met on the way is in Damage.
    virtual bool Walk() = 0;
    virtual void ParseLeaf(std::span<const uint8_t> node, uint32_t number) = 0;

    uint32_t NodeSize = 0;
    bool Plus = false;
    uint32_t NodesRead = 0;
    std::vector<std::string> Damage;

protected:
    bool ReadHeader(uint32_t& root, uint32_t& firstLeaf);
    bool ReadNode(uint32_t number, std::vector<uint8_t>& node);
    // Bytes a record's key takes, length field and pad included; 0 when the
    // key does not fit the record.
    size_t KeyBytes(std::span<const uint8_t> record) const;
    void Note(const char* what, uint32_t node);

    ForkBytes read_;
    uint32_t totalNodes_ = 0;
};

// Catalog walkers: `Entries` gets every folder and file record.
class THFSPlusCatalogReader : public THFSReader {
public:
    THFSPlusCatalogReader(ForkBytes read, bool deletedMode);
    bool Walk() override;
    void ParseLeaf(std::span<const uint8_t> node, uint32_t number) override;

    std::vector<CatalogEntry> Entries;

protected:
    THFSPlusCatalogReader(ForkBytes read, bool deletedMode, bool plus, uint32_t nodeSize);
    virtual bool ParseRecord(std::span<const uint8_t> record, CatalogEntry& entry);
    bool deletedMode_ = false;
};

class THFSCatalogReader : public THFSPlusCatalogReader {
public:
    THFSCatalogReader(ForkBytes read, bool deletedMode);

protected:
    bool ParseRecord(std::span<const uint8_t> record, CatalogEntry& entry) override;
};

// Extents overflow walkers: `Records` gets every extent record.
class THFSExtentsReader : public THFSReader {
public:
    explicit THFSExtentsReader(ForkBytes read);
    bool Walk() override;
    void ParseLeaf(std::span<const uint8_t> node, uint32_t number) override;

    std::vector<OverflowRecord> Records;

protected:
    THFSExtentsReader(ForkBytes read, bool plus, uint32_t nodeSize);
};

class THFSPlusExtentsReader : public THFSExtentsReader {
public:
    explicit THFSPlusExtentsReader(ForkBytes read);
};

// Extent pairs of a fork record as stored: 8 of 32 bits (HFS+) or 3 of 16.
std::vector<ExtentPair> ReadExtentPairs(const uint8_t* p, bool plus);

}  // namespace hfs
