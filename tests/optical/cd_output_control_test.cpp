// The stream layout's output control: progress, same-file records, B-tree
// placement and the volume-bitmap source.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "imagemodel/quarnell_control.h"
#include "optical/cd_output_control.h"
#include "tests/support/fixtures.h"

namespace {

// Collects the progress reports in the order they arrive, each as the (value, extra) pair given to
// the callback.
struct Reports {
    std::vector<std::pair<uintptr_t, uintptr_t>> progress;
};

// The user pointer has to be a Reports. Other kinds of message are not stored, and all of them are
// answered with 0.
uint32_t Record(CorvinOuputControl*, void* user, uint32_t kind, uintptr_t value, uintptr_t extra) {
    if (kind == kSaveProgress) static_cast<Reports*>(user)->progress.push_back({value, extra});
    return 0;
}

TEST(CDOutputControl, ProgressIsCappedAndSilentWithoutATotal) {
    QuarnellControl owner;
    Reports reports;
    CorvinCDOuputControl control(&owner, Record, &reports);
    // AddUsedSectors takes a difference, so subtracting the current count brings the total to 100
    // whatever the owner started with.
    ASSERT_EQ(owner.AddUsedSectors(100 - int32_t(owner.UsedSectors())), 0);
    control.AddProgress(60);
    control.AddProgress(60);
    ASSERT_EQ(reports.progress.size(), 2u);
    // The two steps add up to 120, but the second report stops at the total of 100.
    EXPECT_EQ(reports.progress[1], (std::pair<uintptr_t, uintptr_t>{100, 100}));
    ASSERT_EQ(owner.AddUsedSectors(-int32_t(owner.UsedSectors())), 0);
    control.AddProgress(1);
    // With the total at 0 no further report is made, so the count stays at 2.
    EXPECT_EQ(reports.progress.size(), 2u);
    EXPECT_EQ(control.PopParentDir(), nullptr);
    EXPECT_EQ(control.WriteAt("x", 0, 0, 1), 1);
}

TEST(CDOutputControl, SameFileRecords) {
    testsupport::ScratchDir dir;
    const std::string bytes(70000, 'q');
    std::string other = bytes;
    // The last byte alone differs, so comparing the size or the beginning of the files would
    // wrongly match this one.
    other[69999] = 'r';
    testsupport::WriteTextFile(dir / "A", bytes);
    testsupport::WriteTextFile(dir / "copy", bytes);
    testsupport::WriteTextFile(dir / "other", other);
    // This needs a file system that tells upper from lower case; elsewhere it would overwrite A.
    testsupport::WriteTextFile(dir / "a", "lower case name, other bytes");
    std::filesystem::create_hard_link(dir / "A", dir / "hard");

    CorvinCDOuputControl control(nullptr, nullptr, nullptr);
    _SYMBOL_BLOCK first;
    first.path = (dir / "A").string();
    first.startSector = 40;
    control.AddSourceFile(first);
    _SYMBOL_BLOCK missing;
    missing.path = (dir / "missing").string();
    control.AddSourceFile(missing);  // does not open: not recorded
    EXPECT_EQ(control.sourceFiles.size(), 1u);
    // The caller gave only a path and a start sector, so the size was filled in while recording.
    EXPECT_EQ(control.sourceFiles[0].size, bytes.size());

    struct Case {
        const char* name;
        bool found;
    };
    // A match may come from another name of the same file or from equal contents, while a name
    // that differs only in case is not enough.
    for (Case c : {Case{"A", true}, Case{"a", false}, Case{"hard", true}, Case{"copy", true}, Case{"other", false},
                   Case{"missing", false}}) {
        SCOPED_TRACE(c.name);
        const _SYMBOL_BLOCK* hit = control.FindSameFile((dir / c.name).c_str());
        EXPECT_EQ(hit != nullptr, c.found);
        if (hit) {
            EXPECT_EQ(hit->startSector, 40u);
        }
    }
    EXPECT_EQ(control.FindSameFile(nullptr), nullptr);
}

TEST(CDOutputControl, BTreeFilePlacedAsOneBoundRun) {
    testsupport::ScratchDir dir;
    // One byte more than 1024, so the file takes two HFS allocation blocks of 1024 but still fits
    // in one 2048-byte stream block.
    std::vector<uint8_t> tree(1025);
    for (size_t i = 0; i < tree.size(); ++i) tree[i] = static_cast<uint8_t>(i * 7 + 1);
    testsupport::WriteFileBytes(dir / "catalog", tree);

    CorvinCDOuputControl control(nullptr, nullptr, nullptr);
    uint8_t hfs[4] = {}, plus[8] = {};
    uint32_t size = 0;
    EXPECT_EQ(StreamHFSBTreeFile(&control, (dir / "catalog").c_str(), hfs, &size), 1);  // no stream buffer
    CorvinCDMemMgr buffer(2048, dir.path().c_str(), 0, 1000);
    control.streamBuffer = &buffer;
    // Takes blocks 0 to 19, which puts the first tree at block 20. Neither the run nor its first
    // block is wanted, so both outputs are null.
    ASSERT_EQ(buffer.Allocate(nullptr, nullptr, 20), kCDMemOk);
    control.hfsAllocationStart = 8;  // 4096 bytes in
    control.hfsBlockSize = 1024;
    control.hfsPlusAllocationStart = 0;
    control.hfsPlusBlockSize = 2048;
    ASSERT_EQ(StreamHFSBTreeFile(&control, (dir / "catalog").c_str(), hfs, &size), 0);
    EXPECT_EQ(size, 1025u);
    EXPECT_EQ(buffer.UsedBlocks(), 21u);
    // Block 20 is byte 40960: allocation block (40960 - 4096) / 1024 = 36, 2 long.
    EXPECT_EQ(std::vector<uint8_t>(hfs, hfs + 4), (std::vector<uint8_t>{0, 36, 0, 2}));
    // The second placement gets its own block, 21. With a start of 0 and blocks of 2048 the extent
    // is 21 and 1, each in four bytes with the highest first, where the HFS extent uses two bytes
    // each.
    ASSERT_EQ(StreamHFSPlusBTreeFile(&control, (dir / "catalog").c_str(), plus, &size), 0);
    EXPECT_EQ(std::vector<uint8_t>(plus, plus + 8), (std::vector<uint8_t>{0, 0, 0, 21, 0, 0, 0, 1}));
    EXPECT_EQ(StreamHFSBTreeFile(&control, (dir / "missing").c_str(), hfs, &size), 1);

    std::vector<uint8_t> got(2048);
    buffer.Seek(20 * 2048, 0, 0);
    ASSERT_EQ(buffer.Read(got.data(), got.size()), 2048u);
    EXPECT_TRUE(std::equal(tree.begin(), tree.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + 1025, got.end(), [](uint8_t b) { return b == 0; }));

    // HFS extents end at allocation block 65536; a failed placement gives
    // its blocks back.
    uint8_t extent[4];
    // With this start and block size, sector numbers equal allocation block numbers. Sector 65535
    // with a count of 1 ends exactly at 65536 and passes; one sector further or one longer gives
    // 401.
    control.hfsAllocationStart = 0;
    control.hfsBlockSize = 2048;
    EXPECT_EQ(control.SectorsToHFSExtent(extent, 65535, 1), 0);
    EXPECT_EQ(control.SectorsToHFSExtent(extent, 65536, 1), 401);
    EXPECT_EQ(control.SectorsToHFSExtent(extent, 65535, 2), 401);
    // The allocation area now starts at 100000 * 512 = 51200000 bytes, far behind the block the
    // file would be placed in, so no extent can describe it.
    control.hfsAllocationStart = 100000;
    const uint32_t used = buffer.UsedBlocks();
    EXPECT_EQ(StreamHFSBTreeFile(&control, (dir / "catalog").c_str(), hfs, &size), 401);
    EXPECT_EQ(buffer.UsedBlocks(), used);
}

// The context is the number of the last marked block, so context + 1 bits are set, highest bit
// first. Context 9 sets 10 bits, giving 0xFF, 0xC0.
TEST(CDOutputControl, BitmapSourceMarksTheLeadingBlocks) {
    _CD_RUN run;
    // One block is 2048 bytes or 16384 bits, so context 20000 marks the whole run and offset 2048
    // is already outside it.
    run.blockCount = 1;
    struct Case {
        uintptr_t context;
        uint64_t offset;
        uint32_t count;
        std::vector<uint8_t> expect;
    };
    const Case cases[] = {
        {16, 0, 4, {0xFF, 0xFF, 0x80, 0}},
        {9, 0, 3, {0xFF, 0xC0, 0}},
        {0, 0, 2, {0x80, 0}},
        {7, 0, 2, {0xFF, 0}},
        {16, 1, 2, {0xFF, 0x80}},          // a window inside
        {20000, 2046, 2, {0xFF, 0xFF}},    // all marked up to the run's end
        {16, 2047, 1, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.context);
        // The filler 0x55 occurs in none of the expected results, so a byte the source did not
        // write would show.
        std::vector<uint8_t> got(c.count, 0x55);
        ASSERT_EQ(HFSBitmapSource(&run, c.context, got.data(), c.offset, c.count), 0);
        EXPECT_EQ(got, c.expect);
    }
    uint8_t byte;
    // An empty request is refused, and so is one that starts at the run's end.
    EXPECT_EQ(HFSBitmapSource(&run, 16, &byte, 0, 0), 1);
    EXPECT_EQ(HFSBitmapSource(&run, 16, &byte, 2048, 1), 1);
}

}  // namespace
