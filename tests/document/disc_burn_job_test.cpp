// Burning and erasing through the document's jobs, against emulated drives:
// the edited compilation burned onto a blank CD-R reads back (through the
// copy job) with the edit in it; a protected image's password is asked of
// the prompts until it is right; a CUE sheet for a DVD is refused before the
// drive is touched, and a missing image or a cancel at the first event (a
// UIF's check against its digest, for a UIF) leave the disc blank, as does
// the open image read from a damaged UIF; an erase blanks a used CD-RW and
// finds no erasable disc in a CD-R. The drive looks name each medium as the
// burn checks see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "containers/corvin_file.h"
#include "containers/uif_writer.h"
#include "document/burner_look.h"
#include "document/disc_burn_job.h"
#include "document/disc_copy_job.h"
#include "document/image_document.h"
#include "document/optical_drives.h"
#include "optical/cdc_commands.h"
#include "tests/document/document_fixture.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/uif_of_image.h"

namespace fs = std::filesystem;

namespace {

// Answers the password question from a list and counts the attempts.
class ListedPasswords : public DocumentPrompts {
public:
    explicit ListedPasswords(std::vector<std::string> answers) : answers_(std::move(answers)) {}
    bool AskPassword(uint32_t attempt, char* buffer, size_t bytes) override {
        attempts.push_back(attempt);
        if (attempts.size() > answers_.size()) return false;
        std::strncpy(buffer, answers_[attempts.size() - 1].c_str(), bytes - 1);
        return true;
    }
    std::vector<uint32_t> attempts;

private:
    std::vector<std::string> answers_;
};

// The job looks at the disc itself, as the window's burns have it.
DiscBurnOptions OptionsFor(_CDC_HANDLE1* drive, const std::string& image) {
    DiscBurnOptions options;
    options.drive = drive;
    options.media = kMediaLookFirst;
    options.imagePath = image;
    return options;
}

// The disc in the drive copied into an image file by the copy job.
fs::path CopyBack(_CDC_HANDLE1* drive, const fs::path& target) {
    CdcStartStopUnit(drive, 0);
    // The emulated layer's one drive, as the window's scan lists it.
    DiscCopyJob copy(std::make_shared<const OpticalDriveScan>(), 0, DefaultMaxTransfer(), target.string());
    EXPECT_EQ(copy.Run(), kErrSuccess) << copy.ResultText();
    return target;
}

TEST(DiscBurnJob, BurnsTheEditedCompilationWithTypedProgress) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path());
    ImageDocument document;
    ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
    ASSERT_EQ(document.AddHostFiles((dir.path() / "host" / "new.txt").string(), {}).code, kErrSuccess);

    opticaltest::EmulatedLayer layer(",media=cd-r");
    DiscBurnOptions options = OptionsFor(layer.Handle(0), {});
    options.compilation = &document;
    std::vector<JobProgress> events;
    DiscBurnJob job(options, nullptr, [&](const JobProgress& e) { events.push_back(e); });
    ASSERT_EQ(job.Run(), kErrSuccess) << job.ResultText();
    EXPECT_EQ(job.Problem(), DiscJobProblem::None);
    // The writes, then the close of the session.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back().phase, JobPhase::Closing);
    events.pop_back();
    for (const JobProgress& e : events) EXPECT_EQ(e.phase, JobPhase::Burning);
    EXPECT_EQ(events.front().total, 0u);
    EXPECT_GT(events.back().total, 0u);
    EXPECT_EQ(events.back().done, events.back().total);

    ImageDocument burned;
    ASSERT_EQ(burned.OpenOrNew(CopyBack(layer.Handle(0), dir.path() / "back.iso").string()), kErrSuccess);
    ASSERT_TRUE(burned.Node("new.txt").has_value());
    EXPECT_EQ(burned.Node("new.txt")->size, 9u);
    EXPECT_TRUE(burned.Node("sub/b.bin").has_value());
}

TEST(DiscBurnJob, AProtectedImageAsksThePromptsForItsPassword) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path iso = documenttest::MakeImage(dir.path());
    const fs::path uif = dir.path() / "locked.uif";
    {
        UIFSaveOptions options;
        InitUIFSaveOptions(options);
        options.flags = 1;
        std::strcpy(options.password, "secret");
        CorvinFile source, output;
        ASSERT_TRUE(source.Open(iso.c_str(), "rb"));
        ASSERT_TRUE(output.Create(uif.c_str()));
        ASSERT_TRUE(WriteUIFImage(&source, &output, options));
        output.Close();
    }
    struct Row {
        std::vector<std::string> answers;
        EngineErrorCode result;
        std::vector<uint32_t> attempts;
    };
    for (const Row& row : {Row{{"wrong", "secret"}, kErrSuccess, {0, 1}}, Row{{}, kErrOpenFile, {0}}}) {
        SCOPED_TRACE(row.answers.size());
        opticaltest::EmulatedLayer layer(",media=cd-r");
        ListedPasswords prompts(row.answers);
        DiscBurnJob job(OptionsFor(layer.Handle(0), uif.string()), &prompts);
        const EngineErrorCode result = job.Run();
        EXPECT_EQ(prompts.attempts, row.attempts);
        if (row.result == kErrSuccess) {
            ASSERT_EQ(result, kErrSuccess) << job.ResultText();
            EXPECT_EQ(testsupport::ReadFileBytes(CopyBack(layer.Handle(0), dir.path() / "back.iso")),
                      testsupport::ReadFileBytes(iso));
        } else {
            EXPECT_NE(result, kErrSuccess);
        }
    }
}

TEST(DiscBurnJob, RefusalsAndACancelLeaveTheDiscBlank) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path iso = documenttest::MakeImage(dir.path());
    const fs::path missing = dir.path() / "missing.iso";
    const fs::path cue = dir.path() / "disc.cue";
    fs::copy_file(iso, dir.path() / "disc.bin");
    testsupport::WriteTextFile(cue, "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    const fs::path uif = dir.path() / "disc.uif";
    testsupport::WriteUifOf(iso, uif);
    struct Row {
        const char* media;
        fs::path image;
        bool cancel;
        EngineErrorCode result;
        DiscJobProblem problem;
        size_t events;
        JobPhase first = JobPhase::Burning;  // the phase of the first event, if any
    };
    // A missing image passes the look (the factory's last reader takes any
    // name) and the burner fails to open it.
    for (const Row& row : {Row{"cd-r", missing, false, kErrNotImageFile, DiscJobProblem::None, 1},
                           Row{"dvd-r", cue, false, kErrFailed, DiscJobProblem::CueNeedsCd, 0},
                           Row{"cd-r", iso, true, kErrCancelled, DiscJobProblem::None, 1},
                           Row{"cd-r", uif, true, kErrCancelled, DiscJobProblem::None, 1, JobPhase::Preparing}}) {
        SCOPED_TRACE(row.image.filename().string() + " on " + row.media);
        opticaltest::EmulatedLayer layer(std::string(",media=") + row.media);
        size_t events = 0;
        DiscBurnJob* self = nullptr;
        DiscBurnJob job(OptionsFor(layer.Handle(0), row.image.string()), nullptr, [&](const JobProgress& e) {
            if (events++ == 0) {
                EXPECT_EQ(e.phase, row.first);
            }
            if (row.cancel) self->Cancel();
        });
        self = &job;
        EXPECT_EQ(job.Run(), row.result);
        EXPECT_EQ(job.Problem(), row.problem);
        EXPECT_EQ(job.RefusedImage(), row.problem != DiscJobProblem::None);
        EXPECT_EQ(events, row.events);
        EXPECT_FALSE(job.FailedCommand().present);
        EXPECT_EQ(CheckBurnReadiness(layer.Handle(0), LookAtDisc(layer.Handle(0)).media), BurnReadiness::Blank);
    }
}

// The open image read from a UIF whose stored bytes no longer give its
// digest is not burned: data that do not compress are stored as they are, so
// the flipped byte opens and reads without a complaint.
TEST(DiscBurnJob, ACompilationOpenedFromADamagedUifIsRefusedBeforeTheWrite) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    std::vector<uint8_t> noise(256 * 2048);
    std::mt19937 random(5);
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
    fs::create_directories(dir.path() / "src");
    testsupport::WriteFileBytes(dir.path() / "src" / "noise.bin", noise);
    const fs::path iso = documenttest::MakeImage(dir.path());
    const fs::path uif = dir.path() / "damaged.uif";
    testsupport::WriteUifOf(iso, uif);
    // Noise sector 127 lies in a block of 128 sectors that is noise alone.
    auto bytes = testsupport::ReadFileBytes(uif);
    const auto from = noise.begin() + 127 * 2048;
    const auto stored = std::search(bytes.begin(), bytes.end(), from, from + 64);
    ASSERT_NE(stored, bytes.end());
    stored[32] ^= 0x01;
    testsupport::WriteFileBytes(uif, bytes);

    ImageDocument document;
    ASSERT_EQ(document.OpenOrNew(uif.string()), kErrSuccess);
    opticaltest::EmulatedLayer layer(",media=cd-r");
    DiscBurnOptions options = OptionsFor(layer.Handle(0), {});
    options.compilation = &document;
    size_t events = 0;
    DiscBurnJob job(options, nullptr, [&](const JobProgress&) { ++events; });
    EXPECT_EQ(job.Run(), kErrImageDigestMismatch);
    EXPECT_EQ(events, 0u);
    EXPECT_EQ(CheckBurnReadiness(layer.Handle(0), LookAtDisc(layer.Handle(0)).media), BurnReadiness::Blank);
}

TEST(DiscEraseJob, BlanksARewritableAndFindsNoErasableDiscInACdR) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const std::string iso = documenttest::MakeImage(dir.path()).string();
    {
        opticaltest::EmulatedLayer layer(iso + ",media=cd-rw");
        _CDC_HANDLE1* drive = layer.Handle(0);
        const int media = LookAtDisc(drive).media;
        ASSERT_EQ(CheckBurnReadiness(drive, media), BurnReadiness::NotBlankRewritable);
        std::vector<JobPhase> phases;
        DiscEraseJob erase(drive, media, [&](const JobProgress& e) { phases.push_back(e.phase); });
        ASSERT_EQ(erase.Run(), kErrSuccess) << erase.ResultText();
        EXPECT_EQ(phases, std::vector<JobPhase>{JobPhase::Erasing});
        EXPECT_EQ(CheckBurnReadiness(drive, LookAtDisc(drive).media), BurnReadiness::Blank);
    }
    opticaltest::EmulatedLayer layer(iso + ",media=cd-r");
    DiscEraseJob erase(layer.Handle(0), kMediaLookFirst);
    EXPECT_EQ(erase.Run(), kErrFailed);
    EXPECT_EQ(erase.Problem(), DiscJobProblem::NoErasableDisc);
}

TEST(DiscBurnJob, ARecorderWhoseStoreAnotherDriveHoldsIsRefusedAsInUse) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const std::string iso = documenttest::MakeImage(dir.path()).string();
    const std::string store = (dir.path() / "disc.store").string();
    // Two drives over one store at once: the first holds it.
    opticaltest::EmulatedLayer layer(",media=cd-rw,store=" + store + ";,media=cd-rw,store=" + store);
    _CDC_HANDLE1* held = layer.Handle(1);
    EXPECT_FALSE(DriveInUse(layer.Handle(0)));
    EXPECT_TRUE(DriveInUse(held));
    EXPECT_TRUE(LookAtBurner(held).inUse);
    EXPECT_EQ(CheckBurnReadiness(held, LookAtDisc(held).media), BurnReadiness::InUse);
    const auto before = testsupport::ReadFileBytes(store);
    DiscBurnJob burn(OptionsFor(held, iso), nullptr);
    EXPECT_EQ(burn.Run(), kErrRecorderInUse);
    EXPECT_NE(burn.ResultText().find("in use by another program or burn"), std::string::npos) << burn.ResultText();
    DiscEraseJob erase(held, kMediaCdRw);
    EXPECT_EQ(erase.Run(), kErrRecorderInUse);
    EXPECT_TRUE(testsupport::ReadFileBytes(store) == before);
    // The holder itself burns as ever.
    EXPECT_EQ(CheckBurnReadiness(layer.Handle(0), LookAtDisc(layer.Handle(0)).media), BurnReadiness::Blank);
}

TEST(OpticalDrives, EachMediumIsNamedAndCheckedAsABurnSeesIt) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const std::string iso = documenttest::MakeImage(dir.path()).string();
    struct Row {
        std::string drive;
        const char* kind;
        int media;
        BurnReadiness readiness;
    };
    const std::vector<Row> rows = {
        {",media=cd-r", "CD-R", kMediaCdR, BurnReadiness::Blank},
        {iso + ",media=cd-r", "CD-R", kMediaCdR, BurnReadiness::NotBlankWriteOnce},
        {iso + ",media=cd-rw", "CD-RW", kMediaCdRw, BurnReadiness::NotBlankRewritable},
        {",media=dvd-rw", "DVD-RW", kMediaDvdMinusRw, BurnReadiness::Blank},
        {iso + ",media=dvd+rw", "DVD+RW", kMediaDvdPlusRw, BurnReadiness::Overwritable},
        {",media=dvd+r-dl", "DVD+R DL", kMediaDvdPlusR, BurnReadiness::Blank},
        {",media=dvd-r-dl", "DVD-R DL", kMediaDvdMinusR, BurnReadiness::Blank},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.drive);
        opticaltest::EmulatedLayer layer(row.drive);
        const DiscLook look = LookAtDisc(layer.Handle(0));
        ASSERT_EQ(look.state, DriveState::Disc);
        EXPECT_STREQ(look.kind, row.kind);
        EXPECT_EQ(look.media, row.media);
        EXPECT_EQ(CheckBurnReadiness(layer.Handle(0), look.media), row.readiness);
    }
}

}  // namespace
