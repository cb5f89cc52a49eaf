// The stream buffer against a plain block-array model, plus the failure,
// spill-file and clean-up cases the model does not reach.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include "optical/cd_mem_mgr.h"
#include "tests/support/fixtures.h"

namespace {

// Both the buffer and the model use this block size, so byte positions turn into block numbers by
// dividing by 2048.
constexpr uint32_t kBlock = 2048;

// Each byte follows from the offset within the run and the context alone, so the expected bytes of
// a window can be computed again without the buffer. With context 9, offset 0 gives (0 + 9) >> 3 =
// 1 and offset 1 gives (31 + 9) >> 3 = 5.
int PatternSource(_CD_RUN*, uintptr_t context, void* destination, uint64_t offset, uint32_t count) {
    auto* out = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(((offset + i) * 31 + context) >> 3);
    return 0;
}

// Returns nonzero, which the buffer has to take as a failed read, and leaves the destination
// untouched.
int FailingSource(_CD_RUN*, uintptr_t, void*, uint64_t, uint32_t) { return 1; }

// One claimable run of the model: where it lies, its claims, and the bytes
// its source gives (zeros past them).
struct ModelRun {
    uint32_t first = 0, count = 0;
    // Starts at 1 in Claim, grows when a loose AllocAt lands on the run and drops on Release. The
    // blocks become free when it reaches 0.
    int references = 0;
    // Chooses the source Bytes uses: PatternSource with context when true, the stored bytes
    // otherwise.
    bool callback = false;
    uintptr_t context = 0;
    std::vector<uint8_t> bytes;
};

// The reference the buffer is checked against. The owner of each block is the main state, and free
// stretches, image size and record count are worked out from it on demand, so the model has no
// merging or splitting of its own to get wrong.
class Model {
public:
    // owner_ is indexed by absolute block number. The entries below firstBlock exist but stay 0,
    // and the scans stop short of them by using first_ as their limit.
    Model(uint32_t firstBlock, uint32_t endBlock) : first_(firstBlock), owner_(endBlock, 0) {}

    // Free stretches in address order, as (first, count).
    std::vector<std::pair<uint32_t, uint32_t>> FreeStretches() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        // The body moves b itself: one step past a used block, or straight to the end of a free
        // stretch.
        for (uint32_t b = first_; b < owner_.size();) {
            if (owner_[b]) { ++b; continue; }
            uint32_t e = b;
            while (e < owner_.size() && !owner_[e]) ++e;
            out.push_back({b, e - b});
            b = e;
        }
        return out;
    }
    // A total over all stretches, so a request can pass this count and still fit nowhere. BestFit
    // then answers -1.
    uint32_t FreeCount() const {
        uint32_t n = 0;
        for (auto& [b, c] : FreeStretches()) n += c;
        return n;
    }
    // Best fit: an exact stretch at once; else the first larger one, replaced
    // by a later tighter one unless that one is the trailing stretch.
    int BestFit(uint32_t count) const {
        int best = -1;
        uint32_t bestCount = 0;
        for (auto& [b, c] : FreeStretches()) {
            if (c == count) return int(b);
            if (c < count) continue;
            // For 5 blocks and stretches of 10, 7 and a trailing 6, the 10 is taken first, the 7
            // replaces it, and the 6 is passed over because it ends at owner_.size(). A trailing
            // stretch wins when it fits exactly or when nothing before it was large enough.
            if (best < 0 || (c < bestCount && b + c < owner_.size())) best = int(b), bestCount = c;
        }
        return best;
    }
    // The caller must have found the range free, as the owners are overwritten without a check.
    // Ids start at 1 because 0 marks a free block.
    int Claim(uint32_t first, uint32_t count) {
        int id = ++lastId_;
        for (uint32_t b = first; b < first + count; ++b) owner_[b] = id;
        ModelRun run;
        run.first = first;
        run.count = count;
        run.references = 1;
        runs_[id] = run;
        return id;
    }
    // run refers into runs_, so its blocks are cleared before the erase ends its life. Free
    // neighbours need no merging here, since FreeStretches scans the blocks afresh.
    void Free(int id) {
        ModelRun& run = runs_[id];
        for (uint32_t b = run.first; b < run.first + run.count; ++b) owner_[b] = 0;
        runs_.erase(id);
    }
    // A block past the end answers 0, the same as a free one, so callers have to check the range
    // separately.
    int OwnerOf(uint32_t block) const { return block < owner_.size() ? owner_[block] : 0; }
    ModelRun& Run(int id) { return runs_.at(id); }
    // The size counts from block 0, not from first_: with block 37 alone in use it is 38 * 2048 =
    // 77824 bytes. With nothing in use it is 0.
    uint64_t ImageSize() const {
        for (uint32_t b = owner_.size(); b > first_; --b)
            if (owner_[b - 1]) return uint64_t(b) * kBlock;
        return 0;
    }
    // The buffer should hold one record per claimed run and one per free stretch. Two adjacent
    // free records left unmerged would make its RunCount larger than this.
    size_t RecordCount() const { return FreeStretches().size() + runs_.size(); }
    // The image's bytes [position, position + n), block by block.
    std::vector<uint8_t> Bytes(uint64_t position, size_t n) const {
        // Starting from zeros covers free blocks, runs without a source and the part of a run past
        // its bytes.
        std::vector<uint8_t> out(n, 0);
        for (size_t done = 0; done < n;) {
            uint64_t at = position + done;
            // A piece ends at the block boundary, so it has a single owner. From position 3000 the
            // first piece is 2048 - 952 = 1096 bytes.
            size_t piece = std::min<size_t>(n - done, kBlock - at % kBlock);
            int id = OwnerOf(static_cast<uint32_t>(at / kBlock));
            if (id) {
                const ModelRun& run = runs_.at(id);
                uint64_t offset = at - uint64_t(run.first) * kBlock;
                if (run.callback) {
                    PatternSource(nullptr, run.context, out.data() + done, offset, piece);
                } else {
                    for (size_t i = 0; i < piece && offset + i < run.bytes.size(); ++i) out[done + i] = run.bytes[offset + i];
                }
            }
            done += piece;
        }
        return out;
    }

private:
    uint32_t first_;
    std::vector<int> owner_;
    std::map<int, ModelRun> runs_;
    int lastId_ = 0;
};

// Takes the generator by reference so that the caller's sequence moves on, and two calls do not
// give the same bytes.
std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t n) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(random());
    return out;
}

// Runs 1500 random operations on the buffer and the model side by side. Each operation compares
// its own result, and the totals at the loop's end are compared after every step, including steps
// whose claim was refused.
TEST(CDMemMgr, AgreesWithABlockArrayModel) {
    testsupport::ScratchDir dir;
    // A first block of 37 separates block numbers, which count from 0, from positions within the
    // managed range.
    for (uint32_t firstBlock : {0u, 37u}) {
        SCOPED_TRACE(firstBlock);
        const uint32_t endBlock = firstBlock + 300;
        CorvinCDMemMgr buffer(kBlock, dir.path().c_str(), firstBlock, endBlock);
        Model model(firstBlock, endBlock);
        struct Claim { _CD_RUN* run; int id; };
        // Holds one entry per claim, not per run. A shared run therefore appears once for each
        // reference, and releasing the entries one by one brings its count down to 0.
        std::vector<Claim> claims;
        // The seed is fixed, so a failing step number can be reached again by running the test
        // once more.
        std::mt19937 random(1234 + firstBlock);
        int files = 0;
        for (int step = 0; step < 1500; ++step) {
            // The ten values weight the operations: two allocate, one claims at a place, one
            // releases, three bind a source, one patches and two read. With no claims yet, the
            // values 3 to 7 fall through to the read.
            const int op = random() % 10;
            if (op <= 1) {  // Allocate
                uint32_t n = random() % 6 == 0 ? 0 : 1 + random() % 30;
                _CD_RUN* run = nullptr;
                uint32_t first = 0;
                // Three refusals meet in -1: a count of 0, more blocks than are free in total, and
                // enough free blocks with no single stretch that holds them.
                int expect = n == 0 || n > model.FreeCount() ? -1 : model.BestFit(n);
                uint8_t result = buffer.Allocate(&run, &first, n);
                ASSERT_EQ(result, expect < 0 ? kCDMemNoRoom : kCDMemOk) << "step " << step;
                if (expect >= 0) {
                    ASSERT_EQ(first, uint32_t(expect)) << "best fit chose another run at step " << step;
                    claims.push_back({run, model.Claim(first, n)});
                }
            } else if (op == 2) {  // AllocAt
                // The start runs from 0 to endBlock + 4, so it also falls below the first block
                // and past the end.
                uint32_t start = random() % (endBlock + 5);
                uint32_t n = 1 + random() % 20;
                bool exact = random() % 2;
                _CD_RUN* run = nullptr;
                uint8_t result = buffer.AllocAt(&run, start, n, exact);
                int owner = model.OwnerOf(start);
                // The range is tested before the owner is used, because OwnerOf answers 0 outside
                // it. Asking for more blocks than are free in total is refused as well, even when
                // the start lies in a used run that could be shared.
                if (start < firstBlock || start >= endBlock || n > model.FreeCount()) {
                    ASSERT_EQ(result, kCDMemNoRoom);
                } else if (owner) {
                    // On a used block an exact claim is refused, while a loose one shares the run
                    // that covers the block, whatever count was asked for.
                    ASSERT_EQ(result, exact ? kCDMemNoRoom : kCDMemOk);
                    if (!exact) {
                        ASSERT_EQ(run->firstBlock, model.Run(owner).first);
                        // The increment is part of the check: it records the new claim in the
                        // model and gives the count the buffer must show.
                        ASSERT_EQ(run->references, ++model.Run(owner).references);
                        claims.push_back({run, owner});
                    }
                } else {
                    uint32_t end = start;
                    while (end < endBlock && !model.OwnerOf(end)) ++end;
                    // The claim would run into a used block or the end. Exact claims are refused
                    // then, and loose ones get the blocks up to that point.
                    if (start + n > end && exact) {
                        ASSERT_EQ(result, kCDMemNoRoom);
                    } else {
                        ASSERT_EQ(result, kCDMemOk);
                        n = std::min(n, end - start);
                        ASSERT_EQ(run->firstBlock, start);
                        ASSERT_EQ(run->blockCount, n);
                        claims.push_back({run, model.Claim(start, n)});
                    }
                }
            } else if (op == 3 && !claims.empty()) {  // Release
                size_t pick = random() % claims.size();
                Claim claim = claims[pick];
                // The claim was copied out first, since the erase moves later entries into its
                // place.
                claims.erase(claims.begin() + pick);
                ModelRun& run = model.Run(claim.id);
                uint8_t result = buffer.Release(claim.run);
                if (--run.references > 0) {
                    ASSERT_EQ(result, kCDMemStillShared);
                    // The record is looked at only in this branch, where another claim still holds
                    // the run.
                    ASSERT_TRUE(claim.run->used);
                } else {
                    ASSERT_EQ(result, kCDMemOk);
                    model.Free(claim.id);
                }
                ASSERT_EQ(buffer.RunCount(), model.RecordCount()) << "free neighbours not merged at step " << step;
            } else if (op <= 6 && !claims.empty()) {  // bind a source
                // The source belongs to the run, so rebinding through one claim changes what the
                // other claims on that run read.
                Claim claim = claims[random() % claims.size()];
                ModelRun& run = model.Run(claim.id);
                const uint64_t runBytes = uint64_t(run.count) * kBlock;
                // The model drops its old source before the switch. The kRunSourceNone case adds
                // nothing, so its run reads as zeros.
                run.callback = false;
                run.bytes.clear();
                switch (random() % 5) {
                case 0:
                    ASSERT_EQ(buffer.SetRunSource(claim.run, kRunSourceNone, nullptr, 0), 0);
                    break;
                case 1: {  // host file, often shorter than the run
                    // The length may be anything from 0 to the full run, both included, so an
                    // empty file is bound too.
                    run.bytes = RandomBytes(random, random() % (runBytes + 1));
                    // Each binding gets a new file name. Writing over a file that another run is
                    // bound to would change that run's bytes behind the model's back.
                    auto path = dir / ("f" + std::to_string(++files));
                    testsupport::WriteFileBytes(path, run.bytes);
                    ASSERT_EQ(buffer.SetRunSource(claim.run, kRunSourceHostFile, path.c_str(), 0), 0);
                    break;
                }
                case 2: {  // owned memory block
                    run.bytes = RandomBytes(random, 1 + random() % runBytes);
                    auto* block = new uint8_t[run.bytes.size()];
                    std::memcpy(block, run.bytes.data(), run.bytes.size());
                    // The block is handed to the buffer, and the test does not delete it. The run
                    // then refers to the same pointer.
                    buffer.AddOwnedBlock(block);
                    ASSERT_EQ(buffer.SetRunSource(claim.run, kRunSourceMemory, block, run.bytes.size()), 0);
                    break;
                }
                case 3:
                    run.callback = true;
                    run.context = random() % 251;
                    ASSERT_EQ(buffer.SetRunSource(claim.run, PatternSource, run.context), 0);
                    break;
                case 4:
                    run.bytes = RandomBytes(random, 1 + random() % std::min<uint64_t>(runBytes, 9000));
                    ASSERT_EQ(buffer.SetRunSource(claim.run, kRunSourceSpill, run.bytes.data(), run.bytes.size()), 0);
                    break;
                }
            } else if (op == 7 && !claims.empty()) {  // patch memory or spilled data
                Claim claim = claims[random() % claims.size()];
                ModelRun& run = model.Run(claim.id);
                std::vector<uint8_t> patch = RandomBytes(random, 1 + random() % 300);
                // Offsets reach up to 49 bytes past the data, so refusals occur as well: with 100
                // bytes, 100 to 149 must fail.
                uint64_t offset = run.bytes.empty() ? 0 : random() % (run.bytes.size() + 50);
                int result = buffer.PatchRunData(claim.run, offset, patch.data(), patch.size());
                // The patch length is no condition. With 100 bytes of data, a patch of 300 at
                // offset 90 succeeds and changes the last 10 bytes; the rest is dropped.
                bool patchable = (claim.run->sourceKind == kRunSourceMemory || claim.run->sourceKind == kRunSourceSpill) &&
                                 offset < run.bytes.size();
                ASSERT_EQ(result, patchable ? 0 : 1);
                if (patchable)
                    for (size_t i = 0; i < patch.size() && offset + i < run.bytes.size(); ++i) run.bytes[offset + i] = patch[i];
            } else {  // Seek and read
                // Origin 2 seeks from the end, so Tell then gives the image size. Origin 0 below
                // seeks from the start.
                ASSERT_EQ(buffer.Seek(0, 0, 2), 0);
                ASSERT_EQ(buffer.Tell(), model.ImageSize());
                uint64_t imageSize = model.ImageSize();
                uint64_t position = imageSize ? random() % (imageSize + 3000) : 0;
                buffer.Seek(SeekLow(position), SeekHigh(position), 0);
                // A seek beyond the end is held at the end of the image.
                position = std::min(position, imageSize);
                ASSERT_EQ(buffer.Tell(), position);
                // Up to 70000 bytes is more than 34 blocks, longer than the largest run Allocate
                // is asked for here, so long reads cross from run to run.
                std::vector<uint8_t> got(1 + random() % 70000);
                uint32_t n = buffer.Read(got.data(), got.size());
                // A read that starts below the first block gives no bytes at all, rather than
                // zeros up to that block. One that starts at the image's end gives 0 by the
                // subtraction.
                uint64_t expect = position < uint64_t(firstBlock) * kBlock ? 0
                                                                          : std::min<uint64_t>(got.size(), imageSize - position);
                ASSERT_EQ(n, expect) << "step " << step;
                got.resize(n);
                ASSERT_TRUE(got == model.Bytes(position, n)) << "bytes from " << position << " differ at step " << step;
                ASSERT_EQ(buffer.Tell(), position + n);
            }
            uint32_t usedEnd = 0;
            buffer.GetUsedEnd(&usedEnd);
            ASSERT_EQ(uint64_t(usedEnd) * kBlock, model.ImageSize());
            ASSERT_EQ(buffer.UsedBlocks() + buffer.FreeBlocks(), endBlock - firstBlock);
        }
    }
}

// The length a host file had when it was bound has to be there when it is read. A shorter or
// missing file fails the read, while a longer one does not.
TEST(CDMemMgr, HostFileChangedAfterBindingFailsTheRead) {
    testsupport::ScratchDir dir;
    auto path = dir / "data";
    std::vector<uint8_t> bytes(5000, 0x5A);
    struct Case {
        const char* name;
        int change;  // 0 removed, 1 cut, 2 grown
        bool fails;
    };
    for (Case c : {Case{"removed", 0, true}, Case{"cut", 1, true}, Case{"grown", 2, false}}) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, because the case before it removed or resized the file.
        testsupport::WriteFileBytes(path, bytes);
        CorvinCDMemMgr buffer(kBlock, dir.path().c_str(), 0, 100);
        _CD_RUN* run = nullptr;
        uint32_t first = 0;
        ASSERT_EQ(buffer.Allocate(&run, &first, 3), kCDMemOk);
        ASSERT_EQ(buffer.SetRunSource(run, kRunSourceHostFile, path.c_str(), 0), 0);
        if (c.change == 0) std::filesystem::remove(path);
        if (c.change == 1) std::filesystem::resize_file(path, 3000);
        if (c.change == 2) std::filesystem::resize_file(path, 9000);
        // The filler 0xEE differs from both the file's 0x5A and the zero padding, so bytes the
        // read left alone would show.
        std::vector<uint8_t> got(3 * kBlock, 0xEE);
        uint32_t n = buffer.Read(got.data(), got.size());
        if (c.fails) {
            EXPECT_EQ(n, 0u);  // never zeros in place of the file's bytes
        } else {
            ASSERT_EQ(n, got.size());
            EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 5000, [](uint8_t b) { return b == 0x5A; }));
            // Three blocks are 6144 bytes, so 1144 bytes follow the file's original 5000.
            EXPECT_TRUE(std::all_of(got.begin() + 5000, got.end(), [](uint8_t b) { return b == 0; }));
        }
    }
    CorvinCDMemMgr buffer(kBlock, dir.path().c_str(), 0, 100);
    _CD_RUN* run = nullptr;
    ASSERT_EQ(buffer.Allocate(&run, nullptr, 1), kCDMemOk);
    // A file that is missing at binding time is refused there, without waiting for a read.
    EXPECT_EQ(buffer.SetRunSource(run, kRunSourceHostFile, (dir / "missing").c_str(), 0), 1);
}

// The buffer manages blocks 10 to 99, which makes 90 blocks in all; a request for 91 is one too
// many.
TEST(CDMemMgr, ClaimRefusalsAndSharing) {
    CorvinCDMemMgr buffer(kBlock, "", 10, 100);
    _CD_RUN* run = nullptr;
    uint8_t byte;
    EXPECT_EQ(buffer.Read(&byte, 1), 0u);  // a new buffer is empty
    EXPECT_EQ(buffer.Allocate(&run, nullptr, 0), kCDMemNoRoom);
    EXPECT_EQ(buffer.Allocate(&run, nullptr, 91), kCDMemNoRoom);
    EXPECT_EQ(buffer.AllocAt(&run, 9, 1, false), kCDMemNoRoom);  // below the first block
    // The refused claims have split nothing: the whole range is still one free record.
    EXPECT_EQ(buffer.RunCount(), 1u);
    ASSERT_EQ(buffer.AllocAt(&run, 50, 10, true), kCDMemOk);
    EXPECT_EQ(buffer.AllocAt(&run, 45, 10, true), kCDMemNoRoom);  // runs into the used run
    _CD_RUN* cut = nullptr;
    ASSERT_EQ(buffer.AllocAt(&cut, 45, 10, false), kCDMemOk);
    // Blocks 45 to 49 are free before the run at 50, so 5 of the 10 blocks are given.
    EXPECT_EQ(cut->blockCount, 5u);
    _CD_RUN* shared = nullptr;
    // Block 55 lies inside the run of blocks 50 to 59, so the same record comes back with a second
    // reference.
    ASSERT_EQ(buffer.AllocAt(&shared, 55, 1, false), kCDMemOk);
    EXPECT_EQ(shared, run);
    EXPECT_EQ(run->references, 2);
    EXPECT_EQ(buffer.Release(run), kCDMemStillShared);
    EXPECT_EQ(buffer.Tell(), 0u);
    buffer.Seek(0, 0, 2);
    EXPECT_EQ(buffer.Tell(), 60u * kBlock);
    EXPECT_EQ(buffer.Release(run), kCDMemOk);
    buffer.Seek(0, 0, 2);
    EXPECT_EQ(buffer.Tell(), 50u * kBlock);  // shrinks to the previous used run's end
    // Both claims are gone by now, so another release is refused instead of taking the count below
    // zero.
    EXPECT_EQ(buffer.Release(run), kCDMemBadRun);
    // A failing callback stops the read at its run.
    _CD_RUN* tail = nullptr;
    ASSERT_EQ(buffer.AllocAt(&tail, 50, 2, true), kCDMemOk);
    ASSERT_EQ(buffer.SetRunSource(tail, FailingSource, 0), 0);
    std::vector<uint8_t> got(10 * kBlock);
    buffer.Seek(48 * kBlock, 0, 0);
    // Blocks 48 and 49 belong to a run without a source and are delivered as zeros. The image ends
    // at block 52, so it is the callback at block 50 that limits the read to two blocks.
    EXPECT_EQ(buffer.Read(got.data(), got.size()), 2u * kBlock);
}

TEST(CDMemMgr, SpillRecordsAndCallbackOffsetsPast4GiB) {
    testsupport::ScratchDir dir;
    CorvinCDMemMgr buffer(kBlock, dir.path().c_str(), 0, CorvinCDMemMgr::kDefaultEndBlock);
    _CD_RUN* a = nullptr;
    _CD_RUN* b = nullptr;
    ASSERT_EQ(buffer.Allocate(&a, nullptr, 1), kCDMemOk);
    ASSERT_EQ(buffer.Allocate(&b, nullptr, 1), kCDMemOk);
    const std::string one = "first record", two = "second";
    // The refused call must also leave nothing in the spill file, whose expected contents below
    // begin with the first good record.
    EXPECT_EQ(buffer.SetRunSource(a, kRunSourceSpill, one.data(), 0), 1);  // length 0
    ASSERT_EQ(buffer.SetRunSource(a, kRunSourceSpill, one.data(), one.size()), 0);
    ASSERT_EQ(buffer.SetRunSource(b, kRunSourceSpill, two.data(), two.size()), 0);
    const std::string folder = buffer.SpillFolder();
    ASSERT_EQ(std::filesystem::path(folder).parent_path(), dir.path());
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The file is read while the buffer is still in use, so both records must already have reached
    // it.
    auto spill = testsupport::ReadFileBytes(std::filesystem::path(folder) / CorvinCDMemMgr::kSpillFileName);
    // A record is its length in four bytes, lowest byte first, followed by the data without
    // padding: 4 + 12 + 4 + 6 = 26 bytes here.
    std::vector<uint8_t> expect = {12, 0, 0, 0};
    expect.insert(expect.end(), one.begin(), one.end());
    expect.insert(expect.end(), {6, 0, 0, 0});
    expect.insert(expect.end(), two.begin(), two.end());
    EXPECT_EQ(spill, expect);

    // A callback run of 6 GiB at 8 GiB: offsets inside it pass 32 bits and
    // reach the callback whole.
    _CD_RUN* far = nullptr;
    ASSERT_EQ(buffer.AllocAt(&far, 4u << 20, 3u << 20, true), kCDMemOk);
    ASSERT_EQ(buffer.SetRunSource(far, PatternSource, 9), 0);
    // The widening to 64 bits comes before the shifts, as 5 << 30 does not fit an int. Within the
    // run the offset is 5368709243, which is past 4 GiB.
    const uint64_t position = (uint64_t(4) << 20) * kBlock + (uint64_t(5) << 30) + 123;
    ASSERT_EQ(buffer.Seek(SeekLow(position), SeekHigh(position), 0), 0);
    std::vector<uint8_t> got(5000), want(5000);
    ASSERT_EQ(buffer.Read(got.data(), got.size()), got.size());
    PatternSource(nullptr, 9, want.data(), (uint64_t(5) << 30) + 123, want.size());
    EXPECT_EQ(got, want);

    // Deleting the buffer takes the spill folder with it.
    buffer.Clear();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// Clean-up must remove the links themselves and not follow them. Following the directory link
// would reach the file in the outside folder.
TEST(CDMemMgr, ClearLeavesLinksPlantedInItsFoldersAlone) {
    testsupport::ScratchDir dir;
    auto outside = dir / "outside";
    std::filesystem::create_directories(outside);
    testsupport::WriteTextFile(outside / "keep", "keep me");
    // Declared outside the inner scope, because the paths are checked after the buffer's
    // destructor has run at its end.
    std::string spillFolder, workFolder = (dir / "work").string();
    {
        CorvinCDMemMgr buffer(kBlock, dir.path().c_str(), 0, 100);
        _CD_RUN* run = nullptr;
        ASSERT_EQ(buffer.Allocate(&run, nullptr, 1), kCDMemOk);
        ASSERT_EQ(buffer.SetRunSource(run, kRunSourceSpill, "x", 1), 0);
        spillFolder = buffer.SpillFolder();
        std::filesystem::create_directories(workFolder);
        // Setting this member puts the folder under the buffer's clean-up, although the test
        // created it.
        buffer.workFolder = workFolder;
        std::filesystem::create_directory_symlink(outside, std::filesystem::path(spillFolder) / "link");
        std::filesystem::create_directory_symlink(outside, std::filesystem::path(workFolder) / "link");
        std::filesystem::create_symlink(outside / "keep", std::filesystem::path(workFolder) / "file-link");
    }
    EXPECT_FALSE(std::filesystem::exists(spillFolder));
    EXPECT_FALSE(std::filesystem::exists(workFolder));
    EXPECT_EQ(testsupport::ReadFileBytes(outside / "keep").size(), 7u);
}

}  // namespace
