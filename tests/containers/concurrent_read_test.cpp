// Positional reads from four threads at once give what one sequential read
// of the same image gives, on every kind of image file, and leave the
// position that Seek and Read share where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "containers/bin_file.h"
#include "containers/ccd_file.h"
#include "containers/cif_file.h"
#include "containers/cue_file.h"
#include "containers/daa_file.h"
#include "containers/dmg_file.h"
#include "containers/iso_file.h"
#include "containers/mds_file.h"
#include "containers/nrg_file.h"
#include "containers/uif_file.h"
#include "containers/uif_writer.h"
#include "tests/containers/daa_fixtures.h"
#include "tests/containers/dmg_fixtures.h"
#include "tests/containers/image_fixtures.h"
#include "tests/containers/uif_fixtures.h"
#include "tests/support/cd_images.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;
using testsupport::WriteTextFile;

namespace {

constexpr int kThreads = 4;
constexpr int kRandomReadsPerThread = 150;
constexpr uint32_t kChunk = 48 * 1024 + 512;  // not a whole number of sectors

struct Kind {
    const char* name;
    std::function<CorvinFile*()> make;
    fs::path path;
};

// Every thread reads every fourth chunk of the image into one shared copy,
// then reads at random offsets and lengths (unaligned, across sector and
// block borders, past the end) and checks each against the sequential read.
// Answers the mismatching random reads; `copy` receives the chunked reads.
int ReadInParallel(CorvinFile& file, const std::vector<uint8_t>& expected, std::vector<uint8_t>& copy) {
    copy.assign(expected.size(), 0xEE);
    std::atomic<int> wrong{0};
    auto reader = [&](int index) {
        for (uint64_t at = uint64_t{kChunk} * index; at < expected.size(); at += uint64_t{kChunk} * kThreads) {
            const auto want = static_cast<uint32_t>(std::min<uint64_t>(kChunk, expected.size() - at));
            if (file.ReadAt(at, copy.data() + at, want) != want) ++wrong;
        }
        std::mt19937_64 random(static_cast<uint64_t>(index) + 1);
        std::vector<uint8_t> buffer(3 * 2048 + 17);
        for (int i = 0; i < kRandomReadsPerThread; ++i) {
            const uint64_t at = random() % (expected.size() + 4096);
            const auto length = static_cast<uint32_t>(1 + random() % buffer.size());
            const uint64_t left = at < expected.size() ? expected.size() - at : 0;
            const auto want = static_cast<uint32_t>(std::min<uint64_t>(length, left));
            const uint32_t got = file.ReadAt(at, buffer.data(), length);
            if (got != want || !std::equal(buffer.begin(), buffer.begin() + want, expected.begin() + at)) ++wrong;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(reader, i);
    for (auto& thread : threads) thread.join();
    return wrong;
}

// Fixtures around one xorriso image: the ISO itself, raw CD framings of it
// behind each track descriptor, and the compressed containers made from it.
std::vector<Kind> MakeKinds(const ScratchDir& dir, const fs::path& isoPath, const std::vector<uint8_t>& iso) {
    const auto sectors = static_cast<uint32_t>(iso.size() / 2048);
    const auto raw = cdimages::Frame(iso, 1);
    const std::vector<cdimages::Track> tracks = {{1, true, 1, 0, sectors, 0}};

    WriteFileBytes(dir / "image.bin", raw);
    WriteTextFile(dir / "image.cue", "FILE \"image.bin\" BINARY\r\nTRACK 01 MODE1/2352\r\nINDEX 01 00:00:00\r\n");
    WriteFileBytes(dir / "image.img", raw);
    WriteTextFile(dir / "image.ccd", cdimages::CcdText(tracks));
    WriteFileBytes(dir / "image.mdf", raw);
    WriteFileBytes(dir / "image.mds", cdimages::MdsBytes(tracks, {2352}, {0}, "*.mdf", false));
    std::vector<uint8_t> nrg(150 * 2048, 0);
    nrg.insert(nrg.end(), iso.begin(), iso.end());
    const std::vector<cdimages::Track> nrgTracks = {{1, true, 1, 0, sectors, 150}};
    const auto chunks = cdimages::NrgChunks(nrgTracks, {2048}, {150 * 2048}, {0x00}, nrg.size());
    nrg.insert(nrg.end(), chunks.begin(), chunks.end());
    WriteFileBytes(dir / "image.nrg", nrg);
    // The CIF reader finds its stride from the descriptors: a raw framing.
    WriteFileBytes(dir / "image.cif", raw);

    UIFSaveOptions options = uiftest::Options();
    EXPECT_EQ(uiftest::Write(iso, dir / "image.uif", options), 1) << options.result;
    daatest::DaaOptions daaOptions;
    daaOptions.format = 0x100;
    daaOptions.blockSize = 65536;
    const auto archive = daatest::BuildDaa(iso, daaOptions, dir.path());
    EXPECT_FALSE(archive.header.empty());
    daatest::WriteDaa(archive, daaOptions, dir / "image.daa");
    constexpr uint32_t kZlibChunk = 0x80000005, kStoredChunk = 1, kBzip2Chunk = 0x80000006;
    WriteFileBytes(dir / "image.dmg",
                   dmgtest::WriteDmg(dmgtest::SplitIntoChunks(iso, 64, {kZlibChunk, kStoredChunk, kBzip2Chunk}),
                                     true, true));

    return {
        {"ISO", [] { return new QuarnellFile(); }, isoPath},
        {"BIN", [] { return new CorvinBINFile(); }, dir / "image.bin"},
        {"BIN/CUE", [] { return new CorvinCUEFile(); }, dir / "image.cue"},
        {"CCD", [] { return new CorvinCCDImageFile(); }, dir / "image.ccd"},
        {"MDS", [] { return new CorvinMDSImageFile(); }, dir / "image.mds"},
        {"NRG", [] { return new CorvinNRGImageFile(); }, dir / "image.nrg"},
        {"CIF", [] { return new CorvinCIFFile(); }, dir / "image.cif"},
        {"UIF", [] { return new CorvinUIFFile(); }, dir / "image.uif"},
        {"DAA", [] { return new CorvinDAAFile(); }, dir / "image.daa"},
        {"DMG", [] { return new CorvinUDIFFile(); }, dir / "image.dmg"},
    };
}

}  // namespace

TEST(ConcurrentReads, FourThreadsReadWhatOneSequentialReadGives) {
    ScratchDir dir;
    const fs::path isoPath = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(isoPath.empty());
    const auto iso = testsupport::ReadFileBytes(isoPath);
    for (const Kind& kind : MakeKinds(dir, isoPath, iso)) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<CorvinFile> file(kind.make());
        ASSERT_TRUE(file->Open(kind.path.c_str(), "rb"));
        const auto expected = imagetest::ReadAll(*file, 7000);
        ASSERT_GE(expected.size(), iso.size() - 32768);
        // The sequential reader stands mid-image while the threads read.
        const int64_t middle = static_cast<int64_t>(expected.size() / 2 + 5);
        ASSERT_EQ(imagetest::SeekTo(*file, middle), 0);

        std::vector<uint8_t> copy;
        EXPECT_EQ(ReadInParallel(*file, expected, copy), 0);
        EXPECT_TRUE(copy == expected);

        EXPECT_EQ(file->Tell(), static_cast<uint64_t>(middle));
        std::vector<uint8_t> next(4096);
        ASSERT_EQ(file->Read(next.data(), 4096), 4096u);
        EXPECT_TRUE(std::equal(next.begin(), next.end(), expected.begin() + middle));
    }
}
