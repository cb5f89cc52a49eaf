// The Video-CD and audio pages in the main window: new discs from the menu,
// scans through the scan dialog with a bad file, a cancel and a drop, the
// track rows, deletes, the audio page's drops, pauses, moves, playback
// without a sound output, saving and reopening, the gauge, the close
// question and the one asked before an image opened from the Explorer pane
// replaces a changed disc.
#include <QAbstractItemView>
#include <QApplication>
#include <QAction>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "document/audio_document.h"
#include "document/image_document.h"
#include "document/vcd_document.h"
#include "tests/media/audio_fixtures.h"
#include "tests/media/mpeg_fixtures.h"
#include "tests/support/cd_images.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/launch_recorder.h"
#include "tests/support/qt/shown_dialogs.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/support/qt/stand_in_opener.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/dialogs/extract_form.h"
#include "ui/dialogs/search_form.h"
#include "ui/dialogs/search_results_model.h"
#include "ui/dialogs/vcd_track_add_form.h"
#include "tests/ui/iso_page_fixture.h"
#include "ui/main/audio_page.h"
#include "ui/main/explorer_pane.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_drop.h"
#include "ui/main/iso_page.h"
#include "ui/main/main_window.h"
#include "ui/main/media_open.h"
#include "ui/main/media_page_hooks.h"
#include "ui/main/shell_views.h"
#include "ui/main/vcd_page.h"
#include "tests/ui/window_job_wait.h"

namespace {

namespace fs = std::filesystem;

QStringList Column(QTreeWidget* list, int column) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
    return texts;
}

std::unique_ptr<QMimeData> Drop(const std::vector<fs::path>& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const fs::path& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
    data->setUrls(urls);
    return data;
}

// Double-clicks file's row in the window's Explorer pane, as a user does.
void DoubleClickInExplorer(TISOMakerForm& window, const fs::path& file) {
    ExplorerPane& pane = *window.Explorer();
    pane.ShowFolder(QString::fromStdString(file.parent_path().string()));
    QAbstractItemView* view = pane.List()->CurrentView();
    auto* model = static_cast<QFileSystemModel*>(view->model());
    const QString path = QString::fromStdString(file.string());
    // The model reads the folder on a thread of its own and sorts the rows
    // after they came (its layout changes then): the row is clicked once
    // they all stand.
    const QModelIndex folder = model->index(QString::fromStdString(file.parent_path().string()));
    const auto entries = std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator());
    bool sorted = model->rowCount(folder) == entries;
    QObject watch;
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &watch, [&sorted] { sorted = false; });
    QObject::connect(model, &QAbstractItemModel::layoutChanged, &watch, [&sorted] { sorted = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(folder) == entries && sorted; },
                                testsupport::kHungTestMs))
        << file;
    const QModelIndex row = model->index(path);
    ASSERT_TRUE(row.isValid()) << file;
    view->scrollTo(row);
    const QPoint at = view->visualRect(row).center();
    // The widget's own events, as the desktop sends them: a double-click
    // event comes after the press and release of its first click.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
}

class MediaPages : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = MediaHooks();
        // Jobs run where the test can wait for them.
        MediaHooks().runJob = [](QWidget*, const MediaPageHooks::JobFactory& make) { return make({})->Run(); };
        window_ = std::make_unique<TISOMakerForm>();
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    void TearDown() override {
        window_.reset();
        MediaHooks() = saved_;
    }
    void Trigger(const char* item) {
        QAction* action = window_->findChild<QAction*>(item);
        ASSERT_TRUE(action && action->isEnabled()) << item;
        action->trigger();
    }
    MediaPageHooks saved_;
    std::unique_ptr<TISOMakerForm> window_;
    testsupport::ScratchDir dir_;
};

// The files label of the Video-CD scan dialog as it closes, with a picture
// of it: the dialog ends by itself when its scan does.
class ScanDialogWatch : public QObject {
public:
    ScanDialogWatch() { qApp->installEventFilter(this); }
    ~ScanDialogWatch() override { qApp->removeEventFilter(this); }
    QString filesLabel;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Hide) return false;
        if (auto* form = dynamic_cast<TVCDTrackAddForm*>(watched)) {
            filesLabel = form->FilesLabel->text();
            testsupport::SaveScreenshot(*form, "scan-dialog");
        }
        return false;
    }
};

TEST_F(MediaPages, VideoCdPageScansAddsAndDeletes) {
    const fs::path pal = mediatest::MakeTargetClip(dir_.path(), "pal-vcd");
    const fs::path wav = mediatest::CdWave(dir_.path(), "sound.wav", 0.5);
    Trigger("VideoCDimagefilebin1");
    VideoCdPage* page = window_->VideoCd();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(window_->CurrentPageKind(), kDataPage);
    EXPECT_EQ(page->Document().Kind(), kVideoCdKind);
    EXPECT_FALSE(page->BurnButton()->isEnabled());

    // The scan dialog ends by itself, maybe before a poll of the modal
    // answerer sees it (which would take the error box for it): it is let
    // run, and its files label read as it closes.
    ScanDialogWatch scan;
    testsupport::LetModalsRun("TVCDTrackAddForm");
    testsupport::AnswerNextModal("OK");
    page->AddFiles({QString::fromStdString(pal.string()), QString::fromStdString(wav.string()),
                    QString::fromStdString(pal.string())},
                   false);
    testsupport::StopLettingModalsRun("TVCDTrackAddForm");
    EXPECT_TRUE(scan.filesLabel.endsWith("/3 file(s)")) << scan.filesLabel.toStdString();
    EXPECT_EQ(testsupport::LastModal().caption, "ERROR");
    EXPECT_EQ(testsupport::LastModal().text.toStdString(),
              "'" + wav.string() + "' is an invalid VCD file or this mpeg file was not encoded in VCD format!");
    QTreeWidget* list = page->TrackList();
    EXPECT_EQ(Column(list, 0), QStringList{"1"});
    EXPECT_EQ(Column(list, 3), QStringList{"00:02.02"});
    EXPECT_EQ(Column(list, 4), QStringList{"352 x 288"});
    EXPECT_TRUE(window_->findChild<QLabel*>("CapabilityLabel")->text().startsWith("Total Size: "));
    EXPECT_TRUE(window_->windowTitle().endsWith("*"));
    testsupport::SaveScreenshot(*window_, "video-cd-page");

    // A cancelled scan is no fault of the file: no box, a word in the status bar.
    testsupport::HandleNextModal([](QWidget& modal) { static_cast<TVCDTrackAddForm&>(modal).CancelBtn->click(); });
    page->AddFiles({QString::fromStdString(pal.string())}, false);
    EXPECT_EQ(window_->statusBar()->currentMessage(), "Scanning cancelled");

    // A dropped file that does not open is named with the drop's text. Its
    // scan dialog ends at once, maybe before the harness's poll sees it, so
    // it is let run rather than queued for (a queued handler would take the
    // error box instead and leave it open).
    testsupport::LetModalsRun("TVCDTrackAddForm");
    testsupport::AnswerNextModal("OK");
    EXPECT_TRUE(page->DropMimeData(*Drop({dir_ / "missing.mpg"})));
    EXPECT_EQ(testsupport::LastModal().text.toStdString(), "Can't open '" + (dir_ / "missing.mpg").string() + "' file");

    const int rows = list->topLevelItemCount();
    list->topLevelItem(0)->setSelected(true);
    page->VCDPopupMenuPopup();
    EXPECT_TRUE(page->findChild<QAction*>("Delete3")->isEnabled());
    EXPECT_TRUE(page->findChild<QAction*>("BurnVCDimageonthefly1")->isEnabled());
    EXPECT_TRUE(page->BurnButton()->isEnabled());
    page->Delete3Click();
    EXPECT_EQ(list->topLevelItemCount(), rows - 1);
    page->VCDPopupMenuPopup();
    EXPECT_FALSE(page->findChild<QAction*>("Extract4")->isEnabled());

    // A new Super Video CD asks about the unsaved disc; Cancel keeps it.
    testsupport::AnswerNextModal("Cancel");
    Trigger("SuperVideoCDImage1");
    EXPECT_EQ(window_->VideoCd(), page);
    testsupport::AnswerNextModal("No");
    Trigger("SuperVideoCDImage1");
    ASSERT_NE(window_->VideoCd(), nullptr);
    EXPECT_EQ(window_->VideoCd()->Document().Kind(), kSuperVideoCdKind);
    EXPECT_EQ(window_->VideoCd()->TrackList()->topLevelItemCount(), 0);
}

TEST_F(MediaPages, AudioPageEditsPlaysSavesAndReopens) {
    const fs::path a = mediatest::CdWave(dir_.path(), "p45.wav", 45.0 / 75);
    const fs::path b = mediatest::CdWave(dir_.path(), "p30.wav", 30.0 / 75);
    testsupport::WriteTextFile(dir_ / "text.wav", "not a sound");
    Trigger("AudioCDImage1");
    AudioPage* page = window_->Audio();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(window_->CurrentPageKind(), kAudioPage);
    EXPECT_EQ(window_->windowTitle(), "Quarnell Maker - Audio Image File");

    page->AddFiles({QString::fromStdString(a.string()), QString::fromStdString(b.string())});
    // A drop stops at the first file it cannot take.
    testsupport::AnswerNextModal("OK");
    EXPECT_TRUE(page->DropMimeData(*Drop({a, dir_ / "text.wav", b})));
    EXPECT_EQ(testsupport::LastModal().text.toStdString(),
              "Can't recognise '" + (dir_ / "text.wav").string() + "' file. or The samples rate of the music file isn't 44.1KH");
    QTreeWidget* list = page->TrackList();
    EXPECT_EQ(Column(list, 1), (QStringList{"p45.wav", "p30.wav", "p45.wav"}));
    EXPECT_EQ(Column(list, 3), (QStringList{"00:02.00", "00:02.00", "00:02.00"}));
    EXPECT_EQ(window_->findChild<QLabel*>("StatusPanel2")->text(), "Total 3 Audio Tracks");
    window_->UpdateCapacityDisplay();
    EXPECT_EQ(window_->findChild<QLabel*>("fcLabel1")->text(), "Max. 700M");
    EXPECT_EQ(window_->findChild<QProgressBar*>("CapabilityProgressBar")->maximum(), 360000);
    EXPECT_EQ(window_->findChild<QProgressBar*>("CapabilityProgressBar")->value(), 45 + 30 + 45 + 3 * 150);

    // Pause of the selection through the dialog; moves keep the top block.
    list->topLevelItem(1)->setSelected(true);
    testsupport::HandleNextModal([](QWidget& modal) {
        auto* spin = modal.findChild<QSpinBox*>("PuaseSpinEdit");
        EXPECT_EQ(spin->value(), 2);
        spin->setValue(3);
        testsupport::SaveScreenshot(modal, "audio-pause");
        modal.findChild<QPushButton*>("BitBtn1")->click();
    });
    page->SetPause1Click();
    EXPECT_EQ(Column(list, 3), (QStringList{"00:02.00", "00:03.00", "00:02.00"}));
    page->SelectRows({0, 2});
    page->MoveUpClick();
    EXPECT_EQ(Column(list, 1), (QStringList{"p45.wav", "p45.wav", "p30.wav"}));
    EXPECT_EQ(page->SelectedRows(), std::vector<int>{1});

    // Without a sound output the player ends at once and the buttons follow.
    auto* play = page->ToolBar()->findChild<QAction*>("AudioPlayButton");
    auto* stop = page->ToolBar()->findChild<QAction*>("AudioStopButton");
    EXPECT_TRUE(play->isEnabled());
    page->AudioPlayBtnClick();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        page->UpdatePlayButtons();
        return !stop->isEnabled();
    }));
    testsupport::SaveScreenshot(*window_, "audio-page");

    page->SelectRows({0, 1});
    page->Delete4Click();
    EXPECT_EQ(Column(list, 1), QStringList{"p30.wav"});

    // Save reopens the image as the page's document.
    ASSERT_TRUE(page->SaveAudioImageAs(QString::fromStdString((dir_ / "disc.cue").string())));
    EXPECT_TRUE(fs::exists(dir_ / "disc.bin"));
    AudioPage* reopened = window_->Audio();
    ASSERT_NE(reopened, nullptr);
    EXPECT_NE(reopened, page);
    EXPECT_EQ(reopened->Document().Path(), (dir_ / "disc.cue").string());
    EXPECT_EQ(reopened->TrackList()->topLevelItemCount(), 1);
    EXPECT_FALSE(reopened->Document().IsModified());

    // Closing asks about a changed audio disc.
    reopened->Document().SetModified(true);
    testsupport::AnswerNextModal("Cancel");
    EXPECT_EQ(window_->AskToSave(), TISOMakerForm::kAnswerCancel);
    EXPECT_EQ(testsupport::LastModal().text.toStdString(), "Do you want to save " + (dir_ / "disc.cue").string() + "?");
    reopened->Document().SetModified(false);
}

// A damaged MP3 (noise between two frames) is refused when added, the box
// naming it and the damage; a track whose file can no longer be read fails
// the save with a box that names that file, and nothing is saved.
TEST_F(MediaPages, AudioFilesThatCannotBeReadWholeAreNamed) {
    const fs::path damaged = mediatest::DamagedMp3(dir_.path(), "damaged.mp3");
    const fs::path wave = mediatest::CdWave(dir_.path(), "p45.wav", 45.0 / 75);
    ASSERT_FALSE(damaged.empty());
    ASSERT_FALSE(wave.empty());
    Trigger("AudioCDImage1");
    AudioPage* page = window_->Audio();
    ASSERT_NE(page, nullptr);
    testsupport::AnswerNextModal("OK");
    page->AddFiles({QString::fromStdString(damaged.string()), QString::fromStdString(wave.string())});
    EXPECT_EQ(testsupport::LastModal().caption, "ERROR");
    EXPECT_EQ(testsupport::LastModal().text.toStdString(),
              "'" + damaged.string() +
                  "' is damaged: its sound does not decode to its end, so it would stop a save or burn midway.");
    EXPECT_EQ(Column(page->TrackList(), 1), QStringList{"p45.wav"});

    fs::remove(wave);
    testsupport::AnswerNextModal("OK");
    EXPECT_FALSE(page->SaveAudioImageAs(QString::fromStdString((dir_ / "disc.cue").string())));
    EXPECT_EQ(testsupport::LastModal().text.toStdString(),
              "Failed to read '" + wave.string() +
                  "': it is damaged, or it was changed or removed since it was added. The operation was stopped.");
    EXPECT_FALSE(fs::exists(dir_ / "disc.cue"));
    EXPECT_FALSE(fs::exists(dir_ / "disc.bin"));
}

// An hour of MP3 is checked off the window's thread, with the page's
// progress dialog: a timer of the window's thread keeps firing in every
// tenth of a second of the decode (a few may go to a busy machine's other
// work; a decode on that thread would take them all), and Escape in that
// dialog cancels the add.
TEST_F(MediaPages, AddingAnHourOfMp3KeepsTheWindowAnswering) {
    // Ten seconds of frames without an encoder tag, 360 times over: a
    // constant bit rate, so its length follows from its size.
    constexpr int kBitRate = 96000;
    const fs::path hour = mediatest::MakeSoundClip(
        dir_.path(), "hour-44k.mp3", "lame",
        "sox -n -r 44100 -c 2 -t wav - synth 10 sine 300-3000 vol 0.5 | lame -S -t -b 96 --resample 44.1 - "
        "\"$OUT.part\" && for i in $(seq 360); do cat \"$OUT.part\"; done > \"$OUT\" && rm \"$OUT.part\"");
    ASSERT_FALSE(hour.empty());
    MediaHooks().runJob = saved_.runJob;
    Trigger("AudioCDImage1");
    AudioPage* page = window_->Audio();
    ASSERT_NE(page, nullptr);

    testsupport::LetModalsRun("TISOConvertProgressForm");
    constexpr qint64 kAnswerMs = 100;
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    std::set<qint64> answered;  // the tenths of a second in which the timer fired
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        answered.insert(now / kAnswerMs);
    });
    clock.start();
    timer.start();
    page->AddFiles({QString::fromStdString(hour.string())});
    const qint64 took = clock.elapsed();
    timer.stop();
    longest = std::max(longest, took - last);
    const qint64 tenths = took / kAnswerMs + 1;
    EXPECT_GE(static_cast<qint64>(answered.size()) * 10, tenths * 9)
        << "the window answered in " << answered.size() << " of the " << tenths << " tenths of a second the add took";
    EXPECT_LT(longest, 10 * kAnswerMs) << "the window's thread stood still while the file was checked";
    ASSERT_EQ(page->TrackList()->topLevelItemCount(), 1);
    // An hour of sound (to the second) and the pause.
    const double seconds = static_cast<double>(fs::file_size(hour)) * 8 / kBitRate;
    EXPECT_NEAR(static_cast<double>(page->Document().TotalSectors()), seconds * 75 + 150, 75);
    testsupport::StopLettingModalsRun("TISOConvertProgressForm");

    testsupport::HandleNextModal([](QWidget& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
    page->AddFiles({QString::fromStdString(hour.string())});
    EXPECT_EQ(page->TrackList()->topLevelItemCount(), 1) << "a cancelled add added a track";
}

// The folder the audio tracks were extracted into opens through the desktop's
// opener, watched: where no program opens it, a box says so and names it.
TEST_F(MediaPages, AnExtractedFolderNoProgramOpensIsNamedInABox) {
    const fs::path wave = mediatest::CdWave(dir_.path(), "p45.wav", 45.0 / 75);
    Trigger("AudioCDImage1");
    AudioPage* page = window_->Audio();
    ASSERT_NE(page, nullptr);
    page->AddFiles({QString::fromStdString(wave.string())});
    const fs::path folder = dir_ / "tracks";
    fs::create_directories(folder);
    MediaHooks().askExtract = [&folder](QWidget*, bool, bool, MediaExtractChoice& choice) {
        choice.folder = folder.string();
        choice.all = true;
        choice.openFolder = true;
        return true;
    };
    testsupport::StandInOpener failing(dir_ / "opener", testsupport::StandInOpener::Kind::kFindsNothing);
    const int seen = testsupport::ModalsSeen();
    testsupport::AnswerNextModal("OK");
    ASSERT_EQ(page->ExtractThroughDialog(), kErrSuccess);
    ASSERT_TRUE(QTest::qWaitFor([&] { return testsupport::ModalsSeen() > seen; }, 20000));
    EXPECT_EQ(testsupport::LastModal().caption, "ERROR");
    EXPECT_EQ(testsupport::LastModal().text.toStdString(),
              "No program could open the folder \"" + folder.string() + "\".");
}

// The user data of every sector of a raw Mode 2 BIN, as the 2048-byte image
// isoinfo reads: the disc's file system lies in its Form 1 sectors.
fs::path UserDataImage(const fs::path& bin, const fs::path& iso) {
    constexpr size_t kRaw = 2352, kUserAt = 24, kUser = 2048;
    const std::vector<uint8_t> raw = testsupport::ReadFileBytes(bin);
    std::vector<uint8_t> data;
    for (size_t at = 0; at + kRaw <= raw.size(); at += kRaw)
        data.insert(data.end(), raw.begin() + at + kUserAt, raw.begin() + at + kUserAt + kUser);
    testsupport::WriteFileBytes(iso, data);
    return iso;
}

// Whether a RIFF/CDXA track holds stream, as a ripper takes it from the
// disc: the Form 2 user data of its raw sectors, the last one padded with
// zeros.
bool CdxaHoldsStream(const fs::path& cdxa, const fs::path& stream) {
    constexpr size_t kHeader = 44, kRaw = 2352, kUserAt = 24, kUser = 2324;
    const std::vector<uint8_t> track = testsupport::ReadFileBytes(cdxa);
    const std::vector<uint8_t> ripped = testsupport::ReadFileBytes(stream);
    if (track.size() < kHeader || (track.size() - kHeader) % kRaw != 0 || ripped.empty()) return false;
    std::vector<uint8_t> data;
    for (size_t at = kHeader; at < track.size(); at += kRaw)
        data.insert(data.end(), track.begin() + at + kUserAt, track.begin() + at + kUserAt + kUser);
    return data.size() >= ripped.size() && std::equal(ripped.begin(), ripped.end(), data.begin()) &&
           std::all_of(data.begin() + ripped.size(), data.end(), [](uint8_t b) { return b == 0; });
}

// The names isoinfo lists in one folder of the image, versions cut off.
std::vector<std::string> ListedNames(const fs::path& iso, const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& [name, entry] : isopagetest::IsoinfoFolder(iso, folder)) names.push_back(name.substr(0, name.find(';')));
    return names;
}

TEST_F(MediaPages, ImagesOpenOnTheirPages) {
    REQUIRE_TOOL("vcdimager");
    const fs::path pal = mediatest::MakeTargetClip(dir_.path(), "pal-vcd");
    const fs::path ntsc = mediatest::MakeTargetClip(dir_.path(), "ntsc-vcd");
    ASSERT_EQ(testsupport::RunCommand("cd " + testsupport::ShellQuote(dir_.path().string()) +
                                      " && vcdimager -t vcd2 -c v.cue -b v.bin " + testsupport::ShellQuote(pal.string()) +
                                      " " + testsupport::ShellQuote(ntsc.string()) + " >/dev/null 2>&1")
                  .status,
              0);
    // Opened, the disc is offered as a Video CD. Cancel keeps the general
    // image: the tree of the ISO track, as isoinfo reads it.
    const std::string cue = (dir_ / "v.cue").string();
    testsupport::AnswerNextModal("Cancel");
    ASSERT_TRUE(window_->OpenImageFile(QString::fromStdString(cue)));
    EXPECT_EQ(testsupport::LastModal().caption, "Query");
    EXPECT_EQ(testsupport::LastModal().text.toStdString(),
              "Quarnell has detected '" + cue + "' is a Video-CD image file. \nDo you want to load it as Video-CD "
              "image file? \nClick OK to try to load it as Video-CD image file. \nClick Cancel to load it as general "
              "CD/DVD image file. \n");
    EXPECT_EQ(window_->VideoCd(), nullptr);
    EXPECT_EQ(window_->windowTitle().toStdString(), "Quarnell Maker - " + cue);
    const fs::path track = UserDataImage(dir_ / "v.bin", dir_ / "v-track1.iso");
    for (const char* folder : {"/", "/MPEGAV", "/VCD"}) {
        std::string imagePath = folder;
        std::replace(imagePath.begin(), imagePath.end(), '/', '\\');
        std::vector<std::string> shown;
        for (const NodeView& node : window_->Document().Children(imagePath)) shown.push_back(node.name);
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, ListedNames(track, folder)) << folder;
    }

    // OK takes it on the Video-CD page: its tracks go through the scan
    // dialog in sources mode (which may end before a poll sees it).
    testsupport::ShownDialogs scans("TVCDTrackAddForm");
    testsupport::LetModalsRun("TVCDTrackAddForm");
    testsupport::AnswerNextModal("OK");
    ASSERT_TRUE(window_->OpenImageFile(QString::fromStdString(cue)));
    EXPECT_EQ(scans.Count(), 1);
    ASSERT_NE(window_->VideoCd(), nullptr);
    EXPECT_EQ(window_->VideoCd()->TrackList()->topLevelItemCount(), 2);
    EXPECT_EQ(window_->windowTitle().toStdString(), "Quarnell Maker - " + cue);

    // The open command puts an audio BIN/CUE on the audio page: sox's
    // samples under a hand-written sheet.
    REQUIRE_TOOL("sox");
    ASSERT_EQ(testsupport::RunCommand("sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw " +
                                      testsupport::ShellQuote((dir_ / "cd.bin").string()) + " synth 1 sine 440")
                  .status,
              0);
    testsupport::WriteTextFile(dir_ / "cd.cue", "FILE \"cd.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    ASSERT_TRUE(window_->OpenImageFile(QString::fromStdString((dir_ / "cd.cue").string())));
    EXPECT_EQ(window_->CurrentPageKind(), kAudioPage);
    ASSERT_NE(window_->Audio(), nullptr);
    EXPECT_EQ(window_->Audio()->TrackList()->topLevelItemCount(), 1);
    EXPECT_EQ(window_->VideoCd(), nullptr);

    // Save on that page writes the page's disc under the name asked for.
    window_->Audio()->Document().SetModified(true);
    const fs::path copy = dir_ / "copy.cue";
    testsupport::HandleNextModal([&](QWidget& modal) {
        auto& dialog = static_cast<QFileDialog&>(modal);
        dialog.selectFile(QString::fromStdString(copy.string()));
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    window_->findChild<QAction*>("Save1")->trigger();
    EXPECT_TRUE(fs::exists(dir_ / "copy.bin"));
    ASSERT_NE(window_->Audio(), nullptr);
    EXPECT_EQ(window_->Audio()->Document().Path(), copy.string());
    EXPECT_FALSE(window_->Audio()->Document().IsModified());

    // A file that is neither is left to the image document.
    testsupport::WriteTextFile(dir_ / "plain.txt", "text");
    EXPECT_FALSE(OpenAudioCdImage(*window_, (dir_ / "plain.txt").string(), nullptr));
}

// A new or opened Video CD takes the place of the window's image: the ISO
// views show the disc's own tree (not the image before it), follow its
// tracks, edit it, and show what the saved disc holds.
TEST_F(MediaPages, AVideoCdShowsItsOwnTreeInTheIsoViews) {
    REQUIRE_TOOL("isoinfo");
    const fs::path pal = mediatest::MakeTargetClip(dir_.path(), "pal-vcd");
    testsupport::WriteTextFile(dir_ / "old.txt", "old");
    testsupport::WriteTextFile(dir_ / "notes.txt", "notes");
    ASSERT_EQ(window_->Document().AddHostFiles((dir_ / "old.txt").string(), {}).code, kErrSuccess);
    IsoPage& iso = window_->IsoView();
    const auto shown = [&] {
        iso.SyncViews();
        std::vector<std::string> names;
        for (int row = 0; row < iso.ListModel().rowCount(); ++row) names.push_back(iso.ListModel().Entry(row)->name);
        std::sort(names.begin(), names.end());
        return names;
    };
    using Names = std::vector<std::string>;
    testsupport::AnswerNextModal("No");
    Trigger("VideoCDimagefilebin1");
    VideoCdPage* page = window_->VideoCd();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(shown(), (Names{"CDI", "EXT", "MPEGAV", "SEGMENT", "VCD"}));
    // The disc answers for its own save: an untouched new disc asks nothing.
    EXPECT_FALSE(window_->Document().IsModified());
    EXPECT_EQ(window_->AskToSave(), TISOMakerForm::kAnswerYes);
    // Its folders are the disc's: the views may not delete them.
    EXPECT_NE(window_->Document().RemoveNode("\\MPEGAV"), kErrSuccess);

    iso.ShowFolder("\\MPEGAV");
    EXPECT_TRUE(shown().empty());
    testsupport::LetModalsRun("TVCDTrackAddForm");
    page->AddFiles({QString::fromStdString(pal.string())}, false);
    ASSERT_EQ(page->TrackList()->topLevelItemCount(), 1);
    EXPECT_EQ(shown(), (Names{"AVSEQ01.DAT"})) << "the track file is missing from the ISO views";

    // A file added through the ISO views is the disc's edit and goes into its save.
    ASSERT_EQ(window_->Document().AddHostPathsTo("\\", {(dir_ / "notes.txt").string()}, {}).code, kErrSuccess);
    EXPECT_TRUE(page->Document().IsModified());
    iso.ShowFolder("\\");
    const Names root{"CDI", "EXT", "MPEGAV", "NOTES.TXT", "SEGMENT", "VCD"};
    Names withNotes = shown();
    for (std::string& name : withNotes) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    std::sort(withNotes.begin(), withNotes.end());
    EXPECT_EQ(withNotes, root);

    ASSERT_TRUE(page->SaveVideoCdImageAs(QString::fromStdString((dir_ / "disc.cue").string())));
    EXPECT_EQ(window_->windowTitle().toStdString(), "Quarnell Maker - " + (dir_ / "disc.cue").string())
        << "a saved disc is not marked modified";
    const fs::path image = UserDataImage(dir_ / "disc.bin", dir_ / "track1.iso");
    EXPECT_EQ(ListedNames(image, "/"), root);
    EXPECT_EQ(ListedNames(image, "/MPEGAV"), (Names{"AVSEQ01.DAT"}));
    EXPECT_EQ(ListedNames(image, "/VCD"), (Names{"ENTRIES.VCD", "INFO.VCD", "LOT.VCD", "PSD.VCD"}));
    iso.ShowFolder("\\VCD");
    EXPECT_EQ(shown(), ListedNames(image, "/VCD"));

    // Deleting the track empties its folder in the views too.
    page->TrackList()->topLevelItem(0)->setSelected(true);
    page->Delete3Click();
    iso.ShowFolder("\\MPEGAV");
    EXPECT_TRUE(shown().empty());

    // Another page lets go of the disc: the views show a new empty image.
    testsupport::AnswerNextModal("No");
    Trigger("New2");
    EXPECT_EQ(window_->VideoCd(), nullptr);
    iso.ShowFolder("\\");
    EXPECT_TRUE(shown().empty());
}

// The search window opens a found file's folder in the ISO views, which the
// Video-CD page shows its disc in: a changed disc stays, with its track and
// without a question. The audio page gives way to the views and drops its
// document, so that is offered for saving first; Cancel keeps the page.
TEST_F(MediaPages, TheSearchWindowOpensAFolderWithoutDroppingAChangedDisc) {
    const fs::path pal = mediatest::MakeTargetClip(dir_.path(), "pal-vcd");
    Trigger("VideoCDimagefilebin1");
    VideoCdPage* page = window_->VideoCd();
    ASSERT_NE(page, nullptr);
    testsupport::LetModalsRun("TVCDTrackAddForm");
    page->AddFiles({QString::fromStdString(pal.string())}, false);
    testsupport::StopLettingModalsRun("TVCDTrackAddForm");
    ASSERT_EQ(page->TrackList()->topLevelItemCount(), 1);
    ASSERT_TRUE(page->Document().IsModified());

    TISOMakerSearch* search = window_->OpenSearchWindow("\\");
    search->findChild<QLineEdit*>("NameEdit")->setText("*.DAT");
    search->findChild<QPushButton*>("StartBtn")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search->IsSearching(); }, 60000));
    ASSERT_EQ(search->Results().rowCount(), 1);
    ASSERT_EQ(search->Results().Item(0)->view.path, "\\MPEGAV\\AVSEQ01.DAT");
    search->ResultList()->selectionModel()->select(search->Results().index(0, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const int seen = testsupport::ModalsSeen();
    search->findChild<QAction*>("Opencontainedfolder1")->trigger();
    EXPECT_EQ(testsupport::ModalsSeen(), seen) << "a question while the disc was to stay";
    ASSERT_EQ(window_->VideoCd(), page) << "the Video-CD page was dropped";
    EXPECT_EQ(page->TrackList()->topLevelItemCount(), 1);
    EXPECT_TRUE(page->Document().IsModified());
    EXPECT_EQ(window_->IsoView().CurrentFolder(), "\\MPEGAV");
    EXPECT_EQ(window_->Document().Children("\\MPEGAV").size(), 1u);

    // A changed audio document is asked about before the views take its place.
    testsupport::AnswerNextModal("No");
    Trigger("AudioCDImage1");
    ASSERT_NE(window_->Audio(), nullptr);
    window_->Audio()->AddFiles({QString::fromStdString(mediatest::CdWave(dir_.path(), "p45.wav", 45.0 / 75).string())});
    ASSERT_TRUE(window_->Audio()->Document().IsModified());
    testsupport::AnswerNextModal("Cancel");
    window_->SearchHooks().showFolder("\\");
    EXPECT_EQ(testsupport::LastModal().text, "Do you want to save new image file?");
    EXPECT_EQ(window_->CurrentPageKind(), kAudioPage);
    ASSERT_NE(window_->Audio(), nullptr);
    EXPECT_EQ(window_->Audio()->TrackList()->topLevelItemCount(), 1);
    testsupport::AnswerNextModal("No");
    window_->SearchHooks().showFolder("\\");
    EXPECT_EQ(window_->CurrentPageKind(), kDataPage);
    EXPECT_EQ(window_->Audio(), nullptr);
    EXPECT_EQ(window_->windowTitle(), "Quarnell Maker - New image file");
}

// A track file of the Video-CD page's ISO views gives what the page's own
// track extract writes, through the views' Extract (the file alone, and the
// whole disc) and through View; a View whose copy cannot be made says why.
// Both kinds of track: an opened disc's (a RIFF/CDXA stream of its sectors)
// and a new disc's (the MPEG file as it was added).
TEST_F(MediaPages, TrackFilesInTheViewsExtractAndViewAsThePageExtractsThem) {
    REQUIRE_TOOL("vcdimager");
    REQUIRE_TOOL("vcdxrip");
    REQUIRE_TOOL("cmp");
    const fs::path v1 = mediatest::MakeTargetClip(dir_.path(), "pal-vcd");
    const fs::path v2 = mediatest::MakeTargetClip(dir_.path(), "ntsc-vcd");
    ASSERT_EQ(testsupport::RunCommand("cd " + testsupport::ShellQuote(dir_.path().string()) +
                                      " && vcdimager -t vcd2 -c vcd.cue -b vcd.bin " + testsupport::ShellQuote(v1.string()) +
                                      " " + testsupport::ShellQuote(v2.string()) + " >/dev/null 2>&1")
                  .status,
              0);
    // The tracks' MPEG streams as vcdxrip takes them from the disc.
    ASSERT_EQ(testsupport::RunCommand("cd " + testsupport::ShellQuote(dir_.path().string()) +
                                      " && vcdxrip -q -c vcd.cue --nofiles --nosegments >/dev/null 2>&1")
                  .status,
              0);
    const auto same = [](const fs::path& a, const fs::path& b) {
        return testsupport::RunCommand("cmp " + testsupport::ShellQuote(a.string()) + " " +
                                       testsupport::ShellQuote(b.string()) + " 2>&1")
                   .status == 0;
    };
    testsupport::LetModalsRun("TISOExtractNotifyForm");
    testsupport::LaunchRecorder<DesktopLauncher> launcher;
    DesktopLauncher* oldLauncher = SetDesktopLauncher(&launcher);
    IsoTransfer* transfer = IsoTransfer::Of(*window_);
    ASSERT_NE(transfer, nullptr);
    IsoPage& iso = window_->IsoView();
    const auto extractFromViews = [&](const fs::path& folder, bool all) {
        fs::create_directories(folder);
        testsupport::HandleNextModal([&](QWidget& w) {
            auto& form = static_cast<TISOExtractForm&>(w);
            form.SelectFolder(QString::fromStdString(folder.string()));
            (all ? form.AllRadioButton : form.SelRadioButton)->setChecked(true);
            form.FolderCheckBox->setChecked(false);
            form.OkBitBtn->click();
        });
        transfer->ExtractCommand({"\\MPEGAV\\AVSEQ01.DAT"}, false);
    };
    const auto viewTrack = [&] {
        iso.ShowFolder("\\MPEGAV");
        iso.SyncViews();
        int row = -1;
        for (int i = 0; i < iso.ListModel().rowCount(); ++i)
            if (iso.ListModel().Entry(i)->name == "AVSEQ01.DAT") row = i;
        ASSERT_GE(row, 0);
        iso.OpenRow(row);
    };

    struct Case {
        const char* label;
        bool opened;
    };
    for (const Case& c : {Case{"opened disc", true}, Case{"new disc", false}}) {
        SCOPED_TRACE(c.label);
        const fs::path out = dir_ / (c.opened ? "opened" : "new");
        if (c.opened) {
            testsupport::LetModalsRun("TVCDTrackAddForm");
            testsupport::AnswerNextModal("OK");
            ASSERT_TRUE(window_->OpenImageFile(QString::fromStdString((dir_ / "vcd.cue").string())));
        } else {
            // The opened disc is unchanged: no question.
            Trigger("VideoCDimagefilebin1");
            ASSERT_NE(window_->VideoCd(), nullptr);
            testsupport::LetModalsRun("TVCDTrackAddForm");
            window_->VideoCd()->AddFiles({QString::fromStdString(v1.string())}, false);
        }
        VideoCdPage* page = window_->VideoCd();
        ASSERT_NE(page, nullptr);
        ASSERT_GE(page->TrackList()->topLevelItemCount(), 1);

        // The page's own extract of track 1.
        const fs::path own = out / "page";
        fs::create_directories(own);
        MediaHooks().askExtract = [&own](QWidget*, bool, bool, MediaExtractChoice& choice) {
            choice.folder = own.string();
            choice.overwrite = true;
            choice.openFolder = false;
            return true;
        };
        page->TrackList()->topLevelItem(0)->setSelected(true);
        page->Extract4Click();
        const fs::path track = own / "AVSEQ01.mpg";
        ASSERT_TRUE(fs::exists(track));
        // An opened disc's track holds the stream vcdxrip takes out; a new
        // disc's track is the file that was added, byte for byte.
        if (c.opened) EXPECT_TRUE(CdxaHoldsStream(track, dir_ / "avseq01.mpg"));
        else EXPECT_TRUE(same(track, v1));

        extractFromViews(out / "file", false);
        EXPECT_TRUE(same(out / "file" / "AVSEQ01.DAT", track));
        extractFromViews(out / "disc", true);
        EXPECT_TRUE(same(out / "disc" / "MPEGAV" / "AVSEQ01.DAT", track));
        EXPECT_TRUE(fs::exists(out / "disc" / "VCD" / "INFO.VCD"));
        EXPECT_EQ(fs::exists(out / "disc" / "MPEGAV" / "AVSEQ02.DAT"), c.opened);

        const size_t launches = launcher.launches().size();
        viewTrack();
        ASSERT_EQ(launcher.launches().size(), launches + 1);
        const fs::path viewed = launcher.launches().back().target.toStdString();
        EXPECT_TRUE(same(viewed, track)) << viewed;

        // A copy that cannot be made is no silent View: a folder stands
        // where the copy goes.
        fs::permissions(viewed, fs::perms::owner_write, fs::perm_options::add);
        fs::remove(viewed);
        fs::create_directories(viewed / "in the way");
        testsupport::AnswerNextModal("OK");
        viewTrack();
        EXPECT_EQ(launcher.launches().size(), launches + 1);
        EXPECT_EQ(testsupport::LastModal().caption, "ERROR");
        EXPECT_TRUE(testsupport::LastModal().text.startsWith(
            "\"AVSEQ01.DAT\" could not be taken from the image to be viewed: "))
            << testsupport::LastModal().text.toStdString();
        fs::remove_all(viewed);
    }
    SetDesktopLauncher(oldLauncher);
}


// A double-click on an image in the Explorer pane puts it in the place of the
// pages' documents, whatever kind of image it is: a changed Video CD is
// offered for saving first. Cancel keeps the page with its track and its
// changed mark; No opens the image.
TEST_F(MediaPages, AnImageFromTheExplorerPaneAsksBeforeReplacingAChangedDisc) {
    REQUIRE_TOOL("xorriso");
    const fs::path pal = mediatest::MakeTargetClip(dir_.path(), "pal-vcd");
    fs::create_directories(dir_ / "tree");
    testsupport::WriteTextFile(dir_ / "tree" / "first.txt", "first\n");
    const fs::path iso = dir_ / "made.iso";
    const auto made = testsupport::RunCommand("xorriso -as mkisofs -R -J -quiet -o " +
                                              testsupport::ShellQuote(iso.string()) + " " +
                                              testsupport::ShellQuote((dir_ / "tree").string()) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    const fs::path images = dir_ / "images";
    fs::create_directories(images);
    fs::copy_file(iso, images / "renamed.img");
    testsupport::WriteFileBytes(images / "framed.bin", cdimages::Frame(testsupport::ReadFileBytes(iso), 1));
    testsupport::WriteTextFile(images / "framed.cue",
                               "FILE \"framed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    if (!window_->Explorer()->isVisible()) Trigger("Explorer1");

    for (const char* name : {"renamed.img", "framed.cue"}) {
        SCOPED_TRACE(name);
        Trigger("VideoCDimagefilebin1");
        VideoCdPage* page = window_->VideoCd();
        ASSERT_NE(page, nullptr);
        testsupport::LetModalsRun("TVCDTrackAddForm");
        page->AddFiles({QString::fromStdString(pal.string())}, false);
        testsupport::StopLettingModalsRun("TVCDTrackAddForm");
        ASSERT_EQ(page->TrackList()->topLevelItemCount(), 1);
        ASSERT_TRUE(page->Document().IsModified());

        const int seen = testsupport::ModalsSeen();
        testsupport::AnswerNextModal("Cancel");
        DoubleClickInExplorer(*window_, images / name);
        ASSERT_TRUE(testsupport::WaitForWindowJobs(*window_));
        EXPECT_EQ(testsupport::ModalsSeen(), seen + 1) << "no question before the disc was replaced";
        EXPECT_EQ(testsupport::LastModal().text, "Do you want to save new image file?");
        ASSERT_EQ(window_->VideoCd(), page) << "Cancel dropped the Video-CD page";
        EXPECT_EQ(page->TrackList()->topLevelItemCount(), 1);
        EXPECT_TRUE(page->Document().IsModified());
        EXPECT_EQ(window_->Document().Children("\\MPEGAV").size(), 1u);

        testsupport::AnswerNextModal("No");
        DoubleClickInExplorer(*window_, images / name);
        ASSERT_TRUE(testsupport::WaitForWindowJobs(*window_));
        EXPECT_EQ(testsupport::ModalsSeen(), seen + 2);
        EXPECT_EQ(window_->VideoCd(), nullptr);
        EXPECT_EQ(window_->windowTitle().toStdString(), "Quarnell Maker - " + (images / name).string());
        std::vector<std::string> root;
        for (const NodeView& node : window_->Document().Children("\\")) root.push_back(node.name);
        EXPECT_EQ(root, std::vector<std::string>{"first.txt"});
    }
}

}  // namespace
