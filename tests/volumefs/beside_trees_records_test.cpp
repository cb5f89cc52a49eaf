// Readers of the structures that lie beside the trees, over hand-made bytes:
// checksum tag lines and their chains, and the partition tables of hybrids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "volumefs/checksum_tags.h"
#include "volumefs/partition_tables.h"

using namespace volumefs;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kSector = 2048;

// The text must fit in 2048 bytes. The zeros after it stand for the unused rest of the sector.
Bytes Sector(const std::string& text) {
    Bytes b(kSector, 0);
    std::memcpy(b.data(), text.data(), text.size());
    return b;
}

TEST(ChecksumTags, TagLinesAreReadOrRefused) {
    // `pos`, `next` and `session` count only where `ok` is true, and `next` only where `hasNext`
    // is.
    struct Case {
        const char* text;
        bool ok;
        uint32_t pos, next, session;
        bool hasNext;
    };
    // The refused lines are, in order, one with an empty pos, one with an unknown tag name, one
    // whose line ends before pos, and a sector of zeros.
    const Case cases[] = {
        {"libisofs_sb_checksum_tag_v1 pos=19 range_start=0 range_size=19 next=25 md5=ab self=cd\n", true, 19, 25, 0,
         true},
        {"libisofs_checksum_tag_v1 pos=758 range_start=0 range_size=758 md5=ab self=cd\n", true, 758, 0, 0, false},
        {"libisofs_rlsb32_checksum_tag_v1 pos=19 range_start=0 range_size=19 session_start=32 md5=ab\n", true, 19, 0,
         32, false},
        {"libisofs_tree_checksum_tag_v1 pos= next=3\n", false, 0, 0, 0, false},
        {"libisofs_unknown_tag_v1 pos=19\n", false, 0, 0, 0, false},
        {"libisofs_sb_checksum_tag_v1\n pos=19", false, 0, 0, 0, false},
        {"", false, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ChecksumTag tag;
        // The assertion ends the whole test at the first wrong verdict, because the fields of a
        // tag that was not parsed mean nothing.
        ASSERT_EQ(ParseChecksumTag(Sector(c.text), tag), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(tag.pos, c.pos);
        EXPECT_EQ(tag.hasNext, c.hasNext);
        if (c.hasNext) {
            EXPECT_EQ(tag.next, c.next);
        }
        EXPECT_EQ(tag.sessionStart, c.session);
    }
}

TEST(ChecksumTags, ChainsMoveForwardAndEachTagNamesItsOwnSector) {
    // Builds a 64-sector image with each text at the start of its sector.
    auto image = [](std::vector<std::pair<uint32_t, std::string>> tags) {
        Bytes b(64 * kSector, 0);
        for (auto& [sector, text] : tags) std::memcpy(&b[sector * kSector], text.data(), text.size());
        return b;
    };
    // These three form a full chain: 19 names 25, 25 names 60, and the tag at 60 has no next and
    // so ends it.
    const std::string sb = "libisofs_sb_checksum_tag_v1 pos=19 next=25 md5=0\n";
    const std::string tree = "libisofs_tree_checksum_tag_v1 pos=25 next=60 md5=0\n";
    const std::string end = "libisofs_checksum_tag_v1 pos=60 md5=0\n";
    EXPECT_EQ(FindChecksumTags(SpanReader(image({{19, sb}, {25, tree}, {60, end}})), kSector, 19),
              (std::vector<uint32_t>{19, 25, 60}));
    // A tag that points back, or one found where it does not say it is, ends the chain.
    EXPECT_EQ(FindChecksumTags(SpanReader(image({{19, sb}, {25, "libisofs_tree_checksum_tag_v1 pos=25 next=19\n"}})),
                               kSector, 19),
              (std::vector<uint32_t>{19, 25}));
    // The tag at sector 19 says it belongs at 25, so the chain ends before its first member.
    EXPECT_TRUE(FindChecksumTags(SpanReader(image({{19, tree}})), kSector, 19).empty());
    // A copy of a later session's tags goes on at the same place in that session.
    const std::string copy = "libisofs_rlsb32_checksum_tag_v1 pos=19 session_start=32 md5=0\n";
    // The session starts at 32 and the copy's place is 19, so the search goes on at 32 + 19 = 51,
    // where the tag names 51 as its own position.
    EXPECT_EQ(FindChecksumTags(SpanReader(image({{19, copy}, {51, "libisofs_sb_checksum_tag_v1 pos=51 md5=0\n"}})),
                               kSector, 19),
              (std::vector<uint32_t>{19, 51}));
    // Past the end of the image.
    EXPECT_EQ(FindChecksumTags(SpanReader(image({{19, "libisofs_sb_checksum_tag_v1 pos=19 next=4000000000\n"}})),
                               kSector, 19),
              (std::vector<uint32_t>{19}));
}

// A 64-block disk with a GUID table: primary header at block 1, entries at
// block 2, backup entries at 59-62, backup header at 63.
Bytes GptDisk(uint32_t entryCount, uint64_t backupEntries) {
    Bytes b(64 * 512, 0);
    // Writes just the fields set here and leaves the rest zero, checksums included, so these disks
    // work only with a reader that does not verify them.
    auto header = [&](uint64_t at, uint64_t current, uint64_t backup, uint64_t entries) {
        uint8_t* h = &b[at * 512];
        std::memcpy(h, kGptSignature, kGptSignatureSize);
        PutLe64(h + kGptCurrentLba, current);
        PutLe64(h + kGptBackupLba, backup);
        PutLe64(h + kGptEntriesLba, entries);
        PutLe32(h + kGptEntryCount, entryCount);
        PutLe32(h + kGptEntrySize, 128);
    };
    // The two headers must name each other: block 1 gives 63 as its backup, and block 63 gives 1.
    header(1, 1, 63, 2);
    header(63, 63, 1, backupEntries);
    uint8_t* e = &b[2 * 512 + 128];  // the second entry: used, from block 40
    // A nonzero type marks the entry as used. The first entry stays all zero and must be skipped.
    e[0] = 0xAF;
    PutLe64(e + kGptEntryFirstLba, 40);
    return b;
}

TEST(PartitionTables, BackupTableIsFoundOnlyWhereItsHeadersAgree) {
    GptBackup found;
    ASSERT_TRUE(FindGptBackup(SpanReader(GptDisk(16, 59)), found));
    EXPECT_EQ(found.entriesStart, 59u * 512);
    // 16 entries of 128 bytes make 2048 bytes, or four blocks, so the table ends exactly where the
    // header at block 63 begins.
    EXPECT_EQ(found.entriesEnd, 59u * 512 + 16 * 128);
    EXPECT_EQ(found.headerByte, 63u * 512);
    // Entries in blocks 40 to 43 leave a gap before the header, which is allowed.
    ASSERT_TRUE(FindGptBackup(SpanReader(GptDisk(16, 40)), found)) << "entries apart from their header";
    EXPECT_EQ(found.entriesStart, 40u * 512);
    // Four blocks from 62 on would reach to block 65, over the header at 63.
    EXPECT_FALSE(FindGptBackup(SpanReader(GptDisk(16, 62)), found)) << "entries running into the header";
    // This count times 128 is about 550 GB, far more than the disk holds, and the product does not
    // fit in 32 bits.
    EXPECT_FALSE(FindGptBackup(SpanReader(GptDisk(0xFFFFFFFF, 59)), found)) << "endless entries";
    Bytes cut = GptDisk(16, 59);
    // Cuts off just the last block, so the primary header is intact but points at a backup that
    // cannot be read.
    cut.resize(63 * 512);
    EXPECT_FALSE(FindGptBackup(SpanReader(cut), found)) << "backup past the end";
}

TEST(PartitionTables, StartsComeFromBothTables) {
    Bytes disk = GptDisk(16, 59);
    // The MBR lies in block 0 and the GUID table starts at block 1, so both can describe the same
    // disk.
    uint8_t* p = &disk[kMbrPartitionsOffset];
    p[kMbrPartitionType] = 0xCD;
    PutLe32(p + kMbrPartitionStart, 8);
    PutLe32(p + kMbrPartitionBlocks, 20);
    PutLe16(&disk[kMbrSignatureOffset], kMbrSignature);
    EXPECT_EQ(PartitionStartBytes(SpanReader(disk)), (std::vector<uint64_t>{8 * 512, 40 * 512}));
    // Spoiling one signature byte takes the whole MBR table out of the result; the GUID entry at
    // block 40 remains.
    disk[kMbrSignatureOffset] = 0;
    EXPECT_EQ(PartitionStartBytes(SpanReader(disk)), (std::vector<uint64_t>{40 * 512}));
}

}  // namespace
