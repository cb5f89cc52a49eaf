// The Explorer pane's "Add files to the current image file." on the
// disk-image and audio pages: files selected in the pane go into the folder
// the disk-image page shows (read back by mtype after the save) and onto the
// audio page as tracks, with a box for a file that is no CD audio.
#include <QAction>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QTest>

#include <gtest/gtest.h>

#include "document/audio_document.h"
#include "tests/media/audio_fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/disk_page_fixture.h"
#include "tests/ui/window_job_wait.h"
#include "ui/main/audio_page.h"
#include "ui/main/explorer_pane.h"
#include "ui/main/shell_views.h"

namespace fs = std::filesystem;

namespace {

// Shows folder in the window's Explorer pane, selects names there and
// presses the pane's add button.
void AddThroughExplorer(TISOMakerForm& window, const fs::path& folder, const std::vector<std::string>& names) {
    ExplorerPane& pane = *window.Explorer();
    pane.ShowFolder(QString::fromStdString(folder.string()));
    auto* model = static_cast<QFileSystemModel*>(pane.List()->CurrentView()->model());
    QItemSelectionModel* selection = pane.List()->CurrentView()->selectionModel();
    selection->clearSelection();
    for (const std::string& name : names) {
        const QString path = QString::fromStdString((folder / name).string());
        QTRY_VERIFY_WITH_TIMEOUT(model->index(path).isValid(), testsupport::kHungTestMs);
        selection->select(model->index(path), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QAction* add = pane.findChild<QAction*>("ToolButton24");
    ASSERT_NE(add, nullptr);
    add->trigger();
    // The add runs as a job: its end reaches the window by a queued call.
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
}

}  // namespace

TEST(ExplorerAddOnPages, TheDiskImagePageTakesTheFilesIntoItsShownFolder) {
    REQUIRE_TOOL("mtype");
    diskpagetest::DiskWindow w;
    const fs::path image = diskpagetest::MakeVolume(w.dir.path(), "volume.img", 16, 20 * 1024);
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(w.Open(image));
    w.page.ShowFolder("\\docs");
    const fs::path host = w.dir / "host";
    fs::create_directories(host);
    testsupport::WriteTextFile(host / "added.txt", "added from the pane\n");
    AddThroughExplorer(w.window, host, {"added.txt"});
    EXPECT_TRUE(w.window.DiskDocument()->Node("\\docs\\added.txt").has_value());
    EXPECT_FALSE(w.window.DiskDocument()->Node("\\added.txt").has_value());
    testsupport::LetModalsRun("TISOSaveForm");
    ASSERT_TRUE(w.window.SaveToolButtonClick());
    EXPECT_EQ(testsupport::RunCommand("MTOOLS_SKIP_CHECK=1 mtype -i " + testsupport::ShellQuote(image.string()) +
                                      " ::/docs/added.txt")
                  .output,
              "added from the pane\n");
}

TEST(ExplorerAddOnPages, TheAudioPageTakesTheFilesAsTracks) {
    testsupport::ScratchDir dir;
    const fs::path host = dir / "host";
    fs::create_directories(host);
    ASSERT_FALSE(mediatest::CdWave(host, "tone.wav", 1).empty());
    // The files are checked in a job under the page's progress dialog.
    testsupport::LetModalsRun("TISOConvertProgressForm");
    TISOMakerForm window;
    window.show();
    window.findChild<QAction*>("AudioCDImage1")->trigger();
    ASSERT_NE(window.Audio(), nullptr);
    ASSERT_EQ(window.CurrentPageKind(), kAudioPage);
    AddThroughExplorer(window, host, {"tone.wav"});
    EXPECT_EQ(window.Audio()->Document().TrackCount(), 1);
    // A 22 kHz WAV from sox is refused in the words of the drop, and the
    // add stops there.
    REQUIRE_TOOL("sox");
    ASSERT_EQ(testsupport::RunCommand("sox -n -r 22050 -c 2 -b 16 " + testsupport::ShellQuote((host / "low.wav").string()) +
                                      " synth 1 sine 440").status,
              0);
    testsupport::AnswerNextModal("OK");
    AddThroughExplorer(window, host, {"low.wav", "tone.wav"});
    EXPECT_EQ(testsupport::LastModal().text.toStdString(),
              "Can't recognise '" + (host / "low.wav").string() + "' file. or The samples rate of the music file isn't 44.1KH");
    EXPECT_EQ(window.Audio()->Document().TrackCount(), 1);
}
