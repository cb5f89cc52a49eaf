// The dialogs of opening and saving images: the save progress window over a
// real save, the session chooser over CD track images with its WAV export
// (sox makes the audio, soxi reads the WAV back), the track chooser of a
// disc copy, the password question of a UIF image, and the Save As dialog's
// acceptance of typed names.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QMenu>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "containers/image_factory.h"
#include "document/image_document.h"
#include "document/uif_save.h"
#include "tests/support/cd_images.h"
#include "tests/ui/document_test_support.h"
#include "ui/dialogs/input_password_form.h"
#include "ui/dialogs/iso_save_form.h"
#include "ui/dialogs/multi_sel_form.h"
#include "ui/dialogs/sel_session_form.h"
#include "ui/main/explorer_verbs.h"
#include "ui/main/main_window.h"
#include "ui/main/save_as_form.h"
#include "ui/main/shell_views.h"

namespace {

using namespace doctest;
using testsupport::AnswerNextModal;
using testsupport::HandleNextModal;
using testsupport::LastModal;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;
using testsupport::WriteTextFile;

// Length of the audio tracks in CD frames. A frame is 2352 bytes, or 588 stereo samples of 16
// bits, and 75 frames make a second, so 1000 frames are 2352000 bytes and last 13 seconds and 25
// frames.
constexpr uint32_t kAudioFrames = 1000;

// Agrees to each overwrite question, so adding host files does not stop for an answer.
OverwriteAnswer Replace(const OverwriteQuestion&) { return OverwriteAnswer::Replace; }

TEST(IsoSaveForm, GaugeMovesOncePerWholePercent) {
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    WriteTextFile(dir / "big.bin", testsupport::PatternBytes(3 << 20, 7));
    CorvinMultiLanguage language;
    ImageDocument document;
    ASSERT_EQ(document.New(), kErrSuccess);
    ASSERT_EQ(document.AddHostFiles((dir / "big.bin").string(), Replace).code, kErrSuccess);

    const QString target = QString::fromStdString((dir / "out.iso").string());
    LetSaveRun();
    TISOSaveForm form(nullptr, language, document, target);
    std::vector<int> shown;
    // Connected before exec, which returns only when the dialog has closed; a later connection
    // would see none of the values.
    QObject::connect(form.SaveProgressBar, &QProgressBar::valueChanged, [&](int value) {
        shown.push_back(value);
        if (shown.size() == 1) testsupport::SaveScreenshot(form, "saving");
    });
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_EQ(form.ImageResult(), kErrSuccess);
    EXPECT_EQ(form.windowTitle(), "Saving out.iso");
    ASSERT_FALSE(shown.empty());
    // Strictly rising values show that no percentage is set twice and that the gauge does not run
    // backwards. Ending on 100 shows that it also reaches the end.
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i - 1], shown[i]) << "at " << i;
    EXPECT_EQ(shown.back(), 100);
    EXPECT_NE(IsoListing(dir / "out.iso", "").find("BIG.BIN"), std::string::npos);
}

TEST(IsoSaveForm, AHostFileGoneBeforeTheSaveIsShownAndFailsTheSave) {
    ScratchDir dir;
    WriteTextFile(dir / "vanishing.txt", "soon gone\n");
    CorvinMultiLanguage language;
    ImageDocument document;
    ASSERT_EQ(document.New(), kErrSuccess);
    ASSERT_EQ(document.AddHostFiles((dir / "vanishing.txt").string(), Replace).code, kErrSuccess);
    // The file is removed after the document has taken it in, so adding it succeeds and the loss
    // is first met while saving.
    fs::remove(dir / "vanishing.txt");
    LetSaveRun();
    TISOSaveForm form(nullptr, language, document, QString::fromStdString((dir / "out.iso").string()));
    // Queued before exec, since the error box comes up while exec is still running. The outcome is
    // then read from ImageResult, not from what exec returns.
    AnswerNextModal("OK");
    (void)form.exec();
    EXPECT_EQ(LastModal().caption, "ERROR");
    EXPECT_NE(form.ImageResult(), kErrSuccess);
}

// A two-session CCD: session 1 a data track of s1; session 2 a data track
// of s2 laid out for its own address, then an audio track (sox) that ends
// the image.
struct TwoSessionCcd {
    fs::path ccd;
    fs::path audio;  // the audio track's bytes as sox made them
};

// Builds the image in sector order: session 1, a gap, the data of session 2, a gap, the audio.
// Sector n must lie at byte n * 2352 of two.img, because the CCD rows name tracks by sector
// number.
TwoSessionCcd MakeTwoSessionCcd(const fs::path& dir) {
    TwoSessionCcd made{dir / "two.ccd", dir / "audio.raw"};
    fs::create_directories(dir / "s1");
    fs::create_directories(dir / "s2");
    WriteTextFile(dir / "s1" / "first.txt", "session one\n");
    WriteTextFile(dir / "s2" / "second.txt", "session two\n");
    MakeIso(dir / "s1", dir / "one.iso");
    const auto first = ReadFileBytes(dir / "one.iso");
    const uint32_t sectors = static_cast<uint32_t>(first.size() / 2048);
    // Session 2 starts 11550 sectors after the end of session 1, so 200 sectors of data put it at
    // 11750. The same number goes to xorriso, to the sector framing and into the sheet, and all
    // three must agree.
    const uint32_t start2 = sectors + 150 + 6750 + 4500 + 150;
    // -C tells xorriso where the new session will start, so the block addresses inside two.iso
    // count from the start of the disc. Without it they would count from 0 and point into session
    // 1.
    const auto second = RunCommand("xorriso -as mkisofs -quiet -R -C 0," + std::to_string(start2) + " -o " +
                                   Q(dir / "two.iso") + " " + Q(dir / "s2") + " 2>&1");
    EXPECT_EQ(second.status, 0) << second.output;
    const auto two = ReadFileBytes(dir / "two.iso");
    const uint32_t sectors2 = static_cast<uint32_t>(two.size() / 2048);
    const uint32_t audioAt = start2 + sectors2 + 150;
    // The length is given in samples: 1000 * 588 = 588000, each 4 bytes for two 16-bit channels,
    // which makes 2352000 bytes. The size check below holds sox to that, as a short file would
    // shift nothing visibly but leave the sheet wrong.
    const auto sox = RunCommand("sox -r 44100 -n -r 44100 -c 2 -b 16 -e signed-integer -t raw " + Q(made.audio) +
                                " synth " + std::to_string(kAudioFrames * 588) + "s sine 440 2>&1");
    EXPECT_EQ(sox.status, 0) << sox.output;
    const auto audio = ReadFileBytes(made.audio);
    EXPECT_EQ(audio.size(), size_t{kAudioFrames} * 2352);
    std::vector<uint8_t> img = cdimages::Frame(first, 1);
    // Fills the gap with zero bytes up to the start of session 2, so that the framed sectors
    // appended next land at their own address.
    img.resize(size_t{start2} * 2352, 0);
    const auto framed2 = cdimages::Frame(two, 1, start2);
    img.insert(img.end(), framed2.begin(), framed2.end());
    // Does the same for the 150 sectors before the audio.
    img.resize(size_t{audioAt} * 2352, 0);
    img.insert(img.end(), audio.begin(), audio.end());
    WriteFileBytes(dir / "two.img", img);
    // Each row gives the session, whether the track holds data, and its start and length in
    // sectors. The rows follow disc order, so the audio becomes track 3 although it is the second
    // track of its session.
    WriteTextFile(made.ccd, cdimages::CcdText({{1, true, 1, 0, sectors, 0},
                                               {2, true, 1, start2, sectors2, 0},
                                               {2, false, 0, audioAt, kAudioFrames, 0}}));
    return made;
}

// Both numbers count from 0 within the tree, so (1, 1) is the second track of the second session,
// shown as Track 3. The session must exist, as the item is used unchecked; the callers know or
// check the counts first.
QTreeWidgetItem* TrackItem(TISOMultiSelForm& form, int session, int track) {
    return form.SessionTreeView->topLevelItem(session)->child(track);
}

TEST(MultiSelForm, ChoosesTheSessionOfATwoSessionImage) {
    for (const char* tool : {"xorriso", "sox"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const TwoSessionCcd image = MakeTwoSessionCcd(dir.path());
    TISOMakerForm window;
    // The handler is set before the open, because OpenImageFile does not return until the question
    // is answered. An ASSERT in the handler leaves just the handler, not the test.
    HandleNextModal([](QWidget& modal) {
        auto* form = qobject_cast<TISOMultiSelForm*>(&modal);
        ASSERT_NE(form, nullptr) << modal.metaObject()->className();
        QTreeWidget& tree = *form->SessionTreeView;
        ASSERT_EQ(tree.topLevelItemCount(), 2);
        EXPECT_EQ(tree.topLevelItem(0)->text(0), "Session 1");
        ASSERT_EQ(tree.topLevelItem(1)->childCount(), 2);
        EXPECT_TRUE(TrackItem(*form, 0, 0)->text(0).endsWith("ISO 9660(Mode 1)")) << TrackItem(*form, 0, 0)->text(0).toStdString();
        EXPECT_TRUE(TrackItem(*form, 1, 1)->text(0).startsWith("Track 3: ")) << TrackItem(*form, 1, 1)->text(0).toStdString();
        // 1000 frames at 75 a second are 13 seconds and 25 frames, shown as 00:13:25, and their
        // 2352000 bytes are shown as 2 MB.
        EXPECT_TRUE(TrackItem(*form, 1, 1)->text(0).endsWith("00:13:25 (2 MB) Audio(RAW)")) << TrackItem(*form, 1, 1)->text(0).toStdString();
        // Before anything is picked the dialog already stands on 2, the last session.
        EXPECT_EQ(form->Selection, 2u);
        // A track is no answer: OK is off, and pressing it keeps the dialog.
        tree.setCurrentItem(TrackItem(*form, 1, 1));
        EXPECT_FALSE(form->OkBtn->isEnabled());
        EXPECT_TRUE(form->ExtractBtn->isEnabled());
        // Calls the slot itself, which a disabled button would not do, so the slot has to refuse a
        // track on its own.
        form->OkBtnClick();
        EXPECT_TRUE(form->isVisible());
        tree.setCurrentItem(tree.topLevelItem(1));
        EXPECT_TRUE(form->OkBtn->isEnabled());
        testsupport::SaveScreenshot(*form, "sessions");
        PostClick(form->OkBtn);
    });
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(image.ccd.string())));
    // second.txt was put in session 2 alone and first.txt in session 1 alone, so the pair shows
    // which session was read.
    EXPECT_TRUE(window.Document().Node("\\second.txt").has_value());
    EXPECT_FALSE(window.Document().Node("\\first.txt").has_value());

    // Cancel gives the open up without a box, and the document stays.
    HandleNextModal([](QWidget& modal) { PostClick(static_cast<TISOMultiSelForm&>(modal).CancelBitBtn); });
    EXPECT_FALSE(window.OpenImageFile(QString::fromStdString(image.ccd.string())));
    EXPECT_TRUE(window.Document().Node("\\second.txt").has_value());
}

// A CUE sheet over one BIN: session 1 a data track of an xorriso image,
// session 2 an audio track of sox's.
fs::path MakeDataAndAudioCue(const fs::path& dir) {
    fs::create_directories(dir / "s1");
    WriteTextFile(dir / "s1" / "first.txt", "session one\n");
    const auto iso = ReadFileBytes(MakeIso(dir / "s1", dir / "one.iso"));
    const auto sox = RunCommand("sox -r 44100 -n -r 44100 -c 2 -b 16 -e signed-integer -t raw " + Q(dir / "audio.raw") +
                                " synth " + std::to_string(kAudioFrames * 588) + "s sine 440 2>&1");
    EXPECT_EQ(sox.status, 0) << sox.output;
    // The audio follows the data without a gap, so the number of data sectors is also the sector
    // at which track 2 begins.
    std::vector<uint8_t> bin = cdimages::Frame(iso, 1);
    const auto audio = ReadFileBytes(dir / "audio.raw");
    bin.insert(bin.end(), audio.begin(), audio.end());
    WriteFileBytes(dir / "two.bin", bin);
    uint32_t m = 0, s = 0, f = 0;
    // A CUE index is a place in the file as minutes, seconds and frames, with 75 frames to a
    // second. Data of 200 sectors would put the audio at 00:02:50.
    cdimages::Msf(static_cast<uint32_t>(iso.size() / 2048), m, s, f);
    char start[16];
    std::snprintf(start, sizeof start, "%02u:%02u:%02u", m, s, f);
    WriteTextFile(dir / "two.cue", std::string("FILE \"two.bin\" BINARY\nREM SESSION 01\n  TRACK 01 MODE1/2352\n"
                                               "    INDEX 01 00:00:00\nREM SESSION 02\n  TRACK 02 AUDIO\n    INDEX 01 ") +
                                       start + "\n");
    return dir / "two.cue";
}

// The open asks for the session once, whatever it tries the sheet as
// first; Cancel opens nothing and shows nothing.
TEST(MultiSelForm, ATwoSessionSheetAsksOnce) {
    for (const char* tool : {"xorriso", "sox"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const QString cue = QString::fromStdString(MakeDataAndAudioCue(dir.path()).string());
    TISOMakerForm window;
    // One handler is queued for the whole open, in keeping with the single question expected. It
    // picks session 1, the one with a file system.
    HandleNextModal([](QWidget& modal) {
        auto* form = qobject_cast<TISOMultiSelForm*>(&modal);
        ASSERT_NE(form, nullptr) << modal.metaObject()->className();
        ASSERT_EQ(form->SessionTreeView->topLevelItemCount(), 2);
        form->SessionTreeView->setCurrentItem(form->SessionTreeView->topLevelItem(0));
        PostClick(form->OkBtn);
    });
    ASSERT_TRUE(window.OpenImageFile(cue));
    EXPECT_TRUE(window.Document().Node("\\first.txt").has_value());
    EXPECT_EQ(window.windowTitle(), "Quarnell Maker - " + cue);

    // Starts again from an empty document, so that the checks after Cancel can tell an untouched
    // document from one that took something from the sheet.
    ASSERT_TRUE(window.New2Click());
    HandleNextModal([](QWidget& modal) { PostClick(static_cast<TISOMultiSelForm&>(modal).CancelBitBtn); });
    EXPECT_FALSE(window.OpenImageFile(cue));
    EXPECT_EQ(window.windowTitle(), "Quarnell Maker - New image file");
    EXPECT_TRUE(window.Document().Children("\\").empty());
}

// The track table of the image as its file gives it, the file kept open.
struct OpenedTracks {
    // Declared before the table, so it is destroyed after it. The table is read from this file and
    // its readRaw is called long after OpenTracks has returned, so the file has to stay open as
    // long as the table is in use.
    std::unique_ptr<CorvinFile> file;
    TrackTable table;
};

void OpenTracks(const fs::path& path, OpenedTracks& opened) {
    opened.file.reset(CreateImageFile(path.c_str(), 0));
    // ASSERT needs a function that returns void, hence the output parameter. A failure leaves only
    // this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_NE(opened.file, nullptr);
    ASSERT_TRUE(opened.file->Open(path.c_str(), "rb"));
    ASSERT_TRUE(ReadTrackTable(opened.file.get(), opened.table));
    ASSERT_EQ(opened.table.tracks.size(), 3u);
}

// Exports track 2 from a shown dialog and waits for the end.
EngineErrorCode ExportAudio(TISOMultiSelForm& form, const fs::path& target, const std::function<void()>& whileRunning = {}) {
    // Stands in for the question about the file name, so no file dialog opens. The target is
    // captured by value because the form keeps the function after this helper has returned.
    form.AskWaveName = [target](QWidget*) { return QString::fromStdString(target.string()); };
    form.SessionTreeView->setCurrentItem(TrackItem(form, 1, 1));
    form.ExtractBtnClick();
    // The click only starts the export. While it runs, both buttons must be off, so that neither a
    // second export nor an accept can begin.
    EXPECT_TRUE(form.ExportRunning());
    EXPECT_FALSE(form.OkBtn->isEnabled());
    EXPECT_FALSE(form.ExtractBtn->isEnabled());
    // Called after the start and before the wait, the one point where a test can step in while the
    // export is surely still under way if its reads are held.
    if (whileRunning) whileRunning();
    // The wait keeps the event loop turning, which lets the dialog learn of the end and show its
    // box.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.ExportRunning(); }, 20000));
    return form.ExportResult();
}

TEST(MultiSelForm, ExportsAnAudioTrackAsWave) {
    for (const char* tool : {"xorriso", "sox", "soxi", "cmp"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const TwoSessionCcd image = MakeTwoSessionCcd(dir.path());
    OpenedTracks opened;
    ASSERT_NO_FATAL_FAILURE(OpenTracks(image.ccd, opened));
    TISOMultiSelForm form(nullptr, opened.table);
    form.show();
    const fs::path wav = dir / "track2.wav";
    ASSERT_EQ(ExportAudio(form, wav), kErrSuccess);
    // A 44-byte header and 1000 * 2352 bytes of sound make 2352044.
    ASSERT_EQ(fs::file_size(wav), 2352044u);
    const auto bytes = ReadFileBytes(wav);
    // The sizes are stored lowest byte first. The one at byte 4 counts all that follows it,
    // 2352044 - 8 = 2352036; the one at byte 40 counts the sound alone.
    EXPECT_EQ(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24, 2352036);
    EXPECT_EQ(bytes[40] | bytes[41] << 8 | bytes[42] << 16 | bytes[43] << 24, 2352000);
    EXPECT_EQ(RunCommand("soxi -r " + Q(wav)).output, "44100\n");
    EXPECT_EQ(RunCommand("soxi -c " + Q(wav)).output, "2\n");
    EXPECT_EQ(RunCommand("soxi -b " + Q(wav)).output, "16\n");
    // cmp skips 44 bytes of the WAV and none of the raw file, so status 0 means that the samples
    // are exactly those sox made, in the same byte order.
    EXPECT_EQ(RunCommand("cmp -i 44:0 " + Q(wav) + " " + Q(image.audio)).status, 0);
    EXPECT_TRUE(form.ExtractBtn->isEnabled());
}

TEST(MultiSelForm, ACancelledOrFailedExportLeavesNoFile) {
    for (const char* tool : {"xorriso", "sox"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const TwoSessionCcd image = MakeTwoSessionCcd(dir.path());
    OpenedTracks opened;
    ASSERT_NO_FATAL_FAILURE(OpenTracks(image.ccd, opened));
    // The first read waits until the test has pressed Cancel.
    std::promise<void> pressed;
    // A shared future can be copied, which the reader below needs: it is stored in a
    // std::function, and that copies what it holds.
    std::shared_future<void> gate = pressed.get_future().share();
    TrackTable gated = opened.table;
    // The copied table differs from the opened one only in its reader, which waits at the gate and
    // then passes the call on.
    gated.readRaw = [gate, read = opened.table.readRaw](uint64_t at, void* out, uint32_t bytes) {
        gate.wait();
        return read(at, out, bytes);
    };
    {
        TISOMultiSelForm form(nullptr, gated);
        form.show();
        AnswerNextModal("OK");
        const EngineErrorCode code = ExportAudio(form, dir / "cancelled.wav", [&] {
            // Closing during an export asks it to stop but keeps the dialog open until it has. The
            // gate opens after that, so the request is in place before the first read returns;
            // left shut, the export could not end.
            form.reject();
            EXPECT_TRUE(form.isVisible());
            pressed.set_value();
        });
        EXPECT_EQ(code, kErrCancelled);
        EXPECT_FALSE(fs::exists(dir / "cancelled.wav"));
    }
    // The image loses the end of the audio track after it was opened.
    const uint64_t cut = (uint64_t{opened.table.tracks[2].startFrame} + 500) * 2352;
    fs::resize_file(dir / "two.img", cut);
    TISOMultiSelForm form(nullptr, opened.table);
    form.show();
    AnswerNextModal("OK");
    EXPECT_EQ(ExportAudio(form, dir / "short.wav"), kErrReadImageData);
    EXPECT_EQ(LastModal().caption, "ERROR");
    EXPECT_FALSE(fs::exists(dir / "short.wav"));
}

TEST(MultiSelForm, DestroyedMidExportStopsTheExportAndWaitsForIt) {
    ScratchDir dir;
    // One long audio track whose reads are slow and counted; the reads fail
    // after kGiveUp, so an export that is not stopped still ends.
    constexpr int kGiveUp = 3000;
    // Atomic because the export counts here while the test reads the number.
    std::atomic<int> reads{0};
    TrackTable table;
    table.tracks.push_back({1, 0, false, 0, 0, 2, 0, 1000000});
    table.readRaw = [&reads](uint64_t, void* out, uint32_t bytes) {
        std::memset(out, 0, bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The 3000th read is the first to fail, so even an export that ignores the stop ends after
        // some 3 seconds at 1 ms a read.
        return ++reads < kGiveUp;
    };
    const fs::path wav = dir / "long.wav";
    auto form = std::make_unique<TISOMultiSelForm>(nullptr, table);
    form->show();
    form->AskWaveName = [&wav](QWidget*) { return QString::fromStdString(wav.string()); };
    form->SessionTreeView->setCurrentItem(TrackItem(*form, 0, 0));
    form->ExtractBtnClick();
    ASSERT_TRUE(form->ExportRunning());
    // Waits for a first read, so that the dialog is destroyed in the middle of the export and not
    // before it has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads > 0; }, 20000));
    // The destructor has to stop the export and wait for it. The reader refers to a local of this
    // test, so an export that lived on would use it after the test ended.
    form.reset();
    const int atEnd = reads;
    // Fewer than 1500 reads means that the export was stopped; one that ran until its reads failed
    // would have counted 3000.
    EXPECT_LT(atEnd, kGiveUp / 2) << "the export ran on after the dialog went";
    // At about 1 ms a read, 20 ms would let an export that is still alive raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reads, atEnd) << "the export still read after the dialog went";
    EXPECT_FALSE(fs::exists(wav));
}

TEST(SelSessionForm, ListsTheTocAndExportsTheWholeDisc) {
    TISOSelSessionForm form(nullptr);
    // Each entry is a track number, its control bits and its first sector; 0x04 marks data. Track
    // 3 starts before track 2 on purpose, to give track 2 a negative length.
    form.TocEntries = {{1, 0x04, 0}, {2, 0x00, 5000}, {3, 0x04, 4000}, {4, 0x04, 20000}};
    form.LeadOutLba = 30000;
    form.FillTrackList();
    form.show();
    ASSERT_EQ(form.TrkListView->topLevelItemCount(), 4);
    struct Row {
        const char* track;
        const char* lba;
        const char* size;
        const char* mode;
    };
    // A size is the distance to the next entry in 2048-byte sectors, cut to whole megabytes: track
    // 1 has 5000 sectors, 9.77 MB, shown as 9M, and track 3 has 16000, 31.25 MB, shown as 31M.
    // Track 4 has no next entry and is measured to the lead-out: 10000 sectors, 19M.
    const Row rows[] = {{"1", "0", "9M", "Data Mode"},
                        {"2", "5000", "", "Audio Mode"},  // the next entry starts before it
                        {"3", "4000", "31M", "Data Mode"},
                        {"4", "20000", "19M", "Data Mode"}};
    for (int i = 0; i < 4; ++i) {
        const QTreeWidgetItem* item = form.TrkListView->topLevelItem(i);
        EXPECT_EQ(item->text(0), rows[i].track);
        EXPECT_EQ(item->text(1), rows[i].lba);
        EXPECT_EQ(item->text(2), rows[i].size) << i;
        EXPECT_EQ(item->text(3), rows[i].mode);
    }
    testsupport::SaveScreenshot(form, "toc");
    EXPECT_FALSE(form.OkBtn->isEnabled());
    // Exporting the whole disc needs no chosen row, so the box alone turns OK on.
    form.ExportAllCheckBox->setChecked(true);
    EXPECT_TRUE(form.OkBtn->isEnabled());
    form.OkBtnClick();
    // SelectedTrack counts from 0, so 3 is the last of the four entries, which is what exporting
    // all leaves there. The second form below picks row 1 and gets 1.
    EXPECT_EQ(form.SelectedTrack, 3u);
    EXPECT_EQ(form.result(), QDialog::Accepted);

    TISOSelSessionForm one(nullptr);
    one.TocEntries = form.TocEntries;
    one.FillTrackList();
    one.TrkListView->setCurrentItem(one.TrkListView->topLevelItem(1));
    one.OkBtnClick();
    EXPECT_EQ(one.SelectedTrack, 1u);
}

TEST(PasswordForm, AWrongPasswordIsAskedAgainUnderItsOwnCaption) {
    for (const char* tool : {"xorriso", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "tree");
    WriteTextFile(dir / "tree" / "secret.txt", "locked\n");
    MakeIso(dir / "tree", dir / "plain.iso");
    // The callback returns false each time and the write still succeeds, so false lets it go on.
    ASSERT_EQ(WriteUifFromImage((dir / "plain.iso").string(), (dir / "locked.uif").string(), "open sesame",
                                [](uint64_t, uint64_t) { return false; }),
              kErrSuccess);
    TISOMakerForm window;
    std::vector<QString> captions;
    auto type = [&](const char* password) {
        // Each call queues one handler, and the handlers run in turn during the open, after type
        // has returned. The password is therefore captured by value; the pointer stays good
        // because the callers pass literals.
        HandleNextModal([&captions, password](QWidget& modal) {
            auto* form = qobject_cast<TCorvinInputPasswordForm*>(&modal);
            ASSERT_NE(form, nullptr) << modal.metaObject()->className();
            captions.push_back(form->windowTitle());
            // The button follows the text: off while the field is empty, on once something is
            // typed. That holds for the second question too, so the wrong password must not be
            // left in the field.
            EXPECT_FALSE(form->OkBitBtn->isEnabled());
            form->PwdEdit->setText(password);
            EXPECT_TRUE(form->OkBitBtn->isEnabled());
            if (captions.size() == 1) testsupport::SaveScreenshot(*form, "password");
            PostClick(form->OkBitBtn);
        });
    };
    type("wrong");
    type("open sesame");
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString((dir / "locked.uif").string())));
    EXPECT_EQ(captions, std::vector<QString>({"Please enter password", "Password is invalid, Please re-enter password!"}));
    EXPECT_TRUE(window.Document().Node("\\secret.txt").has_value());

    // Cancel ends the open without a second open asking again, and without
    // a box: the user knows why nothing opened.
    HandleNextModal([](QWidget& modal) { PostClick(static_cast<TCorvinInputPasswordForm&>(modal).BitBtn2); });
    EXPECT_FALSE(window.OpenImageFile(QString::fromStdString((dir / "locked.uif").string())));
    // Two questions from the first open and one from the second make three. An error box or a
    // repeated question after Cancel would raise the count.
    EXPECT_EQ(testsupport::ModalsSeen(), 3);
}

// Save As: one row per typed name, with what the dialog does.
TEST(SaveAsForm, AcceptsTypedNamesAsTheRulesSay) {
    ScratchDir dir;
    fs::create_directories(dir / "sub" / "deeper");
    WriteTextFile(dir / "exists.iso", "old\n");
    CorvinMultiLanguage language;
    const QString root = QString::fromStdString(dir.path().string());
    // kAccepted closes with a path, kError shows an error box, kMoved changes the folder instead
    // of saving, and kStays leaves the dialog open after a No.
    enum Outcome { kAccepted, kError, kMoved, kStays };
    struct Case {
        const char* what;
        QString typed;
        int format;
        const char* answer;  // to a box the dialog shows
        Outcome outcome;
        QString expected;  // the result path, or the folder shown
    };
    // The format decides the ending only when the name has none: "packed" with format 1 becomes
    // packed.uif, while "name.bin" stays as typed. Relative names start from the folder shown, so
    // "sub/rel" gives root/sub/rel.iso. Rows with an answer are those in which a box is expected.
    const Case cases[] = {
        {"absolute", root + "/sub/abs.iso", 0, nullptr, kAccepted, root + "/sub/abs.iso"},
        {"relative with subfolder", "sub/rel", 0, nullptr, kAccepted, root + "/sub/rel.iso"},
        {"no dot, UIF", "packed", 1, nullptr, kAccepted, root + "/packed.uif"},
        {"a dot keeps its ending", "name.bin", 1, nullptr, kAccepted, root + "/name.bin"},
        {"missing folder", "nowhere/x.iso", 0, "OK", kError, {}},
        {"invalid character", "a|b.iso", 0, "OK", kError, {}},
        {"invalid backslash", "a\\b.iso", 0, "OK", kError, {}},
        {"wildcard", "sub/deeper/*.iso", 0, nullptr, kMoved, root + "/sub/deeper"},
        {"existing folder", "sub", 0, nullptr, kMoved, root + "/sub"},
        {"existing file, No", "exists.iso", 0, "No", kStays, {}},
        {"existing file, Yes", "exists.iso", 0, "Yes", kAccepted, root + "/exists.iso"},
        {"too long", QString(5000, 'a'), 0, "OK", kError, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new dialog for each row, because an accepted or moved row would otherwise leave its
        // result or folder to the next.
        TCorvinSaveAsForm form(nullptr, language, true);
        form.ShowFolder(root);
        form.SAFormatComboBox->setCurrentIndex(c.format);
        form.SAEdit->setText(c.typed);
        if (c.answer) AnswerNextModal(c.answer);
        form.show();
        // The slot is called without exec, so the outcome is read from result() afterwards, and
        // any box must have its answer queued before.
        form.SaveBtnClick();
        if (c.outcome == kError) {
            EXPECT_EQ(LastModal().caption, "ERROR");
        }
        EXPECT_EQ(form.result() == QDialog::Accepted, c.outcome == kAccepted);
        if (c.outcome == kAccepted) {
            EXPECT_EQ(form.ResultPath(), c.expected);
        }
        if (c.outcome == kMoved) {
            EXPECT_EQ(form.CurrentFolder(), c.expected);
        }
    }
}

TEST(SaveAsForm, PasswordsLastFolderAndBackHistory) {
    ScratchDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    CorvinMultiLanguage language;
    const QString root = QString::fromStdString(dir.path().string());
    {
        TCorvinSaveAsForm form(nullptr, language, true);
        form.show();
        // The list starts where nothing was accepted yet, or at the last folder.
        form.ShowFolder(root + "/a");
        form.ShowFolder(root + "/b");
        form.ToolButton1Click();
        EXPECT_EQ(form.CurrentFolder(), root + "/a");
        // The length is taken after the first step back. Two more steps take off two entries but
        // leave at least one: 3 entries would become 1, and so would 2.
        const qsizetype entries = form.FolderHistory().size();
        form.ToolButton1Click();
        form.ToolButton1Click();
        EXPECT_EQ(form.FolderHistory().size(), std::max<qsizetype>(1, entries - 2));
        form.ShowFolder(root + "/b");
        // UIF with two passwords that differ: 215, the dialog stays.
        form.SAFormatComboBox->setCurrentIndex(TCorvinSaveAsForm::kUifFormat);
        // The format opens the password group, but the field itself waits for the check box.
        EXPECT_TRUE(form.SAGroupBox->isEnabled());
        EXPECT_FALSE(form.PwdEdit->isEnabled());
        form.PwdCheckBox->setChecked(true);
        EXPECT_TRUE(form.PwdEdit->isEnabled());
        form.PwdEdit->setText("one");
        form.CPwdEdit->setText("two");
        form.SAEdit->setText("locked");
        AnswerNextModal("OK");
        form.SaveBtnClick();
        EXPECT_NE(form.result(), QDialog::Accepted);
        EXPECT_EQ(LastModal().caption, "ERROR");
        // The same dialog is used on, so a refused save must leave the name, format and first
        // password in place; correcting the second one is enough.
        form.CPwdEdit->setText("one");
        form.SaveBtnClick();
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_TRUE(form.UsePassword());
        // Taking the password also empties the field, which the next check confirms, so it can be
        // taken once.
        EXPECT_EQ(form.TakePassword(), "one");
        EXPECT_TRUE(form.PwdEdit->text().isEmpty());
        testsupport::SaveScreenshot(form, "uif");
    }
    // A new dialog starts in the folder of the last accepted save, here b. It is built with false
    // as its last argument, which leaves UIF out.
    TCorvinSaveAsForm next(nullptr, language, false);
    EXPECT_EQ(next.CurrentFolder(), root + "/b");
    // Without the UIF save the format is listed but cannot be chosen.
    auto* formats = qobject_cast<QStandardItemModel*>(next.SAFormatComboBox->model());
    ASSERT_NE(formats, nullptr);
    EXPECT_FALSE(formats->item(TCorvinSaveAsForm::kUifFormat)->isEnabled());
    next.show();
    testsupport::SaveScreenshot(next, "iso");
}

// The list's pop-up menu: a file copied in the desktop's clipboard pasted
// into the folder shown, and a new folder made in place.
TEST(SaveAsForm, ListMenuPastesMakesFoldersAndSorts) {
    ScratchDir dir;
    fs::create_directories(dir / "from");
    fs::create_directories(dir / "to");
    WriteTextFile(dir / "from" / "copied.txt", "copied\n");
    CorvinMultiLanguage language;
    TCorvinSaveAsForm form(nullptr, language, true);
    form.show();
    const QString to = QString::fromStdString((dir / "to").string());
    form.ShowFolder(to);
    QMenu* menu = form.ExpPopupMenu;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), "ExpPopupMenu");
    QStringList captions;
    // Separators carry no caption and are skipped, so the list below holds just the entries a user
    // reads, in their order.
    for (QAction* item : menu->actions())
        if (!item->isSeparator()) captions << item->text();
    EXPECT_EQ(captions, QStringList({"View", "Arrange Icons", "Refresh", "Paste", "New", "Properties"}));

    // The false marks the clipboard files as copied, not cut, which is why the source must still
    // be there after the paste.
    QApplication::clipboard()->setMimeData(
        FileClipboardData({QString::fromStdString((dir / "from" / "copied.txt").string())}, false));
    menu->findChild<QAction*>("Paste1")->trigger();
    QTRY_VERIFY(fs::exists(dir / "to" / "copied.txt"));
    EXPECT_EQ(testsupport::ReadTextFile(dir / "to" / "copied.txt"), "copied\n");
    EXPECT_TRUE(fs::exists(dir / "from" / "copied.txt")) << "a copy, not a move";

    menu->findChild<QAction*>("NewFolder1")->trigger();
    QTRY_VERIFY(fs::is_directory(dir / "to" / "New Folder"));
    QApplication::clipboard()->clear();

    // The new folder's name is typed in place and the folder renamed on disk.
    QLineEdit* editor = nullptr;
    // The field comes up once the view shows the new folder, so the search is repeated until it
    // finds one. The assignment inside the condition keeps the pointer for the steps below.
    QTRY_VERIFY((editor = form.SAShellList->CurrentView()->viewport()->findChild<QLineEdit*>()) != nullptr);
    editor->setText("disc images");
    // Return commits the edit, and the model then renames the folder on disk.
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(fs::is_directory(dir / "to" / "disc images"));
    EXPECT_FALSE(fs::exists(dir / "to" / "New Folder"));
    // Nothing else in the list can be renamed.
    auto* model = qobject_cast<QFileSystemModel*>(form.SAShellList->CurrentView()->model());
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->flags(model->index(QString::fromStdString((dir / "to" / "copied.txt").string()))) &
                 Qt::ItemIsEditable);
}

// A paste the user did not agree to let replace an entry never replaces one
// that stands under the name by the time it is made (another program put it
// there since the question): the paste fails, and both files stay as they
// were; agreed, it replaces.
TEST(PasteItems, OnlyAnAgreedPasteReplacesWhatStandsThere) {
    // targetAfter is the text expected in the target: "theirs" was there before, "ours" is what is
    // pasted. Only a move that was allowed to replace takes the source away; a refused move must
    // leave it, or the data would be lost.
    struct Case {
        bool move;
        bool replace;
        const char* targetAfter;
        bool sourceStays;
        bool fails;
    };
    const Case cases[] = {
        {false, false, "theirs\n", true, true},
        {true, false, "theirs\n", true, true},
        {false, true, "ours\n", true, false},
        {true, true, "ours\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.move ? "move" : "copy") + (c.replace ? ", replace" : ""));
        ScratchDir dir;
        fs::create_directories(dir / "to");
        WriteTextFile(dir / "ours.txt", "ours\n");
        // The target exists before PasteItems is called, which stands for the other program's
        // file, while the replace flag says what the user had agreed to.
        WriteTextFile(dir / "to" / "a.txt", "theirs\n");
        const QStringList failed = PasteItems({{dir / "ours.txt", dir / "to" / "a.txt", c.replace}}, c.move);
        EXPECT_EQ(failed.size(), c.fails ? 1 : 0);
        EXPECT_EQ(testsupport::ReadTextFile(dir / "to" / "a.txt"), c.targetAfter);
        EXPECT_EQ(fs::exists(dir / "ours.txt"), c.sourceStays);
        // One entry in the folder means that neither a failed nor a successful paste leaves a
        // temporary or renamed file beside the target.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "to"), fs::directory_iterator()), 1);
    }
}

}  // namespace
