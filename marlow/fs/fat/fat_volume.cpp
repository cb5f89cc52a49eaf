/*
 * Reads the boot sector and the first allocation table of a FAT volume, then works out which
 * clusters belong to a file. Load has to succeed first, because it fills the geometry and the
 * table that the walks and lookups read without changing. Walk checks the first cluster and caps
 * the length, then follows the table, takes one straight run or picks free clusters. The result is
 * a list of runs together with the reason the walk stopped. A table that was only partly read
 * shortens chains instead of failing them.
 */
#include "marlow/fs/fat/fat_volume.h"

#include <algorithm>
#include <map>

#include "marlow/fs/le_fields.h"
#include "marlow/base/log.h"
#include "marlow/storage/storage.h"

namespace fat {

namespace {

constexpr size_t kBootBytes = 512;
// The table is read in pieces of this size.
constexpr uint64_t kTablePiece = 1 << 20;
constexpr uint32_t kFat12Clusters = 4084;
constexpr uint32_t kFat16Clusters = 65524;
constexpr uint32_t kFat32EntryMask = 0x0FFFFFFF;

bool GoodSectorSize(uint32_t v) { return v == 512 || v == 1024 || v == 2048 || v == 4096; }

}  // namespace

bool Volume::Load(TStorage& storage, std::string& error) {
    uint8_t b[kBootBytes] = {};
    if (!storage.ReadAt(b, kBootBytes, 0)) {
        error = "the boot sector cannot be read";
        return false;
    }
    BytesPerSector = Le16(b + 11);
    if (!GoodSectorSize(BytesPerSector)) BytesPerSector = 512;
    SectorsPerCluster = b[13];
    ReservedSectors = Le16(b + 14);
    NumberOfFats = b[16];
    RootEntries = Le16(b + 17);
    TotalSectors = Le16(b + 19);
    if (TotalSectors == 0) TotalSectors = Le32(b + 32);
    FatSectors = Le16(b + 22);
    if (FatSectors == 0) FatSectors = Le32(b + 36);
    RootCluster = Le32(b + 44);
    if (SectorsPerCluster == 0) {
        error = "the boot sector gives 0 sectors per cluster";
        return false;
    }
    if (NumberOfFats == 0) {
        error = "the boot sector gives no FAT";
        return false;
    }
    ClusterBytes = BytesPerSector * SectorsPerCluster;
    // Rounded up to whole sectors: 512 entries of 32 bytes fill 16384 bytes, or 32 sectors of 512.
    // With 0 entries the result is 0.
    RootSectors = (uint64_t{RootEntries} * 32 + BytesPerSector - 1) / BytesPerSector;
    const uint64_t overhead = ReservedSectors + NumberOfFats * FatSectors + RootSectors;
    // Also keeps the unsigned subtraction for the cluster count below from wrapping.
    if (overhead > TotalSectors) {
        error = "the boot sector places more before the data area than the volume holds";
        return false;
    }
    FirstDataSector = overhead;
    const uint64_t clusters = (TotalSectors - overhead) / SectorsPerCluster;
    // The cap keeps MaxCluster() at 0x0FFFFFF0 or lower, below the FAT32 bad-cluster and end
    // marks.
    ClusterCount = static_cast<uint32_t>(std::min<uint64_t>(clusters, kFat32EntryMask - 0x10));
    // The cluster count alone decides: 4084 gives FAT12, 4085 and 65524 give FAT16, 65525 gives
    // FAT32.
    Type = ClusterCount <= kFat12Clusters ? 12 : ClusterCount > kFat16Clusters ? 32 : 16;
    if (Type != 32) RootCluster = 0;

    // Only as much of the table as the clusters need.
    const uint64_t entries = uint64_t{ClusterCount} + 2;
    // A FAT12 entry takes a byte and a half, and the extra byte covers the two-byte read in Entry.
    // With 2847 clusters there are 2849 entries and 4274 bytes; the last entry, 2848, is read from
    // bytes 4272 and 4273.
    uint64_t need = Type == 12 ? entries * 3 / 2 + 1 : entries * (Type / 8);
    need = std::min(need, FatSectors * BytesPerSector);
    LogEvent(kLogFat, 0, 0, kLogDebug, "Fat size: " + std::to_string(need) + " bytes");
    table_.clear();
    const uint64_t start = uint64_t{ReservedSectors} * BytesPerSector;
    while (table_.size() < need) {
        const uint64_t n = std::min<uint64_t>(need - table_.size(), kTablePiece);
        const size_t at = table_.size();
        table_.resize(at + n);
        // A failed piece is dropped whole and the pieces before it stay. Load still succeeds, and
        // clusters beyond them get the end mark from Entry.
        if (!storage.ReadAt(table_.data() + at, static_cast<int64_t>(n), static_cast<int64_t>(start + at))) {
            table_.resize(at);
            LogEvent(kLogFat, kErrRead, StorageLastError(storage), kLogError,
                     "FAT: the table cannot be read past byte " + std::to_string(at));
            break;
        }
    }
    return true;
}

uint32_t Volume::Entry(uint32_t cluster) const {
    if (Type == 12) {
        // Two entries share three bytes. Cluster 4 is the low 12 bits of bytes 6 and 7, cluster 5
        // the high 12 bits of bytes 7 and 8.
        const uint64_t at = uint64_t{cluster} + cluster / 2;
        if (at + 2 > table_.size()) return 0xFFFFFFFF;
        const uint16_t v = Le16(table_.data() + at);
        return (cluster & 1) ? v >> 4 : v & 0x0FFF;
    }
    if (Type == 16) {
        const uint64_t at = uint64_t{cluster} * 2;
        return at + 2 > table_.size() ? 0xFFFFFFFF : Le16(table_.data() + at);
    }
    const uint64_t at = uint64_t{cluster} * 4;
    // Masking off the top four bits also means that no stored entry can equal 0xFFFFFFFF, the
    // value for a missing one.
    return at + 4 > table_.size() ? 0xFFFFFFFF : Le32(table_.data() + at) & kFat32EntryMask;
}

// The bad-cluster marks (0xFF7, 0xFFF7, 0x0FFFFFF7) are not ends, so WalkChain reports them as
// Broken.
bool Volume::IsEnd(uint32_t value) const {
    if (value == 0xFFFFFFFF) return true;
    if (Type == 12) return value > 0xFF7;
    if (Type == 16) return value > 0xFFF7;
    return value > 0x0FFFFFF7;
}

uint32_t Volume::NextFree(uint32_t from) const {
    for (uint64_t c = std::max<uint32_t>(from, 2); c <= MaxCluster(); ++c)
        if (Entry(static_cast<uint32_t>(c)) == 0) return static_cast<uint32_t>(c);
    return 0;
}

Chain Volume::WalkChain(uint32_t first, uint64_t limit, bool freeEnds) const {
    Chain chain;
    // Runs taken so far by first cluster, to find a cluster met before
    // without going over every earlier one.
    std::map<uint32_t, uint32_t> taken;  // first -> count
    // Steps back to the run with the highest start not above c, the only one that can hold it.
    // With runs 5-6 and 10-12, cluster 11 is found in the second, while 8 falls past the end of
    // the first.
    auto met = [&](uint32_t c) {
        auto it = taken.upper_bound(c);
        if (it == taken.begin()) return false;
        --it;
        return c < uint64_t{it->first} + it->second;
    };
    uint32_t c = first;
    while (true) {
        if (!chain.Runs.empty() && chain.Runs.back().First + chain.Runs.back().Count == c) {
            // Looking for a run that starts at c is enough: a run holding c further in would also
            // hold c - 1, which would have been caught before. In 5, 6, 3, 4, 5 the last 5 is such
            // a start.
            if (taken.count(c) != 0) {
                chain.End = ChainEnd::Loop;
                break;
            }
            ++chain.Runs.back().Count;
            ++taken[chain.Runs.back().First];
        } else {
            if (met(c)) {
                chain.End = ChainEnd::Loop;
                break;
            }
            chain.Runs.push_back({c, 1});
            taken[c] = 1;
        }
        // Tested before the entry is read, so a chain that ends exactly at the limit reports
        // Limit, not Complete.
        if (++chain.Clusters >= limit) {
            chain.End = ChainEnd::Limit;
            break;
        }
        const uint32_t next = Entry(c);
        if (next == 0 && freeEnds) {
            chain.End = ChainEnd::Complete;
            break;
        }
        if (next == 0) {
            // A cleared entry (a deleted file): the data most likely goes on
            // in the next cluster.
            if (c + 1 > MaxCluster()) {
                chain.End = ChainEnd::Complete;
                break;
            }
            c = c + 1;
            continue;
        }
        // Must come before the range test, since end marks lie outside the data area too and would
        // count as Broken.
        if (IsEnd(next)) {
            chain.End = ChainEnd::Complete;
            break;
        }
        if (!IsDataCluster(next)) {
            chain.End = ChainEnd::Broken;
            break;
        }
        c = next;
    }
    return chain;
}

Chain Volume::Walk(uint32_t first, uint64_t limit, int32_t mode, bool freeEnds) const {
    Chain chain;
    if (limit == 0) {
        chain.End = ChainEnd::Limit;
        return chain;
    }
    if (!IsDataCluster(first)) {
        chain.End = ChainEnd::Broken;
        return chain;
    }
    // No walk can take more clusters than the volume has. The limit stays at least 1 here, as a
    // valid first cluster implies a nonempty data area.
    limit = std::min<uint64_t>(limit, ClusterCount);
    switch (mode) {
        case kChainMode: return WalkChain(first, limit, freeEnds);
        case kContiguousMode: {
            // The table is not consulted; the run is only cut at the end of the volume. With
            // MaxCluster() 101, first 95 and limit 10, it gets 7 clusters and ends as Complete.
            const uint64_t n = std::min<uint64_t>(limit, uint64_t{MaxCluster()} - first + 1);
            chain.Runs.push_back({first, static_cast<uint32_t>(n)});
            chain.Clusters = n;
            chain.End = n == limit ? ChainEnd::Limit : ChainEnd::Complete;
            return chain;
        }
        case kFreeClustersMode: {
            // The search only goes upwards from the first cluster and does not wrap round; with
            // nothing free there the chain is empty.
            uint32_t c = IsFree(first) ? first : NextFree(first + 1);
            if (c == 0) return chain;
            // Free clusters only, in increasing order; when none is left, the
            // next cluster numbers.
            bool noneLeft = false;
            while (true) {
                if (!chain.Runs.empty() && chain.Runs.back().First + chain.Runs.back().Count == c)
                    ++chain.Runs.back().Count;
                else
                    chain.Runs.push_back({c, 1});
                if (++chain.Clusters >= limit) {
                    chain.End = ChainEnd::Limit;
                    break;
                }
                if (c >= MaxCluster()) break;
                // Once the search has failed it is not repeated, which would scan to the end of
                // the table for each cluster. With 10, 12 and 13 free, MaxCluster() 15 and limit
                // 5, the walk takes 10, 12, 13, 14, 15.
                const uint32_t next = noneLeft ? 0 : NextFree(c + 1);
                noneLeft = next == 0;
                c = next != 0 ? next : c + 1;
            }
            return chain;
        }
        default: return chain;
    }
}

}  // namespace fat
