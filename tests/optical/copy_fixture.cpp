/*
 * Builds test discs as CUE sheets over images made by xorriso, genisoimage and sox, runs copy jobs
 * and reads images back. A tool that fails is reported through a non-fatal EXPECT, so the builders
 * carry on after it. The sheets name their images without a folder, so sheet and images go side by
 * side in the caller's scratch directory.
 */
#include "tests/optical/copy_fixture.h"

#include "tests/optical/optical_fixture.h"

using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace opticaltest {

namespace {

// Comes to 11400 blocks: a first image of 300 blocks puts session 2 at block 11700.
constexpr uint32_t kSessionGapBlocks = 6750 + 4500 + 150;

// The seed sets both size and content, so trees differ: seed 1 gives a 151000-byte file, seed 2
// one of 152000.
std::filesystem::path MakeTree(const testsupport::ScratchDir& scratch, const std::string& name, uint32_t seed) {
    const std::filesystem::path tree = scratch / name;
    std::filesystem::create_directories(tree / "sub");
    testsupport::WriteFileBytes(tree / (name + ".bin"), PatternBytes(150000 + seed * 1000, seed));
    testsupport::WriteFileBytes(tree / "sub" / (name + "-small.txt"), PatternBytes(777, seed + 50));
    return tree;
}

}  // namespace

TwoSessionCd MakeTwoSessionCd(const testsupport::ScratchDir& scratch) {
    TwoSessionCd cd;
    cd.firstTree = MakeTree(scratch, "one", 1);
    cd.secondTree = MakeTree(scratch, "two", 2);
    cd.first = scratch / "session1.iso";
    cd.second = scratch / "session2.iso";
    auto made = RunCommand("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote(cd.first) + " " +
                           ShellQuote(cd.firstTree) + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    const auto blocks = static_cast<uint32_t>(std::filesystem::file_size(cd.first) / 2048);
    cd.secondStart = blocks + kSessionGapBlocks;
    // The -C pair gives the start of the last session and of the new one; -M lets genisoimage
    // merge the first image's directory. Block addresses inside session2.iso therefore count from
    // the start of the disc, not of the file.
    made = RunCommand("genisoimage -quiet -R -J -C 0," + std::to_string(cd.secondStart) + " -M " +
                      ShellQuote(cd.first) + " -o " + ShellQuote(cd.second) + " " + ShellQuote(cd.secondTree) +
                      " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    cd.cue = scratch / "two.cue";
    testsupport::WriteTextFile(cd.cue,
                               "REM SESSION 01\nFILE \"session1.iso\" BINARY\n  TRACK 01 MODE1/2048\n"
                               "    INDEX 01 00:00:00\nREM SESSION 02\nFILE \"session2.iso\" BINARY\n"
                               "  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n");
    return cd;
}

std::filesystem::path MakeTone(const testsupport::ScratchDir& scratch, const std::string& name, int seconds,
                               int frequency) {
    const std::filesystem::path path = scratch / name;
    // A second is 44100 samples of 4 bytes, 176400 bytes or exactly 75 frames of 2352, so whole
    // seconds leave no partial frame.
    const auto made = RunCommand("sox -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw " + ShellQuote(path) +
                                 " synth " + std::to_string(seconds) + " sine " + std::to_string(frequency) +
                                 " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return path;
}

MixedCd MakeMixedCd(const testsupport::ScratchDir& scratch) {
    MixedCd cd;
    cd.data = MakeIso(scratch, "mixed-data.iso");
    cd.audio1 = MakeTone(scratch, "tone1.raw", 2, 440);
    cd.audio2 = MakeTone(scratch, "tone2.raw", 1, 660);
    cd.cue = scratch / "mixed.cue";
    testsupport::WriteTextFile(cd.cue,
                               "FILE \"mixed-data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                               "FILE \"tone1.raw\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
                               "FILE \"tone2.raw\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
    return cd;
}

JobOutcome RunJob(_CDC_HANDLE1* drive, int format, int mode, const std::string& output,
                  RecordingReporter& reporter, std::atomic<bool>* cancel, uint32_t maxTransfer) {
    // Used when the caller passes no flag, and nothing here sets it. Declared before the job, it
    // is destroyed after it.
    std::atomic<bool> ownCancel{false};
    CopySettings settings;
    settings.drive = drive;
    settings.maxTransfer = maxTransfer;
    settings.format = format;
    settings.outputPath = output;
    TCDReadThread job(settings, reporter, cancel != nullptr ? *cancel : ownCancel, mode);
    job.Start();
    job.Wait();
    return {job.Result(), job.UifResult(), job.FailedBlock(), job.Cancelled()};
}

}  // namespace opticaltest

#include <memory>

#include "containers/image_factory.h"

namespace opticaltest {

std::vector<uint8_t> ReadThroughFactory(const std::filesystem::path& path) {
    std::unique_ptr<CorvinFile> file(CreateImageFile(path.c_str(), 0));
    if (!file || !file->Open(path.c_str(), "rb")) return {};
    std::vector<uint8_t> all, piece(65536);
    for (;;) {
        const uint32_t n = file->Read(piece.data(), static_cast<uint32_t>(piece.size()));
        all.insert(all.end(), piece.begin(), piece.begin() + n);
        // A short read marks the end, so an image of exactly 131072 bytes takes a third read that
        // returns 0.
        if (n < piece.size()) break;
    }
    return all;
}

}  // namespace opticaltest
