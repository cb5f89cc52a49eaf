// The UIF copy of data discs, read back by the UIF reader; a password, a
// refused password, bad sectors and cancel.
#include <gtest/gtest.h>

#include "containers/image_factory.h"
#include "containers/uif_file.h"
#include "containers/uif_image_file.h"
#include "tests/optical/copy_fixture.h"
#include "tests/optical/optical_fixture.h"

using namespace opticaltest;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;

namespace {

// A null password means none is set, and a password has to be set before Open. A failed Open gives
// an empty vector, which is how the callers see a refusal.
std::vector<uint8_t> ReadUif(const std::filesystem::path& path, const char* password) {
    CorvinUIFFile file;
    if (password != nullptr) file.SetPassword(password);
    if (!file.Open(path.c_str(), "rb")) return {};
    std::vector<uint8_t> all, piece(65536);
    // A short read marks the end. 100000 bytes come as 65536 and then 34464; a length that is an
    // exact multiple of 65536 takes one more read that returns 0 and adds nothing.
    for (;;) {
        const uint32_t n = file.Read(piece.data(), static_cast<uint32_t>(piece.size()));
        all.insert(all.end(), piece.begin(), piece.begin() + n);
        if (n < piece.size()) break;
    }
    return all;
}

// Runs one UIF job to its end with a password, which the other tests do not need. Without a
// reporter or cancel flag from the caller it uses its own.
JobOutcome RunUif(_CDC_HANDLE1* drive, const std::filesystem::path& out, const std::string& password,
                  std::atomic<bool>* cancel = nullptr, RecordingReporter* seen = nullptr) {
    // The reporter and the flag are declared ahead of the job, so they are destroyed after it and
    // outlast its thread.
    RecordingReporter own;
    RecordingReporter& reporter = seen != nullptr ? *seen : own;
    std::atomic<bool> noCancel{false};
    CopySettings settings;
    settings.drive = drive;
    settings.format = kCopyUif;
    settings.outputPath = out;
    // An empty password means the copy is made without one.
    settings.passwordOn = !password.empty();
    settings.password = password;
    TCDReadThread job(settings, reporter, cancel != nullptr ? *cancel : noCancel, kCopyModeImage);
    job.Start();
    // The outcome may be read only after Wait, when the job has finished.
    job.Wait();
    return {job.Result(), job.UifResult(), job.FailedBlock(), job.Cancelled()};
}

}  // namespace

TEST(DiscCopyUif, DataDiscsReadBackAsTheirVolume) {
    REQUIRE_TOOL("xorriso");
    ScratchDir scratch;
    const auto iso = MakeIso(scratch, "disc.iso");
    const std::vector<uint8_t> volume = ReadFileBytes(iso);
    // The same image in both drives, once as a CD and once as a DVD, so both copies must read back
    // as the same volume.
    EmulatedLayer layer(iso.string() + ";" + iso.string() + ",media=dvd");
    for (int drive : {0, 1}) {
        SCOPED_TRACE(drive == 0 ? "CD" : "DVD");
        const auto out = scratch / ("copy" + std::to_string(drive) + ".uif");
        RecordingReporter reporter;
        const JobOutcome outcome = RunUif(layer.Handle(drive), out, "", nullptr, &reporter);
        ASSERT_EQ(outcome.result, kCopyOk);
        ASSERT_EQ(outcome.uifResult, 0);
        EXPECT_EQ(ReadUif(out, nullptr), volume);
        EXPECT_FALSE(reporter.calls.empty());
    }
    const auto locked = scratch / "locked.uif";
    // 31 characters are the longest password taken; the next test has 32 refused.
    const std::string password(31, 'p');
    ASSERT_EQ(RunUif(layer.Handle(0), locked, password).uifResult, 0);
    EXPECT_EQ(ReadUif(locked, password.c_str()), volume);
    // With a wrong password no data may come back at all, not even damaged data.
    EXPECT_TRUE(ReadUif(locked, "wrong").empty());
}

TEST(DiscCopyUif, RefusalsAndFailuresLeaveNoFile) {
    for (const char* tool : {"xorriso", "sox"}) REQUIRE_TOOL(tool);
    ScratchDir scratch;
    const auto iso = MakeIso(scratch, "disc.iso");
    const MixedCd mixed = MakeMixedCd(scratch);
    // Drive 0 has no bad sector, drive 1 fails at block 25 of a single data track, and drive 2
    // fails at block 30 of the CD with audio.
    EmulatedLayer layer(iso.string() + ";" + iso.string() + ",unreadable=25;" + mixed.cue.string() + ",unreadable=30");
    const auto out = scratch / "x.uif";

    const JobOutcome longPassword = RunUif(layer.Handle(0), out, std::string(32, 'p'));
    EXPECT_EQ(longPassword.result, kCopyPasswordTooLong);

    const JobOutcome bad = RunUif(layer.Handle(1), out, "");
    EXPECT_EQ(bad.result, kCopyReadFailed);
    EXPECT_EQ(bad.failedBlock, 25);
    // A read failure shows in both values: the job's result names the cause, and the UIF result is
    // not 0 either.
    EXPECT_NE(bad.uifResult, 0);

    // The flag is already set when the job starts, so the outcome does not depend on timing.
    std::atomic<bool> cancel{true};
    const JobOutcome cancelled = RunUif(layer.Handle(0), out, "", &cancel);
    EXPECT_NE(cancelled.uifResult, 0);

    // A CD with audio whose data track has a bad sector.
    const JobOutcome badCd = RunUif(layer.Handle(2), out, "");
    EXPECT_EQ(badCd.result, kCopyReadFailed);
    EXPECT_EQ(badCd.failedBlock, 30);

    // The name is searched for anywhere in each entry, so a temporary file whose name contains the
    // target's is found as well.
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        EXPECT_EQ(entry.path().filename().string().find("x.uif"), std::string::npos) << entry.path();
}

// CDs of several tracks or audio go as their NRG stream with the track table:
// our UIF reader opens them as track images whose sectors are the disc's.
TEST(DiscCopyUif, CdsOfSeveralTracksReadBackAsTrackImages) {
    for (const char* tool : {"xorriso", "sox", "genisoimage"}) REQUIRE_TOOL(tool);
    ScratchDir scratch;
    const MixedCd mixed = MakeMixedCd(scratch);
    const TwoSessionCd two = MakeTwoSessionCd(scratch);
    EmulatedLayer layer(mixed.cue.string() + ";" + two.cue.string());

    const auto out = scratch / "mixed.uif";
    const std::string password = "secret";
    ASSERT_EQ(RunUif(layer.Handle(0), out, password).result, kCopyOk);
    std::unique_ptr<CorvinFile> file(CreateImageFile(out.c_str(), 0));
    // The cast succeeds only if the factory chose the track image class, which this test needs for
    // its track table and raw sectors.
    auto* tracks = dynamic_cast<CorvinUIFImageFile*>(file.get());
    ASSERT_NE(tracks, nullptr);
    // Open asks for the password through this callback, so it has to be in place first. It returns
    // 0 only if the request is for a password, the asker is a UIF file and SetPassword returned 1;
    // in any other case it returns 1.
    tracks->queryCallback = [](CorvinFile* asker, uint32_t request, void*, void*) -> uint32_t {
        auto* uif = dynamic_cast<CorvinUIFFile*>(asker);
        return request == kQueryPassword && uif != nullptr && uif->SetPassword("secret") == 1 ? 0 : 1;
    };
    ASSERT_TRUE(tracks->Open(out.c_str(), "rb"));
    ASSERT_EQ(tracks->tracks.Count(), 3);
    const auto iso = ReadFileBytes(mixed.data), tone = ReadFileBytes(mixed.audio2);
    std::vector<uint8_t> user(iso.size());
    // A plain read gives user data from the start of the data track, 2048 bytes a sector, so it
    // can be compared with the volume image directly.
    tracks->Seek(0, 0, 0);
    ASSERT_EQ(tracks->Read(user.data(), static_cast<uint32_t>(user.size())), user.size());
    EXPECT_EQ(user, iso);
    // Index 2 is the third track, which is the second tone. Its length is taken from the source
    // file in raw sectors of 2352 bytes.
    const uint32_t audio = tracks->tracks[2].start, count = static_cast<uint32_t>(tone.size() / 2352);
    std::vector<uint8_t> raw(tone.size());
    uint32_t done = 0, bytes = 0;
    ASSERT_TRUE(tracks->rawImage->ReadCD(audio, count, raw.data(), static_cast<uint32_t>(raw.size()), &done, &bytes,
                                         0xF8, 0));
    // done counts sectors, not bytes, so it must equal the count asked for.
    EXPECT_EQ(done, count);
    EXPECT_EQ(raw, tone);

    // Two sessions: the last one's volume, where the disc had it.
    const auto twoOut = scratch / "two.uif";
    ASSERT_EQ(RunUif(layer.Handle(1), twoOut, "").result, kCopyOk);
    const auto opened = ReadThroughFactory(twoOut);
    const auto second = ReadFileBytes(two.second);
    // The size is asserted first because the comparison below is given no end for opened and would
    // run past a shorter image.
    ASSERT_GE(opened.size(), size_t{two.secondStart} * 2048 + second.size());
    // The first 32768 bytes of the session, its 16 blocks ahead of the descriptors, are left out;
    // the rest must lie at the session's disc address.
    EXPECT_TRUE(std::equal(second.begin() + 32768, second.end(),
                           opened.begin() + static_cast<long>(size_t{two.secondStart} * 2048 + 32768)));
}
