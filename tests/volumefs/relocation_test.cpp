// Moving file data out of a sector range: which files are touched (inclusive
// range ends), where their copies go, what the allocator holds afterwards, and
// what a failed read or write leaves.
#include "imagemodel/relocation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"

namespace {

constexpr uint32_t kSector = 2048;

// An image held in memory; the Nth write (1-based) can be made to fail.
class MemoryIo : public RelocationIo {
public:
    explicit MemoryIo(uint32_t sectors) : bytes(size_t(sectors) * kSector, 0) {}
    int ReadSectors(uint32_t first, uint32_t count, void* buffer) override {
        ++reads;
        const size_t at = size_t(first) * kSector, n = size_t(count) * kSector;
        if (failReads || at + n > bytes.size()) return kErrReadImageFile;
        std::memcpy(buffer, bytes.data() + at, n);
        return kErrSuccess;
    }
    int WriteAt(const void* buffer, uint64_t offset, size_t n) override {
        // The count starts at 1 and runs on across calls, so failWrite 0 disables the failure. A
        // failed write leaves the bytes untouched.
        if (++writes == failWrite) return kErrFailed;
        if (offset + n > bytes.size()) bytes.resize(offset + n, 0);
        std::memcpy(bytes.data() + offset, buffer, n);
        return kErrSuccess;
    }
    void FillSector(uint32_t sector, uint8_t value) { std::memset(bytes.data() + size_t(sector) * kSector, value, kSector); }
    uint8_t At(uint32_t sector) const { return bytes[size_t(sector) * kSector]; }

    std::vector<uint8_t> bytes;
    int reads = 0, writes = 0, failWrite = 0;
    bool failReads = false;
};

// control decides where data may lie and io holds the bytes; the two meet when
// RelocateFilesFromRange gets both. AddImageFile therefore sets up each side: the claimed run and
// the sector contents.
class RelocationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(control.NewImage(), kErrSuccess); }

    // A file of the opened image whose data lie at [start, start + sectors).
    QuarnellNodeFile* AddImageFile(QuarnellNodeTree* dir, const char* name, uint32_t start, uint32_t sizeBytes) {
        auto* file = new QuarnellNodeFile(&control, dir, name);
        // Cleared flags mark a file of the opened image; a node that keeps the constructor's
        // flags, like "added" below, is not collected.
        file->flags = 0;
        file->size = sizeBytes;
        file->startSector = start;
        // An empty file still takes one sector. Otherwise the size is rounded up: 2 * 2048 + 5 =
        // 4101 bytes take 3.
        const uint32_t sectors = sizeBytes == 0 ? 1 : (sizeBytes + kSector - 1) / kSector;
        file->sectorCount = sectors;
        // The last argument asks for sectors that nobody holds yet; with false, ClaimAt can hand
        // out the run already there, as SharedRunsAndExtendedAttributes uses it.
        EXPECT_EQ(control.memMgr.ClaimAt(&file->dataRun, start, sectors, true), 0) << name;
        EXPECT_EQ(dir->AddChild(file), kErrSuccess);
        // Each sector is filled with the low byte of its own number, so a copy shows where it came
        // from.
        for (uint32_t s = 0; s < sectors; ++s) io.FillSector(start + s, static_cast<uint8_t>(start + s));
        return file;
    }

    QuarnellControl control;
    MemoryIo io{4096};
};

// Both ends belong to their range: 15-17 misses 18, 16-18 meets it. The case from 0 to UINT32_MAX
// would catch arithmetic with end + 1, which wraps to 0.
TEST(RangesOverlapTest, InclusiveEnds) {
    struct Case {
        uint32_t a0, a1, b0, b1;
        bool overlap;
    };
    const Case cases[] = {
        {15, 17, 18, 18, false}, {16, 18, 18, 18, true}, {18, 18, 18, 18, true}, {19, 30, 18, 18, false},
        {0, UINT32_MAX, 5, 5, true}, {10, 20, 0, 9, false}, {10, 20, 20, 40, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RangesOverlap(c.a0, c.a1, c.b0, c.b1), c.overlap) << c.a0 << "-" << c.a1 << " vs " << c.b0 << "-" << c.b1;
}

TEST_F(RelocationTest, CollectsFilesTouchingTheRangeInTreeOrder) {
    QuarnellNodeTree* sub = nullptr;
    ASSERT_EQ(control.root->AddNewFolder(&sub, "sub"), kErrSuccess);
    AddImageFile(control.root, "before", 15 + 100, 3 * kSector);          // 115-117
    QuarnellNodeFile* deep = AddImageFile(sub, "deep", 118, kSector);      // 118
    QuarnellNodeFile* tail = AddImageFile(control.root, "tail", 116 + 3, 1);  // 119
    auto* added = new QuarnellNodeFile(&control, control.root, "added");  // new: never a candidate
    added->startSector = 118;
    ASSERT_EQ(control.root->AddChild(added), kErrSuccess);

    _Array<QuarnellNodeObject*> found;
    CollectFilesInRange(control.root, &found, 118, 2);
    ASSERT_EQ(found.Count(), 2);
    EXPECT_EQ(found[0], deep);
    EXPECT_EQ(found[1], tail);

    _Array<QuarnellNodeObject*> none;
    // The last argument is a count: 0 touches nothing, even with a file starting at 118.
    CollectFilesInRange(control.root, &none, 118, 0);
    EXPECT_EQ(none.Count(), 0);
}

TEST_F(RelocationTest, MovesDataOutAndFreesTheRange) {
    QuarnellNodeFile* edge = AddImageFile(control.root, "edge", 30, 3 * kSector);   // 30-32: ends before 33
    QuarnellNodeFile* inside = AddImageFile(control.root, "in", 32 + 1, 2 * kSector + 5);  // 33-35
    const uint32_t freeBefore = control.memMgr.FreeSectors();

    ASSERT_EQ(RelocateFilesFromRange(&control, &io, 33, 3), kErrSuccess);
    EXPECT_EQ(edge->startSector, 30u);
    EXPECT_FALSE(RangesOverlap(inside->startSector, inside->startSector + 2, 33, 35));
    for (uint32_t s = 0; s < 3; ++s) EXPECT_EQ(io.At(inside->startSector + s), 33 + s) << s;
    // The node's start and its allocator run are stored separately and must move together, or a
    // later release would free the wrong sectors.
    EXPECT_EQ(inside->dataRun->start, inside->startSector);
    EXPECT_EQ(control.memMgr.FreeSectors(), freeBefore);
    // An exclusive claim succeeds only if all of 33-35 is free, so it proves the release; it also
    // takes the sectors, so it comes last.
    EXPECT_EQ(control.memMgr.ClaimAt(nullptr, 33, 3, true), kErrSuccess);
}

TEST_F(RelocationTest, SetsAsideBestFitRunsInsideTheRange) {
    // A 2-sector hole at 40-41 fits best; the range covers it, so the file
    // must go elsewhere and the hole must be free again afterwards.
    AddImageFile(control.root, "left", 39, kSector);
    QuarnellNodeFile* victim = AddImageFile(control.root, "victim", 42, 2 * kSector);
    AddImageFile(control.root, "right", 44, kSector);
    // With 16-39 taken, the free space left is the hole at 40-41 and what follows 44. If the hole
    // were not set aside, the two-sector victim would be copied back into the range being cleared.
    ASSERT_EQ(control.memMgr.ClaimAt(nullptr, 16, 23, true), kErrSuccess);  // 16-38 taken
    ASSERT_NE(control.memMgr.FindFreeRun(40), nullptr);

    ASSERT_EQ(RelocateFilesFromRange(&control, &io, 40, 4), kErrSuccess);
    EXPECT_GE(victim->startSector, 45u);
    EXPECT_EQ(io.At(victim->startSector), 42);
    EXPECT_EQ(control.memMgr.ClaimAt(nullptr, 40, 4, true), kErrSuccess);
}

TEST_F(RelocationTest, NoFreeRunMovesNothing) {
    QuarnellNodeFile* file = AddImageFile(control.root, "f", 20, kSector);
    // Every free sector is taken.
    while (const SectorRun* hole = control.memMgr.FirstFreeRun())
        ASSERT_EQ(control.memMgr.ClaimAt(nullptr, hole->start, hole->length, true), 0);
    ASSERT_EQ(control.memMgr.FreeSectors(), 0u);

    // Space is sought before data is written, so the failure shows up with no write made and the
    // old claim intact.
    EXPECT_EQ(RelocateFilesFromRange(&control, &io, 20, 1), kErrNoImageSpace);
    EXPECT_EQ(file->startSector, 20u);
    EXPECT_EQ(io.writes, 0);
    EXPECT_EQ(control.memMgr.FreeSectors(), 0u);
}

TEST_F(RelocationTest, FailedCopyKeepsTheNodeWhereItWas) {
    QuarnellNodeFile* first = AddImageFile(control.root, "first", 18, kSector);
    QuarnellNodeFile* second = AddImageFile(control.root, "second", 19, kSector);
    const uint32_t freeBefore = control.memMgr.FreeSectors();
    // Each file is one sector and is copied with one write, so write 1 moves first, and write 2,
    // for second, fails.
    io.failWrite = 2;

    EXPECT_EQ(RelocateFilesFromRange(&control, &io, 18, 2), kErrFailed);
    EXPECT_NE(first->startSector, 18u);  // moved before the failure
    EXPECT_EQ(io.At(first->startSector), 18);
    EXPECT_EQ(second->startSector, 19u);  // its copy failed: still the old place
    EXPECT_EQ(second->dataRun->start, 19u);
    // Equal because first swapped one sector for another and the run claimed for second's copy was
    // given back.
    EXPECT_EQ(control.memMgr.FreeSectors(), freeBefore);
    EXPECT_NE(control.memMgr.ClaimAt(nullptr, 18, 2, true), kErrSuccess);

    io.failReads = true;
    io.failWrite = 0;
    EXPECT_EQ(RelocateFilesFromRange(&control, &io, 19, 1), kErrReadImageFile);
    EXPECT_EQ(second->startSector, 19u);
    EXPECT_EQ(control.memMgr.FreeSectors(), freeBefore);
}

TEST_F(RelocationTest, SharedRunsAndExtendedAttributes) {
    QuarnellNodeFile* a = AddImageFile(control.root, "a", 18, kSector);
    auto* b = new QuarnellNodeFile(&control, control.root, "b");  // a second name for the same data
    b->flags = 0;
    b->size = kSector;
    b->startSector = 18;
    // Not exclusive: b gets the run that a holds, and sector 18 becomes free only when both have
    // let go of it.
    ASSERT_EQ(control.memMgr.ClaimAt(&b->dataRun, 18, 1, false), 0);
    ASSERT_EQ(b->dataRun, a->dataRun);
    ASSERT_EQ(control.root->AddChild(b), kErrSuccess);
    // A file whose record says one extended-attribute sector comes first.
    QuarnellNodeFile* x = AddImageFile(control.root, "x", 50, 2 * kSector);
    // x claimed sectors 50-51; with the size cut to one sector, 50 is the attribute record and 51
    // the data.
    x->size = kSector;
    x->isoRecord.MutableData(control.isoRecords)[1] = 1;

    ASSERT_EQ(RelocateFilesFromRange(&control, &io, 18, 1), kErrSuccess);
    EXPECT_NE(a->startSector, 18u);
    EXPECT_NE(b->startSector, 18u);
    EXPECT_EQ(io.At(a->startSector), 18);
    EXPECT_EQ(io.At(b->startSector), 18);
    EXPECT_EQ(control.memMgr.ClaimAt(nullptr, 18, 1, true), kErrSuccess);

    ASSERT_EQ(RelocateFilesFromRange(&control, &io, 50, 1), kErrSuccess);
    EXPECT_EQ(io.At(x->startSector), 51);  // the data, not the attribute record
    // The copy has no attribute sector, so the count in the record has to go to 0, or a reader
    // would skip past the first sector of data.
    EXPECT_EQ(x->isoRecord[1], 0);
}

// A UDF file is read through its entry; one whose entry cannot be read
// (there is no UDF volume here) keeps its place, and the failure is told.
TEST_F(RelocationTest, UdfFileWhoseEntryCannotBeReadStaysPut) {
    QuarnellNodeFile* udf = AddImageFile(control.root, "udf", 256, kSector);
    udf->EditExtras().udfRecord = _bufferPtr<char>(16);
    EXPECT_NE(RelocateFilesFromRange(&control, &io, 256, 1), kErrSuccess);
    EXPECT_EQ(udf->startSector, 256u);
    EXPECT_GT(udf->Extras().udfRecord.Capacity(), 0);
    EXPECT_NE(control.memMgr.ClaimAt(nullptr, 256, 1, true), kErrSuccess);
}

TEST_F(RelocationTest, DirectoriesInTheRangeAreGivenBack) {
    QuarnellNodeTree* near = nullptr;
    QuarnellNodeTree* far = nullptr;
    ASSERT_EQ(control.root->AddNewFolder(&near, "near"), kErrSuccess);
    ASSERT_EQ(near->AddNewFolder(&far, "far"), kErrSuccess);
    for (QuarnellNodeTree* dir : {control.root, near, far}) {
        // The folders may already hold runs; giving them back lets the test choose the places
        // itself. root ends up with none, which the release below has to cope with.
        if (dir->dataRun) control.memMgr.Release(dir->dataRun);
        dir->dataRun = nullptr;
    }
    ASSERT_EQ(control.memMgr.ClaimAt(&near->dataRun, 18, 1, true), 0);
    ASSERT_EQ(control.memMgr.ClaimAt(&far->dataRun, 60, 2, true), 0);

    EXPECT_EQ(ReleaseDirectoriesInRange(control.root, 18, 1), 1);
    EXPECT_EQ(near->dataRun, nullptr);
    EXPECT_NE(far->dataRun, nullptr);
    EXPECT_EQ(control.memMgr.ClaimAt(nullptr, 18, 1, true), kErrSuccess);
    // 61-65 touches just the second sector of far (60-61), yet its whole run goes back. near has
    // no run by now but is still walked through to reach far.
    EXPECT_EQ(ReleaseDirectoriesInRange(control.root, 61, 5), 1);
    EXPECT_EQ(far->dataRun, nullptr);
}

}  // namespace
