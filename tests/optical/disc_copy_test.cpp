// The disc copy job: ISO copies of single- and multi-session CDs checked with
// cmp, xorriso and 7z; boot image export checked against what xorriso put
// in; progress and cancel; every failure with its exact result and nothing
// left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "optical/copy_support.h"
#include "volumefs/el_torito.h"
#include "tests/optical/copy_fixture.h"
#include "tests/optical/optical_fixture.h"

using namespace opticaltest;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

// Names only, without descending into folders, so a source tree counts as one entry. The set makes
// a comparison independent of the order in which the directory is listed.
std::set<std::string> FilesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// Empty when offset is at or past the end, and shorter than length when the data runs out. A
// comparison with full-length data therefore fails on size instead of reading past the end.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
    if (offset >= bytes.size()) return {};
    return {bytes.begin() + static_cast<long>(offset),
            bytes.begin() + static_cast<long>(std::min(bytes.size(), offset + length))};
}

// Extracts the whole tree of an image with a real reader into folder.
void ExpectTreeExtracts(const std::string& reader, const std::filesystem::path& image,
                        const std::filesystem::path& folder, const std::vector<std::filesystem::path>& trees) {
    std::filesystem::create_directories(folder);
    // Both commands unpack the whole image into folder and send errors to the captured output.
    // xorriso needs -osirrox on before it copies files out of an image.
    const std::string command =
        reader == "xorriso"
            ? "xorriso -osirrox on -indev " + ShellQuote(image) + " -extract / " + ShellQuote(folder) + " 2>&1"
            : "7z x -y -o" + ShellQuote(folder) + " " + ShellQuote(image) + " 2>&1";
    const auto result = RunCommand(command);
    // A failed assertion here leaves only this helper; the calling test goes on with its next
    // statement.
    ASSERT_EQ(result.status, 0) << result.output;
    // Both sessions' trees lie at the root of the image.
    for (const auto& tree : trees)
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
            // The walk goes over the source trees, so a file the reader did not extract shows up
            // as a difference. Folders have no content to compare.
            if (!entry.is_regular_file()) continue;
            // The path below the tree is also the path below folder, because each session's tree
            // was put at the root.
            const auto relative = std::filesystem::relative(entry.path(), tree);
            EXPECT_EQ(ReadFileBytes(folder / relative), ReadFileBytes(entry.path())) << reader << ": " << relative;
        }
}

}  // namespace

TEST(DiscCopyIso, SingleSessionCopyEqualsTheImageAndReportsWholePercents) {
    REQUIRE_TOOL("xorriso");
    ScratchDir scratch;
    const auto iso = MakeIso(scratch, "disc.iso");
    EmulatedLayer layer(iso.string());
    RecordingReporter reporter;
    // A transfer of 5 sectors leaves a short last run.
    const auto out = scratch / "copy.iso";
    const JobOutcome outcome = RunJob(layer.Handle(0), kCopyIso, kCopyModeImage, out, reporter, nullptr, 5 * 2048);
    ASSERT_EQ(outcome.result, kCopyOk);
    // With a single track there is nothing to choose, so the job must not ask.
    EXPECT_EQ(reporter.asked, 0);
    EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(iso));

    const uint32_t blocks = static_cast<uint32_t>(std::filesystem::file_size(iso) / 2048);
    ASSERT_FALSE(reporter.calls.empty());
    // The first report is the full one and carries the maximum in blocks; the last must reach that
    // maximum.
    EXPECT_TRUE(reporter.calls.front().full);
    EXPECT_EQ(reporter.calls.front().maximum, blocks);
    EXPECT_EQ(reporter.calls.back().position, blocks);
    uint32_t last = 0;
    // Starts at 1 to pass over the opening report. As last begins at 0, a report that is still at
    // 0 percent fails as well. With 400 blocks, positions 5, 10, 15 and 20 give 1, 2, 3 and 5
    // percent: a percent may be skipped but not repeated.
    for (size_t i = 1; i < reporter.calls.size(); ++i) {
        const uint32_t percent = reporter.calls[i].position * 100 / blocks;
        EXPECT_GT(percent, last) << "a report without a change of the whole percent";
        last = percent;
    }
    // The full list of names also shows that no temporary file stayed behind. "disc.iso-tree" is
    // the folder that came with making the image.
    EXPECT_EQ(FilesIn(scratch.path()), (std::set<std::string>{"disc.iso", "disc.iso-tree", "copy.iso"}));
}

TEST(DiscCopyIso, TwoSessionsEitherSessionOpensWithRealReaders) {
    for (const char* tool : {"xorriso", "genisoimage", "7z"}) REQUIRE_TOOL(tool);
    ScratchDir scratch;
    const TwoSessionCd cd = MakeTwoSessionCd(scratch);
    EmulatedLayer layer(cd.cue.string());

    // The first track: exactly the first session's image.
    RecordingReporter first;
    // The answer is the track's index counted from 0, so 0 takes the first track and 1 the second.
    first.answer = 0;
    ASSERT_EQ(RunJob(layer.Handle(0), kCopyIso, kCopyModeImage, scratch / "first.iso", first).result, kCopyOk);
    // Two tracks are a choice, so the job asks, and it asks once.
    EXPECT_EQ(first.asked, 1);
    EXPECT_EQ(ReadFileBytes(scratch / "first.iso"), ReadFileBytes(cd.first));

    // The second track: both sessions at their own addresses, the gap as
    // zeros, the second session's descriptors again at block 16.
    RecordingReporter second;
    second.answer = 1;
    const auto out = scratch / "second.iso";
    ASSERT_EQ(RunJob(layer.Handle(0), kCopyIso, kCopyModeImage, out, second).result, kCopyOk);
    const std::vector<uint8_t> image = ReadFileBytes(out);
    const std::vector<uint8_t> one = ReadFileBytes(cd.first), two = ReadFileBytes(cd.second);
    // Widened before the multiplication so the byte offset is worked out in size_t.
    const size_t secondAt = size_t{cd.secondStart} * 2048;
    // The image ends with the second session's last byte; nothing is added after it.
    ASSERT_EQ(image.size(), secondAt + two.size());
    // Type 255 marks the terminator, and the increment after the loop counts it in. With a primary
    // descriptor at 16, one more at 17 and the terminator at 18, the loop stops at 2 and copied
    // becomes 3. The limit of 16 keeps the scan bounded when no terminator is found.
    size_t copied = 0;  // the second session's descriptors through its terminator
    while (copied < 16 && two[size_t{16 + copied} * 2048] != 255) ++copied;
    ++copied;
    // First byte after the replaced descriptors. With 3 of them this is 19 * 2048 = 38912, and
    // from there on the first session must be untouched.
    const size_t kept = (16 + copied) * 2048;
    // The 16 blocks ahead of the descriptors stay those of the first session.
    EXPECT_EQ(Slice(image, 0, 16 * 2048), Slice(one, 0, 16 * 2048));
    EXPECT_EQ(Slice(image, kept, one.size() - kept), Slice(one, kept, one.size() - kept));
    EXPECT_EQ(Slice(image, one.size(), secondAt - one.size()), std::vector<uint8_t>(secondAt - one.size(), 0));
    EXPECT_EQ(Slice(image, secondAt, two.size()), two);
    // The primary descriptor at block 16 is not a plain copy: it is adapted to the length of the
    // whole image, so the expected block gets the same treatment. The session's own copy at its
    // disc address, compared above, stays unchanged.
    std::vector<uint8_t> pvd = Slice(two, 16 * 2048, 2048);
    copyjob::FitDescriptorToImage(pvd.data(), static_cast<uint32_t>(image.size() / 2048));
    EXPECT_EQ(Slice(image, 16 * 2048, 2048), pvd);
    // A check from outside on the adapted size: isoinfo must read a volume as long as the whole
    // image, not only as long as the second session.
    const auto size = RunCommand("isoinfo -d -i " + ShellQuote(out) + " | grep 'Volume size'");
    EXPECT_NE(size.output.find(std::to_string(image.size() / 2048)), std::string::npos) << size.output;

    // The files of both sessions must come out, since a real reader starts at block 16 and finds
    // the second session's descriptors there.
    ExpectTreeExtracts("xorriso", out, scratch / "by-xorriso", {cd.firstTree, cd.secondTree});
    ExpectTreeExtracts("7z", out, scratch / "by-7z", {cd.firstTree, cd.secondTree});
}

TEST(DiscCopyIso, MixedModeCdCopiesTheDataVolumeOnly) {
    for (const char* tool : {"xorriso", "sox"}) REQUIRE_TOOL(tool);
    ScratchDir scratch;
    const MixedCd cd = MakeMixedCd(scratch);
    EmulatedLayer layer(cd.cue.string());
    RecordingReporter reporter;
    reporter.answer = 0;
    ASSERT_EQ(RunJob(layer.Handle(0), kCopyIso, kCopyModeImage, scratch / "copy.iso", reporter).result, kCopyOk);
    // The copy ends with the data track; no audio sector follows the volume.
    EXPECT_EQ(ReadFileBytes(scratch / "copy.iso"), ReadFileBytes(cd.data));

    reporter.answer = 1;  // an audio track
    EXPECT_EQ(RunJob(layer.Handle(0), kCopyIso, kCopyModeImage, scratch / "audio.iso", reporter).result,
              kCopyAudioTrack);
    // The disc has three tracks with indexes 0 to 2, so 3 is the first one past the end.
    reporter.answer = 3;  // no such track
    EXPECT_EQ(RunJob(layer.Handle(0), kCopyIso, kCopyModeImage, scratch / "none.iso", reporter).result,
              kCopyNoTrackInfo);
    EXPECT_FALSE(std::filesystem::exists(scratch / "audio.iso"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "none.iso"));
}

TEST(DiscCopyIso, TrackChooserDeclinedMakesNothingAndNamesNoFailure) {
    for (const char* tool : {"xorriso", "genisoimage"}) REQUIRE_TOOL(tool);
    ScratchDir scratch;
    const TwoSessionCd cd = MakeTwoSessionCd(scratch);
    EmulatedLayer layer(cd.cue.string());
    RecordingReporter reporter;
    reporter.confirm = false;
    const JobOutcome outcome = RunJob(layer.Handle(0), kCopyIso, kCopyModeImage, scratch / "x.iso", reporter);
    // Declining gives the same result code as success; only the cancelled flag tells them apart,
    // so a caller has to look at both.
    EXPECT_EQ(outcome.result, kCopyOk);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(std::filesystem::exists(scratch / "x.iso"));
}

// Every way a copy can fail or stop: the exact result, the block of a bad
// sector, and no file left beside an earlier one of the same name.
TEST(DiscCopyIso, FaultsGiveTheirResultAndLeaveNothing) {
    for (const char* tool : {"xorriso", "genisoimage"}) REQUIRE_TOOL(tool);
    ScratchDir scratch;
    const TwoSessionCd cd = MakeTwoSessionCd(scratch);
    // Blocks 0 to firstBlocks - 1 are the first session; firstBlocks itself is the first block of
    // the gap.
    const uint32_t firstBlocks = static_cast<uint32_t>(std::filesystem::file_size(cd.first) / 2048);
    const std::string cue = cd.cue.string();
    // drive is the emulated drive's description with its faults, and track is the index the
    // chooser answers with. failedBlock is compared only for a read failure, so the 0 in the other
    // rows means nothing.
    struct Case {
        const char* what;
        std::string drive;
        uint32_t track;
        bool cancelMidway;
        std::string output;
        int result;
        int64_t failedBlock;
    };
    const std::string earlier = (scratch / "earlier.iso").string();
    // Answering 1 copies the second track together with the first session, so a bad block 40 in
    // the first track also fails that copy. For a bad run the block reported is its first. The gap
    // row makes 100 blocks unreadable and still succeeds, because no track owns them.
    const std::vector<Case> cases = {
        {"bad sector in the first track", cue + ",unreadable=40", 1, false, earlier, kCopyReadFailed, 40},
        {"bad run in the second track", cue + ",unreadable=" + std::to_string(cd.secondStart + 20) + "-" +
                                            std::to_string(cd.secondStart + 25),
         1, false, earlier, kCopyReadFailed, cd.secondStart + 20},
        {"bad sectors in the gap between sessions",
         cue + ",unreadable=" + std::to_string(firstBlocks) + "-" + std::to_string(firstBlocks + 99), 1, false,
         (scratch / "gap.iso").string(), kCopyOk, 0},
        // Only a recordable CD's track ends in run-out: on a pressed CD and
        // on a DVD the last two blocks are data like any other.
        {"bad last blocks of a pressed CD's track",
         cue + ",unreadable=" + std::to_string(firstBlocks - 2) + "-" + std::to_string(firstBlocks - 1), 1, false,
         earlier, kCopyReadFailed, firstBlocks - 2},
        {"bad last block of a DVD", cd.first.string() + ",media=dvd,unreadable=" + std::to_string(firstBlocks - 1), 1,
         false, earlier, kCopyReadFailed, firstBlocks - 1},
        {"cancelled midway", cue, 1, true, earlier, kCopyOk, 0},
        {"target folder missing", cue, 1, false, (scratch / "no-such" / "x.iso").string(), kCopyCreateFailed, 0},
        {"no disc", ",vendor=EMPTY", 1, false, earlier, kCopyNotReady, 0},
    };
    // The failing rows, apart from the one with a missing folder, aim at this existing file, so a
    // job that opened its target too early would destroy the text.
    testsupport::WriteTextFile(earlier, "kept");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmulatedLayer layer(c.drive);
        RecordingReporter reporter;
        reporter.answer = c.track;
        // A new flag for every case, so that one cancelled copy cannot stop the next. The callback
        // refers to it, so it has to live until RunJob returns.
        std::atomic<bool> cancel{false};
        if (c.cancelMidway)
            reporter.onPosition = [&cancel](uint32_t position) {
                // Position 100 is well past the start, so the job is stopped while it copies and
                // not before.
                if (position > 100) cancel = true;
            };
        // Taken anew for each case because a successful one adds a file: the gap image belongs to
        // the expected names of the cases after it.
        const std::set<std::string> before = FilesIn(scratch.path());
        const JobOutcome outcome = RunJob(layer.Handle(0), kCopyIso, kCopyModeImage, c.output, reporter, &cancel);
        EXPECT_EQ(outcome.result, c.result);
        if (c.result == kCopyReadFailed) {
            EXPECT_EQ(outcome.failedBlock, c.failedBlock);
        }
        // The old file must be whole after every case, including those that write elsewhere.
        EXPECT_EQ(testsupport::ReadFileBytes(earlier), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
        std::set<std::string> after = FilesIn(scratch.path());
        // A cancelled copy also returns kCopyOk, so the result alone does not say that a file was
        // made. Where one is due, erase returns 1 if it is there, and the names left must equal
        // those from before the job.
        if (c.result == kCopyOk && !c.cancelMidway) {
            EXPECT_TRUE(after.erase(std::filesystem::path(c.output).filename()));
        }
        EXPECT_EQ(after, before);
    }
}

// The boot image export: an emulated floppy comes back as the floppy image
// mkfs.fat made; a no-emulation image as its first 2048 bytes as xorriso
// stored them.
TEST(DiscCopyBoot, ExportedImageEqualsWhatXorrisoPutIn) {
    for (const char* tool : {"xorriso", "mkfs.fat"}) REQUIRE_TOOL(tool);
    const std::filesystem::path isolinux = "/usr/lib/ISOLINUX/isolinux.bin";
    ASSERT_TRUE(std::filesystem::exists(isolinux)) << "isolinux is missing: run scripts/deps.sh --test";
    ScratchDir scratch;
    const auto tree = scratch / "tree";
    std::filesystem::create_directories(tree / "boot");
    std::filesystem::copy_file(isolinux, tree / "boot" / "isolinux.bin");
    testsupport::WriteFileBytes(tree / "data.bin", PatternBytes(50000, 9));
    const auto floppy = tree / "boot" / "floppy.img";
    // The size is given in units of 1024 bytes, so the image has 1440 * 1024 = 1474560 bytes, the
    // size of a 1.44 MB floppy.
    auto made = RunCommand("mkfs.fat -C " + ShellQuote(floppy) + " 1440 >/dev/null 2>&1");
    ASSERT_EQ(made.status, 0);

    const auto noEmulation = scratch / "noemul.iso", floppyIso = scratch / "floppy.iso";
    // The load size counts 512-byte sectors, so 4 of them are the 2048 bytes expected from the
    // export. The boot info table makes xorriso change bytes inside the boot file, so the stored
    // file differs from the installed one.
    made = RunCommand("xorriso -as mkisofs -quiet -R -b boot/isolinux.bin -c boot/boot.cat -no-emul-boot "
                      "-boot-load-size 4 -boot-info-table -o " + ShellQuote(noEmulation) + " " + ShellQuote(tree) +
                      " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    // Without -no-emul-boot the image is entered as an emulated floppy, and its type follows from
    // its size.
    made = RunCommand("xorriso -as mkisofs -quiet -R -b boot/floppy.img -c boot/boot.cat -o " +
                      ShellQuote(floppyIso) + " " + ShellQuote(tree) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;

    {
        EmulatedLayer layer(floppyIso.string());
        RecordingReporter reporter;
        const auto out = scratch / "floppy-out.img";
        ASSERT_EQ(RunJob(layer.Handle(0), kCopyIso, kCopyModeBootImage, out, reporter).result, kCopyOk);
        EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(floppy));
        // 1474560 bytes are 720 blocks of 2048, so progress counts the boot image and not the
        // disc.
        EXPECT_EQ(reporter.calls.back().position, 720u);
    }
    {
        EmulatedLayer layer(noEmulation.string());
        RecordingReporter reporter;
        const auto out = scratch / "isolinux-out.bin";
        ASSERT_EQ(RunJob(layer.Handle(0), kCopyIso, kCopyModeBootImage, out, reporter).result, kCopyOk);
        // The expected bytes are taken out of the finished image, since the info table has changed
        // them; the isolinux.bin in the source tree would not match.
        made = RunCommand("xorriso -osirrox on -indev " + ShellQuote(noEmulation) + " -extract /boot/isolinux.bin " +
                          ShellQuote(scratch / "stored.bin") + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        EXPECT_EQ(ReadFileBytes(out), Slice(ReadFileBytes(scratch / "stored.bin"), 0, 2048));
    }
    {
        // Not bootable; a bad sector inside the floppy image.
        const auto plain = MakeIso(scratch, "plain.iso");
        // Blocks below 30 stay readable, the boot record at block 17 among them, so the failure
        // comes later than the check for a bootable disc.
        EmulatedLayer layer(plain.string() + ";" + floppyIso.string() + ",unreadable=30-2000");
        RecordingReporter reporter;
        EXPECT_EQ(RunJob(layer.Handle(0), kCopyIso, kCopyModeBootImage, scratch / "a.img", reporter).result,
                  kCopyNoBootVolume);
        const JobOutcome bad = RunJob(layer.Handle(1), kCopyIso, kCopyModeBootImage, scratch / "b.img", reporter);
        EXPECT_EQ(bad.result, kCopyReadFailed);
        EXPECT_FALSE(std::filesystem::exists(scratch / "a.img"));
        EXPECT_FALSE(std::filesystem::exists(scratch / "b.img"));
    }
}

// The record and catalog checks over hand-made sectors.
TEST(DiscCopyBoot, RecordAndCatalogChecks) {
    // Builds a boot record: type 0 in byte 0, "CD001" from byte 1, the system name from byte 7 and
    // the catalog's block from byte 71, low byte first. Everything else stays zero.
    auto record = [](const char* id) {
        std::vector<uint8_t> s(2048, 0);
        std::memcpy(s.data() + 1, "CD001", 5);
        std::memcpy(s.data() + 7, id, std::strlen(id));
        s[71] = 0x21;
        return s;
    };
    copyjob::BootImagePlan plan;
    EXPECT_EQ(copyjob::CheckBootRecord(record(volumefs::kElToritoSystemId).data(), plan), 0);
    EXPECT_EQ(plan.catalogBlock, 0x21u);
    // The system name is matched without regard to case, but text after it makes the record a bad
    // one.
    EXPECT_EQ(copyjob::CheckBootRecord(record("el torito specification").data(), plan), 0);
    EXPECT_EQ(copyjob::CheckBootRecord(record("EL TORITO SPECIFICATION X").data(), plan), kCopyBadBootVolume);
    std::vector<uint8_t> notRecord = record(volumefs::kElToritoSystemId);
    // Type 1 is a primary volume descriptor. That is reported as no boot volume, which differs
    // from a boot record with the wrong system name.
    notRecord[0] = 1;
    EXPECT_EQ(copyjob::CheckBootRecord(notRecord.data(), plan), kCopyNoBootVolume);

    // The first four fields are written into the catalog; result and size are what the check must
    // give. size is in bytes and is compared only where result is 0.
    struct Case {
        uint8_t header, indicator, media;
        uint16_t count;
        int result;
        uint32_t size;
    };
    // Without emulation the size is count * 512, so 9 gives 4608 with no rounding to whole blocks,
    // while a count of 0 gives 2048. Media 1, 2 and 3 have fixed floppy sizes whatever the count.
    // For 0x13 only the low four bits choose the type, 3. An indicator of 0x00 is accepted like
    // 0x88; media 4, indicator 0x44 and header 0x91 are refused.
    const Case cases[] = {
        {1, 0x88, 0, 4, 0, 2048},     {1, 0x88, 0, 0, 0, 2048},     {1, 0x88, 0, 9, 0, 4608},
        {1, 0x00, 1, 0, 0, 1228800},  {1, 0x88, 2, 0, 0, 1474560},  {1, 0x88, 0x13, 0, 0, 2949120},
        {1, 0x88, 4, 0, kCopyBadBootVolume, 0}, {1, 0x44, 0, 4, kCopyBadBootVolume, 0},
        {0x91, 0x88, 0, 4, kCopyBadBootVolume, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "media " << int(c.media) << " count " << c.count);
        // The first 32 bytes are the validation entry, of which only the header byte is set. The
        // boot entry follows at 32, with its sector count in bytes 38 and 39 and its load block
        // from byte 40, both low byte first.
        std::vector<uint8_t> catalog(2048, 0);
        catalog[0] = c.header;
        catalog[32] = c.indicator;
        catalog[33] = c.media;
        catalog[38] = static_cast<uint8_t>(c.count);
        catalog[39] = static_cast<uint8_t>(c.count >> 8);
        catalog[40] = 0x30;
        // A new plan for each row, so no size or block is carried over from the row before.
        copyjob::BootImagePlan p;
        EXPECT_EQ(copyjob::CheckBootCatalog(catalog.data(), p), c.result);
        if (c.result == 0) {
            EXPECT_EQ(p.size, c.size);
            EXPECT_EQ(p.loadBlock, 0x30u);
        }
    }
}

// Another user's link planted at the output name in a shared sticky folder,
// aimed at a file of the user who copies: every format refuses it before
// writing, and the file it aims at stays as it was. The link gets its owner
// by lchown, so this runs as root only.
TEST(DiscCopyIso, AnotherUsersLinkAtTheOutputIsRefusedInEveryFormat) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the planted link another user's id";
    REQUIRE_TOOL("xorriso");
    ScratchDir scratch;
    const auto iso = MakeIso(scratch, "disc.iso");
    EmulatedLayer layer(iso.string());
    testsupport::WriteTextFile(scratch / "victim", "the user's own file\n");
    std::filesystem::create_directories(scratch / "sticky");
    // Set by chmod because the mode of a newly made folder is reduced by the process's umask.
    ASSERT_EQ(::chmod((scratch / "sticky").c_str(), 01777), 0);
    // Each format has its own name, so the links of earlier rows stay in place and the check at
    // the end of each row covers them too.
    const std::pair<int, const char*> rows[] = {
        {kCopyIso, "out.iso"}, {kCopyBinCue, "out.bin"}, {kCopyNrg, "out.nrg"}, {kCopyUif, "out.uif"}};
    for (const auto& [format, name] : rows) {
        SCOPED_TRACE(name);
        const auto out = scratch / "sticky" / name;
        std::filesystem::create_symlink(scratch / "victim", out);
        // lchown changes the link itself; chown would follow it and give the victim file away
        // instead.
        ASSERT_EQ(::lchown(out.c_str(), 65534, 65534), 0);
        RecordingReporter reporter;
        // The refusal has its own result, distinct from a target that could not be created.
        EXPECT_EQ(RunJob(layer.Handle(0), format, kCopyModeImage, out, reporter).result, kCopyTargetLink);
        EXPECT_EQ(testsupport::ReadTextFile(scratch / "victim"), "the user's own file\n");
        // Nothing but the planted links is there (a BIN's sheet included).
        for (const auto& entry : std::filesystem::directory_iterator(scratch / "sticky"))
            EXPECT_TRUE(std::filesystem::is_symlink(entry.symlink_status())) << entry.path();
    }
}
