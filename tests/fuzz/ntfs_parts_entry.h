// The NTFS parsers over bytes alone, for the parts fuzz target and the suite
// that replays it. The first byte chooses the parser.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "marlow/fs/ntfs/ntfs_crypt.h"
#include "marlow/fs/ntfs/ntfs_index.h"
#include "marlow/fs/ntfs/ntfs_records.h"
#include "marlow/fs/ntfs/ntfs_unpack.h"

namespace fuzzentry {

// Runs one NTFS parser per input on a private copy of the bytes after the selector, then tests the
// result against bounds that callers depend on. Rejected or empty results count as success; false
// means a result broke a bound. The selector is taken modulo kPartCount, so a first byte of 7
// picks kPartReparse (7 % 5 = 2), and adding an enumerator makes saved inputs reach other parsers.
enum NtfsPart : uint8_t { kPartRecord, kPartIndex, kPartReparse, kPartLznt1, kPartEfs, kPartCount };

// False only when a parser broke a promise.
inline bool NtfsPartsEntry(std::span<const uint8_t> data) {
    if (data.empty()) return true;
    const uint8_t part = data[0] % kPartCount;
    std::vector<uint8_t> bytes(data.begin() + 1, data.end());
    switch (part) {
        case kPartRecord: {
            // Bytes past the record are the value of its attribute list
            // when that is not resident.
            std::vector<uint8_t> list;
            // Must run before the resize below, which cuts off the tail this copies.
            if (bytes.size() > ntfs::kRecordBuffer) list.assign(bytes.begin() + ntfs::kRecordBuffer, bytes.end());
            else list.assign(100, 0x20);
            bytes.resize(ntfs::kRecordBuffer, 0);
            ntfs::ApplyFixups(bytes.data(), bytes.size());
            ntfs::TNtfs_File_Streams streams;
            // The callback ignores which attribute is asked for and hands out the same list each
            // time.
            streams.Parse(bytes.data(), 1, 0, [&list](const uint8_t*, uint32_t, std::vector<uint8_t>& value) {
                value = list;
                return true;
            });
            if (streams.Items.size() > streams.OwnCount + ntfs::kMaxListEntries) return false;
            ntfs::TVolumeGeometry g;
            // 1048576 clusters: a data run at Lcn 1048570 may hold 6 clusters, but 7 would end
            // past the volume and fail.
            g.VolumeClusters = 1 << 20;
            for (const auto& s : streams.Items) {
                if (s.FromList && s.ReferencedRecord == streams.RecordNumber) return false;
                // The offset checks below concern only attributes held in this record's own
                // buffer.
                if (s.FromList) continue;
                if (s.Offset >= ntfs::kRecordBuffer) return false;
                ntfs::TNtfsAttrInfo info;
                if (!ntfs::ParseAttribute(streams.Record.data(), s.Offset, g, info)) continue;
                if (info.Resident && info.ValueRecordOffset + info.ResidentLength > ntfs::kRecordBuffer) return false;
                for (const auto& r : info.Runs)
                    if (r.EndOffset <= r.StartOffset || (r.IsData() && r.Lcn + r.ClusterCount > g.VolumeClusters))
                        return false;
            }
            return true;
        }
        case kPartIndex: {
            bytes.resize(ntfs::kIndexBlockSize, 0);
            ntfs::IndexListing listing;
            listing.VolumeBytes = 1 << 30;
            bool more = false;
            ntfs::ParseIndexRoot(bytes.data(), 1024, listing, more);
            ntfs::ParseIndexBlock(bytes.data(), bytes.size(), listing);
            // The last unit must stay zero so that a name always ends inside its fixed array.
            for (const TFileRecord& r : listing.Records)
                if (r.Name[kRecordNameUnits - 1] != 0) return false;
            return true;
        }
        case kPartReparse: {
            const std::u16string target = ntfs::ParseReparseTarget(bytes.data(), bytes.size());
            return target.empty() || target.front() == u'\\';
        }
        case kPartLznt1: {
            TNTFS_Unpack unpack(4096, 65536);
            // Decompress is told of 65536 bytes; the 64 behind them are a guard whose 0xCC pattern
            // must survive, which exposes a write past the end.
            std::vector<uint8_t> out(65536 + 64, 0xCC);
            const int64_t made = unpack.Decompress(bytes.data(), bytes.size(), 65536, out.data());
            if (made > 65536) return false;
            for (size_t i = 65536; i < out.size(); ++i)
                if (out[i] != 0xCC) return false;
            return true;
        }
        case kPartEfs: {
            std::vector<TEfsKeyItem> list;
            EfsParseUserList(bytes.data(), bytes.size(), list);
            for (const TEfsKeyItem& item : list) {
                if (item.Key.size() > 1023) return false;
                // The text is dropped; the call only exercises the conversion on whatever Sid was
                // parsed.
                SidToText(item.Sid);
            }
            return true;
        }
        default: return true;
    }
}

}  // namespace fuzzentry
