// What the RAID fuzz targets do with one input, shared with the replay test
// of the ordinary suite: the metadata readers over in-memory disk tails,
// the dynamic-disk database parser over bytes, and the layouts over a
// description taken from the input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "marlow/storage/ldm/ldm_tree.h"
#include "marlow/storage/raid/raid_detect.h"
#include "marlow/storage/raid/raid_layout.h"
#include "tests/fuzz/memory_storage.h"

namespace fuzzentry {

// Sectors read from each layout built.
inline constexpr int kLayoutReads = 8;

// A description broken in a way the layouts would trip over.
inline bool DescriptionSane(const TRaidInfo& info) {
    return info.Members.size() == static_cast<size_t>(info.DiskCount) && info.DiskCount <= kRaidMaxMembers &&
           info.StripeSize >= 0 && info.StripeSize <= kRaidMaxStripe && info.SizeInSector >= 0;
}

inline void ReadSome(TStorage& layout, uint64_t seed) {
    std::vector<uint8_t> buffer(static_cast<size_t>(4 * layout.SectorSize));
    for (int i = 0; i < kLayoutReads && layout.SectorCount > 0; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const int64_t at = static_cast<int64_t>((seed >> 20) % static_cast<uint64_t>(layout.SectorCount));
        layout.ReadSectors(buffer.data(), static_cast<int32_t>(std::min<int64_t>(4, layout.SectorCount - at)), at);
    }
}

inline bool BuildAndRead(const TRaidInfo& info, uint64_t seed) {
    auto layout = CreateRaidLayout(info);
    if (!layout) return true;
    if (layout->Open(true, false, false)) ReadSome(*layout, seed);
    layout->Close(false);
    return true;
}

// Between the disks of one input; the disks of a set come one after another,
// as the RAID manager meets them.
inline constexpr std::string_view kMemberSeparator = "\n--member--\n";
inline constexpr size_t kMaxMemberDisks = 8;

// The input's parts, split at each separator (at most kMaxMemberDisks).
inline std::vector<std::span<const uint8_t>> MemberParts(std::span<const uint8_t> data) {
    std::vector<std::span<const uint8_t>> parts;
    const auto* sep = reinterpret_cast<const uint8_t*>(kMemberSeparator.data());
    while (parts.size() + 1 < kMaxMemberDisks) {
        const auto at = std::search(data.begin(), data.end(), sep, sep + kMemberSeparator.size());
        if (at == data.end()) break;
        parts.push_back(data.first(static_cast<size_t>(at - data.begin())));
        data = data.subspan(static_cast<size_t>(at - data.begin()) + kMemberSeparator.size());
    }
    parts.push_back(data);
    return parts;
}

// Each part is the last bytes of a disk of 256 KiB or more (zeros in front);
// the disks are met in order, and the first once more at the end.
inline bool RaidMetadataEntry(std::span<const uint8_t> data) {
    std::vector<std::unique_ptr<memstore::MemoryStorage>> disks;
    TRaidInfoArray infos;
    for (std::span<const uint8_t> part : MemberParts(data)) {
        std::vector<uint8_t> disk(std::max(kRaidTailBytes * 2, part.size()), 0);
        if (!part.empty()) std::memcpy(disk.data() + disk.size() - part.size(), part.data(), part.size());
        disks.push_back(std::make_unique<memstore::MemoryStorage>(std::move(disk)));
        ReadTailAndDetect(*disks.back(), infos);
    }
    ReadTailAndDetect(*disks.front(), infos);  // the same disk met twice
    for (const TRaidInfo& info : infos) {
        if (!DescriptionSane(info)) return false;
        BuildAndRead(info, data.size());
    }
    return true;
}

inline bool LdmEntry(std::span<const uint8_t> data) {
    TLdmTree tree;
    tree.Parse(data);
    TRaidInfoArray infos;
    tree.AddVolumes(infos);
    for (const TRaidInfo& info : infos)
        if (info.Members.size() != static_cast<size_t>(info.DiskCount)) return false;
    return true;
}

// 16 bytes of description, then the bytes every member reads.
inline bool RaidLayoutEntry(std::span<const uint8_t> data) {
    if (data.size() < 16) return true;
    const uint8_t* d = data.data();
    TRaidInfo info;
    info.Name = u"fuzz";
    info.Type = d[0] % 12;
    info.Base = d[1] % 16;
    info.Variant = d[2] % 16;
    info.DiskCount = d[3] % 20;
    info.StripeSize = static_cast<int32_t>(d[4] | (d[5] << 8)) - 8;
    info.SizeInSector = static_cast<int64_t>(d[6] | (d[7] << 8) | (d[8] << 16));
    info.SectorSize = d[9] & 1 ? 4096 : 512;
    const auto bytes = data.subspan(16);
    std::vector<std::unique_ptr<memstore::MemoryStorage>> members;
    for (int i = 0; i < info.DiskCount; ++i) {
        TRaidMember m;
        m.Size = static_cast<int64_t>(d[10] | (d[11] << 8));
        m.Start = d[12] & (1 << (i % 8)) ? d[13] : 0;
        m.LogicalStart = (d[14] & 1) ? int64_t{i} * d[15] : 0;
        if (!(d[13] & (1 << (i % 8)))) {
            members.push_back(std::make_unique<memstore::MemoryStorage>(bytes, (d[9] & 2) ? 4096 : info.SectorSize));
            members.back()->SectorCount += d[15];
            m.Storage = members.back().get();
        }
        info.Members.push_back(m);
    }
    return BuildAndRead(info, data.size());
}

}  // namespace fuzzentry
