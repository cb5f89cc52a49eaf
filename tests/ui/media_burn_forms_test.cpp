// The audio-CD and Video-CD burn dialogs on emulated CD-R recorders,
// offscreen: the disc a burn leaves equals the saved image of the same
// document track by track (cd-info lists the audio tracks, vcd-info reads
// the Video CD); a failed write names its drive command under the failure
// caption; a cancel ends under the cancel caption without a box; a disc
// that is not blank keeps the burn button off.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "document/audio_document.h"
#include "document/vcd_document.h"
#include "tests/media/audio_fixtures.h"
#include "tests/media/mpeg_fixtures.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/drive_list_wait.h"
#include "ui/dialogs/audio_burn_form.h"
#include "ui/dialogs/burn_drive_panel.h"
#include "ui/dialogs/vcd_burn_form.h"
#include "ui/language/multi_language.h"

namespace fs = std::filesystem;

namespace {

const CorvinMultiLanguage kEnglish;
constexpr size_t kFrame = 2352;

void WaitIdle(TAudioBurnForm& form) {
    QElapsedTimer clock;
    clock.start();
    while (!form.Idle() && clock.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(form.Idle()) << "the burn did not end";
    // The drive is looked at again after a burn; the layer goes only after.
    ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
}

void ChooseFirstSpeed(TAudioBurnForm& form) {
    ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
    form.DrivePanel->SpeedComboBox->setCurrentIndex(0);
    form.DriverComboBoxChange();
    ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
}

// The INDEX 01 frames of a sheet, in order.
std::vector<size_t> SheetStarts(const fs::path& cue) {
    const auto bytes = testsupport::ReadFileBytes(cue);
    const std::string text(bytes.begin(), bytes.end());
    const std::regex index(R"(INDEX 01 (\d\d):(\d\d):(\d\d))");
    std::vector<size_t> starts;
    for (std::sregex_iterator it(text.begin(), text.end(), index), end; it != end; ++it)
        starts.push_back(size_t(std::stoi((*it)[1]) * 4500 + std::stoi((*it)[2]) * 75 + std::stoi((*it)[3])));
    return starts;
}

// The recorder's disc as a BIN with its sheet.
fs::path DumpCue(const std::string& drive, const fs::path& cue) {
    const auto dump = testsupport::RunCommand(std::string(QUARNELL_BIN_DIR) + "/emudisc " +
                                              testsupport::ShellQuote(drive) + " dump cue " +
                                              testsupport::ShellQuote(cue.string()) + " 2>&1");
    EXPECT_EQ(dump.status, 0) << dump.output;
    return cue;
}

// Each track of the saved image against the same track on the disc: the
// frames from its INDEX 01 up to the next track's gap (head frames of the
// first track skipped, margin frames left out before a next track).
void ExpectSameTracks(const fs::path& savedCue, const fs::path& burnedCue, size_t headSkip, size_t gap) {
    const auto saved = SheetStarts(savedCue), burned = SheetStarts(burnedCue);
    ASSERT_EQ(burned.size(), saved.size());
    const auto image = testsupport::ReadFileBytes(fs::path(savedCue).replace_extension(".bin"));
    const auto disc = testsupport::ReadFileBytes(fs::path(burnedCue).replace_extension(".bin"));
    for (size_t t = 0; t < saved.size(); ++t) {
        SCOPED_TRACE(t);
        const bool last = t + 1 == saved.size();
        size_t frames = (last ? image.size() / kFrame : saved[t + 1]) - saved[t];
        if (!last) frames -= std::min(frames, gap);
        const size_t skip = t == 0 ? headSkip : 0;
        ASSERT_GT(frames, skip);
        const size_t from = (saved[t] + skip) * kFrame, at = (burned[t] + skip) * kFrame;
        const size_t bytes = (frames - skip) * kFrame;
        ASSERT_LE(from + bytes, image.size());
        ASSERT_LE(at + bytes, disc.size());
        EXPECT_TRUE(std::equal(image.begin() + long(from), image.begin() + long(from + bytes), disc.begin() + long(at)));
    }
}

class MediaBurnForms : public ::testing::Test {
protected:
    std::string Store() const { return ",media=cd-r,store=" + (dir_.path() / "disc.store").string(); }

    std::unique_ptr<AudioCdDocument> AudioDisc() {
        auto document = std::make_unique<AudioCdDocument>();
        const fs::path a = mediatest::CdWave(dir_.path(), "burn-a.wav", 1.5);
        const fs::path b = mediatest::CdWave(dir_.path(), "burn-b.wav", 0.8);
        EXPECT_TRUE(document->AddFile(a.string()));
        EXPECT_TRUE(document->AddFile(b.string()));
        return document;
    }

    std::unique_ptr<VideoCdDocument> VideoDisc() {
        auto document = std::make_unique<VideoCdDocument>(kVideoCdKind);
        std::vector<std::string> clips;
        for (const char* target : {"pal-vcd", "ntsc-vcd"}) clips.push_back(mediatest::MakeTargetClip(dir_.path(), target).string());
        VcdScanJob scan(*document, clips);
        scan.Run();
        EXPECT_EQ(scan.Result(), 0);
        document->ScanEnded();
        EXPECT_EQ(document->TrackCount(), 2);
        return document;
    }

    // Burns with the dialog's Burn button; its caption afterwards.
    QString Burn(TAudioBurnForm& form, bool cancelAtOnce = false) {
        ChooseFirstSpeed(form);
        EXPECT_TRUE(form.BurnBitBtn->isEnabled()) << form.DrivePanel->discLabel->text().toStdString();
        form.BurnBitBtnClick();
        EXPECT_FALSE(form.Idle());
        EXPECT_EQ(form.CloseBitBtn->text(), "&Cancel");
        if (cancelAtOnce) form.CloseBitBtnClick();
        WaitIdle(form);
        EXPECT_EQ(form.CloseBitBtn->text(), "&Close");
        return form.windowTitle();
    }

    testsupport::ScratchDir dir_;
};

TEST_F(MediaBurnForms, AudioDiscHoldsTheSavedImageTrackByTrack) {
    REQUIRE_TOOL("cd-info");
    auto document = AudioDisc();
    AudioSaveJob save(*document, (dir_ / "saved.cue").string());
    ASSERT_EQ(save.Run(), kErrSuccess);
    {
        opticaltest::EmulatedLayer layer(Store());
        TAudioBurnForm form(nullptr, kEnglish, *document);
        EXPECT_EQ(form.windowTitle(), "Burn Audio CD");
        ChooseFirstSpeed(form);
        testsupport::SaveScreenshot(form, "audio-burn-form");
        EXPECT_EQ(Burn(form), "Burn Audio CD! (Success)");
        EXPECT_EQ(form.LastResult(), kErrSuccess);
    }
    const fs::path burned = DumpCue(Store(), dir_ / "burned.cue");
    ExpectSameTracks(dir_ / "saved.cue", burned, 0, 0);
    const auto info = testsupport::RunCommand("cd-info --no-header --no-device-info --cue-file " +
                                              testsupport::ShellQuote(burned.string()) + " 2>&1");
    const std::regex audioTrack(R"(\n\s*\d+: \d\d:\d\d:\d\d\s+\d+ audio)");
    const auto listed = std::distance(std::sregex_iterator(info.output.begin(), info.output.end(), audioTrack),
                                      std::sregex_iterator());
    EXPECT_EQ(listed, 2) << info.output;

    // The disc is written now: no second burn onto it.
    opticaltest::EmulatedLayer layer(Store());
    TAudioBurnForm again(nullptr, kEnglish, *document);
    ChooseFirstSpeed(again);
    EXPECT_EQ(again.DrivePanel->discLabel->text(), "The disc is not blank");
    EXPECT_FALSE(again.BurnBitBtn->isEnabled());
}

TEST_F(MediaBurnForms, VideoCdHoldsTheSavedImageTrackByTrack) {
    REQUIRE_TOOL("vcd-info");
    auto document = VideoDisc();
    VcdSaveJob save(*document, (dir_ / "saved.cue").string());
    ASSERT_EQ(save.Run(), kErrSuccess);
    {
        opticaltest::EmulatedLayer layer(Store());
        TVCDBurnForm form(nullptr, kEnglish, *document);
        EXPECT_EQ(form.windowTitle(), "Burn VCD/SVCD");
        ChooseFirstSpeed(form);
        testsupport::SaveScreenshot(form, "vcd-burn-form");
        EXPECT_EQ(Burn(form), "Burn VCD! (Success)");
    }
    // The first track's volume times are stamped anew by each layout; the
    // frames between two tracks are the recorder's own run-out and gap.
    const fs::path burned = DumpCue(Store(), dir_ / "burned.cue");
    ExpectSameTracks(dir_ / "saved.cue", burned, 17, 152);
    const auto info = testsupport::RunCommand("vcd-info -c " + testsupport::ShellQuote(burned.string()) + " 2>&1");
    EXPECT_NE(info.output.find("entries: 2"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("CD-ROM TRACKS (1 - 3)"), std::string::npos) << info.output;
}

TEST_F(MediaBurnForms, FailedWritesAreNamedAndCancelEndsQuietly) {
    auto audio = AudioDisc();
    auto video = VideoDisc();
    struct Row {
        bool video;
        const char* failure;
        const char* cancel;
    };
    const Row rows[] = {
        {false, "Burn Audio CD! (Failure)", "Burn Audio CD! (Cancel)"},
        {true, "Burn VCD! (Failure)", "Burn VCD! (Cancel)"},
    };
    const auto makeForm = [&](bool isVideo) -> std::unique_ptr<TAudioBurnForm> {
        if (isVideo) return std::make_unique<TVCDBurnForm>(nullptr, kEnglish, *video);
        return std::make_unique<TAudioBurnForm>(nullptr, kEnglish, *audio);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failure);
        {
            opticaltest::EmulatedLayer layer(",media=cd-r,writeerror=40");
            auto form = makeForm(row.video);
            testsupport::AnswerNextModal("OK");
            EXPECT_EQ(Burn(*form), row.failure);
            EXPECT_NE(form->LastResult(), kErrSuccess);
            EXPECT_TRUE(testsupport::LastModal().text.contains("Drive command WRITE(10) failed"))
                << testsupport::LastModal().text.toStdString();
            EXPECT_EQ(testsupport::LastModal().caption, "ERROR");
        }
        opticaltest::EmulatedLayer layer(",media=cd-r");
        auto form = makeForm(row.video);
        const int boxes = testsupport::ModalsSeen();
        EXPECT_EQ(Burn(*form, true), row.cancel);
        EXPECT_EQ(testsupport::ModalsSeen(), boxes) << "a cancel shows no box";
        EXPECT_TRUE(form->CloseBitBtn->isEnabled());
    }
}

// A track's file removed after it was added stops the burn, and the box
// names that file.
TEST_F(MediaBurnForms, ATrackFileTheBurnCannotReadIsNamed) {
    auto audio = AudioDisc();
    const fs::path gone = dir_ / "burn-b.wav";
    fs::remove(gone);
    opticaltest::EmulatedLayer layer(Store());
    TAudioBurnForm form(nullptr, kEnglish, *audio);
    testsupport::AnswerNextModal("OK");
    EXPECT_EQ(Burn(form), "Burn Audio CD! (Failure)");
    EXPECT_EQ(testsupport::LastModal().text.toStdString(),
              "Failed to read '" + gone.string() +
                  "': it is damaged, or it was changed or removed since it was added. The operation was stopped.");
}

}  // namespace
