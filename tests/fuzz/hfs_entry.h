// The function the HFS fuzz target calls on each input, kept in a header so
// the ordinary test suite replays it too. The input is an image: the Apple
// partition map search runs over it, it is opened (the HFS and HFS+ loaders
// take it when the search finds a volume), walked, read and extracted, and
// the record parsers run over its blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "tests/fuzz/image_entries.h"
#include "volumefs/hfs_record.h"

namespace fuzzentry {

// The B-tree record parsers over each 512-byte block as a node.
inline void HfsRecordParsers(std::span<const uint8_t> data) {
    constexpr size_t kNode = 512;
    constexpr size_t kMaxNodes = 64;
    for (size_t n = 0; n < kMaxNodes && (n + 1) * kNode <= data.size(); ++n) {
        const auto node = data.subspan(n * kNode, kNode);
        volumefs::NodeDescriptor d;
        volumefs::BTreeHeader header;
        volumefs::MasterDirectoryBlock mdb;
        volumefs::VolumeHeader vh;
        (void)volumefs::ParseMasterDirectoryBlock(node, mdb);
        (void)volumefs::ParseVolumeHeader(node, vh);
        if (!volumefs::ParseNodeDescriptor(node, d)) continue;
        (void)volumefs::ParseBTreeHeader(node, false, header);
        (void)volumefs::ParseBTreeHeader(node, true, header);
        for (const auto& record : volumefs::NodeRecords(node, d.recordCount)) {
            volumefs::CatalogKey key;
            volumefs::CatalogRecord catalog;
            volumefs::ExtentsKey extentsKey;
            std::vector<volumefs::HfsExtent> extents;
            if (volumefs::ParseHfsCatalogKey(record, key)) (void)volumefs::ParseHfsCatalogRecord(key.record, catalog);
            if (volumefs::ParseHfsPlusCatalogKey(record, key)) {
                (void)volumefs::ParseHfsPlusCatalogRecord(key.record, catalog);
                (void)volumefs::HfsPlusNameToUtf8(key.hfsPlusName);
            }
            (void)volumefs::ParseHfsExtentsRecord(record, extentsKey, extents);
            (void)volumefs::ParseHfsPlusExtentsRecord(record, extentsKey, extents);
        }
    }
}

inline bool HfsEntry(std::span<const uint8_t> data, const std::filesystem::path& work) {
    if (!AppleMapEntry(data)) return false;
    HfsRecordParsers(data);
    return IsoOpenEntry(data, work, "in.hfs");
}

}  // namespace fuzzentry
