// Quarnell's DVD-Video commands through the real window over the real
// engine, on VIDEO_TS folders authored by dvdauthor and images laid out by
// genisoimage: New from VIDEO_TS.IFO, the offer to take an opened DVD-Video
// image as one, Save writing a new file from the IFO headers, and the
// compilation burned onto an emulated DVD-R. isoinfo's sectors against the
// IFOs' pointers and lsdvd's titles judge what was written.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "document/image_document.h"
#include "tests/media/dvd_fixtures.h"
#include "tests/optical/optical_fixture.h"
#include "tests/ui/document_test_support.h"
#include "tests/ui/drive_list_wait.h"
#include "tests/ui/window_job_wait.h"
#include "ui/dialogs/burn_drive_panel.h"
#include "ui/dialogs/burn_form.h"
#include "ui/main/iso_page.h"
#include "ui/main/main_window.h"

namespace {

using namespace doctest;
using testsupport::AnswerNextModal;
using testsupport::LastModal;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;

QString Text(const fs::path& path) { return QString::fromStdString(path.string()); }

// What page 5 shows: the DVD-Video document with its two locked folders.
void ExpectDvdPage(TISOMakerForm& window) {
    EXPECT_TRUE(window.Document().IsDvdVideo());
    EXPECT_TRUE(window.Document().IsSystemObject("\\VIDEO_TS"));
    EXPECT_TRUE(window.Document().IsSystemObject("\\AUDIO_TS"));
    auto* picture = window.findChild<QLabel*>("BootImager");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->toolTip(), "DVD Video image");
    // A later refresh of the page's properties keeps what the page is.
    window.IsoView().PropertiesChanged();
    QApplication::processEvents();
    EXPECT_EQ(picture->toolTip(), "DVD Video image");
    EXPECT_NE(window.findChild<QToolButton*>("BurnCompilationButton"), nullptr);
}

TEST(DvdVideoWindow, NewFromVideoTsIsSavedAndBurnedWhereTheIfosSay) {
    for (const char* tool : {"isoinfo", "lsdvd"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path videoTs = mediatest::AuthorVideoTs(dir.path(), 2);
    ASSERT_FALSE(videoTs.empty());
    TISOMakerForm window;
    window.show();
    QAction* item = window.findChild<QAction*>("DVDVideoimage1");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    // A title set's IFO is no video manager: the error box, and the image
    // stays the new data image it was.
    window.dvdIfoQuestion = [&](QWidget*) { return Text(videoTs / "VTS_01_0.IFO"); };
    AnswerNextModal("OK");
    item->trigger();
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
    EXPECT_EQ(LastModal().caption, "ERROR");
    EXPECT_FALSE(window.Document().IsDvdVideo());
    EXPECT_EQ(window.Document().Children("\\").size(), 0u);

    // The folder is read by a window job: the command returns while it runs,
    // and the page comes with the job's end.
    window.dvdIfoQuestion = [&](QWidget*) { return Text(videoTs / "VIDEO_TS.IFO"); };
    item->trigger();
    EXPECT_TRUE(WindowJobRunning(&window));
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
    ExpectDvdPage(window);

    // Save says why it writes a new file, then asks for its name; the saved
    // file is read back as DVD-Video (a window job) without asking again.
    const fs::path saved = dir / "dvd.iso";
    window.isoNameQuestion = [&](QWidget*) { return Text(saved); };
    LetSaveRun();
    AnswerNextModal("OK");
    ASSERT_TRUE(window.SaveToolButtonClick());
    EXPECT_EQ(LastModal().text.toStdString(),
              "A DVD-Video image is not saved in place: players find its files by the sectors its IFO files name, and "
              "a save in place could move them. Nothing was written; save it as a new image file instead.");
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
    ExpectDvdPage(window);
    EXPECT_EQ(window.windowTitle(), "Quarnell Maker - " + Text(saved));
    mediatest::ExpectFilesWhereIfosSay(saved, 2);
    const auto listed = mediatest::IsoinfoVideoTs(saved);
    const auto first = listed.find("VIDEO_TS.IFO");
    ASSERT_NE(first, listed.end());
    EXPECT_EQ(first->second, 284u);
    EXPECT_EQ(mediatest::LsdvdTitles(saved).size(), 2u);
    EXPECT_EQ(mediatest::LsdvdTitles(saved), mediatest::LsdvdTitles(videoTs.parent_path()));

    // The page's burn button writes the same layout onto a blank DVD-R.
    const std::string drive = ",media=dvd-r,store=" + (dir / "disc.store").string();
    {
        opticaltest::EmulatedLayer layer(drive);
        auto* burn = window.findChild<QToolButton*>("BurnCompilationButton");
        ASSERT_NE(burn, nullptr);
        ASSERT_TRUE(burn->isEnabled());
        EngineErrorCode burned = kErrFailed;
        testsupport::HandleNextModal([&burned](QWidget& modal) {
            auto* form = qobject_cast<TISOBurnCDForm*>(&modal);
            ASSERT_NE(form, nullptr) << modal.metaObject()->className();
            ASSERT_TRUE(testsupport::WaitForDrivePanel(*form->DrivePanel));
            form->DrivePanel->SpeedComboBox->setCurrentIndex(0);
            form->DriverComboBoxChange();
            ASSERT_TRUE(testsupport::WaitForDrivePanel(*form->DrivePanel));
            ASSERT_TRUE(form->BurnBitBtn->isEnabled());
            form->BurnBitBtnClick();
            QElapsedTimer clock;
            clock.start();
            while (!form->Idle() && clock.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 50);
            burned = form->LastResult();
            ASSERT_TRUE(testsupport::WaitForDrivePanel(*form->DrivePanel));
            form->CloseBitBtnClick();
        });
        burn->click();
        ASSERT_EQ(burned, kErrSuccess);
    }
    const fs::path back = dir / "back.iso";
    const auto dump = RunCommand(std::string(QUARNELL_BIN_DIR) + "/emudisc " + testsupport::ShellQuote(drive) +
                                 " dump iso " + Q(back) + " 2>&1");
    ASSERT_EQ(dump.status, 0) << dump.output;
    mediatest::ExpectFilesWhereIfosSay(back, 2);
    EXPECT_EQ(mediatest::LsdvdTitles(back), mediatest::LsdvdTitles(videoTs.parent_path()));
}

TEST(DvdVideoWindow, AnOpenedImageIsOfferedAndNeverSavedInPlace) {
    for (const char* tool : {"genisoimage", "isoinfo", "lsdvd"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path image = mediatest::AuthoredDvdImage(dir.path(), dir / "g.iso");
    ASSERT_FALSE(image.empty());
    const auto bytes = ReadFileBytes(image);
    const auto titles = mediatest::LsdvdTitles(image);
    ASSERT_EQ(titles.size(), 1u);
    TISOMakerForm window;
    window.show();
    LetSaveRun();

    // Cancel keeps the general image; an edit of it is still never saved
    // in place: Save asks for a new name, and declining writes nothing.
    AnswerNextModal("Cancel");
    ASSERT_TRUE(window.OpenImageFile(Text(image)));
    EXPECT_TRUE(LastModal().text.contains("'" + Text(image) + "' is a DVD Video image file")) << LastModal().text.toStdString();
    EXPECT_FALSE(window.Document().IsDvdVideo());
    EXPECT_TRUE(window.Document().HoldsDvdVideo());
    testsupport::WriteTextFile(dir / "extra.bin", std::string(300000, 'x'));
    ASSERT_EQ(window.Document().AddHostFiles((dir / "extra.bin").string(), {}).code, kErrSuccess);
    window.isoNameQuestion = [](QWidget*) { return QString(); };
    AnswerNextModal("OK");
    EXPECT_FALSE(window.SaveToolButtonClick());
    EXPECT_TRUE(LastModal().text.startsWith("A DVD-Video image is not saved in place")) << LastModal().text.toStdString();
    EXPECT_TRUE(ReadFileBytes(image) == bytes);

    // OK takes it as DVD-Video (page 5): saved anew from the IFO plan, its
    // names keep the version they had.
    AnswerNextModal("OK");
    ASSERT_TRUE(window.OpenImageFile(Text(image)));
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
    ExpectDvdPage(window);
    const fs::path again = dir / "again.iso";
    window.isoNameQuestion = [&](QWidget*) { return Text(again); };
    ASSERT_TRUE(window.SaveAs1Click());
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
    ExpectDvdPage(window);
    EXPECT_TRUE(ReadFileBytes(image) == bytes);
    const auto listed = mediatest::IsoinfoVideoTs(again);
    for (const char* name : {"VIDEO_TS.IFO;1", "VTS_01_0.IFO;1", "VTS_01_1.VOB;1"})
        EXPECT_TRUE(listed.count(name)) << name;
    mediatest::ExpectFilesWhereIfosSay(again, 1);
    EXPECT_EQ(mediatest::LsdvdTitles(again), titles);
}

// The names 7z lists in an image's VIDEO_TS folder.
std::set<std::string> SevenZipVideoTs(const fs::path& image) {
    const auto listing = RunCommand("7z l -slt " + Q(image) + " 2>&1");
    EXPECT_EQ(listing.status, 0) << listing.output;
    std::set<std::string> names;
    std::istringstream lines(listing.output);
    const std::string lead = "Path = VIDEO_TS/";
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(lead, 0) == 0) names.insert(line.substr(lead.size()));
    return names;
}

// A copy of a disc with lower-case names (as Linux shows a mounted DVD by
// default) gives an image with every title set under the names players look
// up; a folder that yields no title set is refused with a box that says so,
// and the image that was open stays.
TEST(DvdVideoWindow, ALowerCaseFolderKeepsItsTitlesAndOneWithoutTitlesIsRefused) {
    for (const char* tool : {"7z", "lsdvd"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path videoTs = mediatest::AuthorVideoTs(dir.path(), 2);
    ASSERT_FALSE(videoTs.empty());
    const fs::path lower = dir / "copy" / "video_ts";
    fs::create_directories(lower);
    std::set<std::string> authored;
    for (const auto& entry : fs::directory_iterator(videoTs)) {
        const std::string name = entry.path().filename().string();
        authored.insert(name);
        std::string small = name;
        std::transform(small.begin(), small.end(), small.begin(), [](unsigned char c) { return std::tolower(c); });
        fs::copy_file(entry.path(), lower / small);
    }
    TISOMakerForm window;
    window.show();
    LetSaveRun();
    QAction* item = window.findChild<QAction*>("DVDVideoimage1");
    ASSERT_NE(item, nullptr);
    window.dvdIfoQuestion = [&](QWidget*) { return Text(lower / "video_ts.ifo"); };
    item->trigger();
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
    ExpectDvdPage(window);
    const fs::path saved = dir / "dvd.iso";
    window.isoNameQuestion = [&](QWidget*) { return Text(saved); };
    ASSERT_TRUE(window.SaveAs1Click());
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
    EXPECT_EQ(SevenZipVideoTs(saved), authored);
    EXPECT_EQ(mediatest::LsdvdTitles(saved).size(), 2u);
    EXPECT_EQ(mediatest::LsdvdTitles(saved), mediatest::LsdvdTitles(videoTs.parent_path()));

    const fs::path bare = dir / "bare" / "video_ts";
    fs::create_directories(bare);
    fs::copy_file(lower / "video_ts.ifo", bare / "video_ts.ifo");
    window.dvdIfoQuestion = [&](QWidget*) { return Text(bare / "video_ts.ifo"); };
    AnswerNextModal("OK");
    item->trigger();
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
    EXPECT_EQ(LastModal().caption, "ERROR");
    EXPECT_EQ(LastModal().text.toStdString(),
              "DVD Video error: The VIDEO_TS folder holds no title set (VTS_01_0.IFO), so a disc of it would play "
              "nothing. No image was made.");
    ExpectDvdPage(window);
    EXPECT_EQ(window.Document().Path(), saved.string());
}

}  // namespace
