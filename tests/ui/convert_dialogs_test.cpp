// The conversion dialogs of the Tools menu, offscreen: the conversion form's
// rules, conversions whose files equal qcli -conv's byte for byte (and that
// bchunk, nrg2iso, iat and cd-info read), failures that show their text or
// nothing and leave no file, and the small converters' and floppy tools'
// progress dialog.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "containers/uif_writer.h"
#include "boot/floppy_device.h"
#include "document/floppy_job.h"
#include "document/simple_convert.h"
#include "tests/containers/dmg_fixtures.h"
#include "tests/qcli/qcli_run.h"
#include "tests/support/cd_images.h"
#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"
#include "tests/support/qt/qt_harness.h"
#include "ui/dialogs/convert_form.h"
#include "ui/dialogs/convert_image_form.h"
#include "ui/dialogs/convert_progress_form.h"
#include "ui/dialogs/image_process_form.h"
#include "ui/language/error_messages.h"
#include "ui/language/multi_language.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using testsupport::WriteFileBytes;
using testsupport::WriteTextFile;

namespace {

// Bytes per sector as user data and as a raw sector. Framing an ISO of 100 sectors turns 204800
// bytes into 235200.
constexpr size_t kUser = 2048;
constexpr size_t kRaw = 2352;
const CorvinMultiLanguage kEnglish;

// Q() quotes a path for a shell command line, S() gives it to Qt unquoted; the two are not
// interchangeable.
std::string Q(const fs::path& p) { return ShellQuote(p.string()); }
QString S(const fs::path& p) { return QString::fromStdString(p.string()); }

// Answers a protected image's password from a list; gives up past its end.
class ListedPasswords : public DocumentPrompts {
public:
    explicit ListedPasswords(std::vector<std::string> passwords) : passwords_(std::move(passwords)) {}
    // Hands out the next password, cut to the buffer and always terminated by snprintf. Past the
    // end of the list it returns false, which stands for a user who gives no password. Such a
    // refusal is not counted, so Asked() equals the list's length exactly when the whole list was
    // used.
    bool AskPassword(uint32_t, char* buffer, size_t bytes) override {
        if (asked_ >= passwords_.size()) return false;
        std::snprintf(buffer, bytes, "%s", passwords_[asked_++].c_str());
        return true;
    }
    size_t Asked() const { return asked_; }

private:
    std::vector<std::string> passwords_;
    size_t asked_ = 0;
};

struct Outcome {
    // Neither Rejected (0) nor Accepted (1), so an outcome nobody filled in passes for neither.
    int dialog = -1;
    EngineErrorCode code = kErrFailed;
    bool cancelled = false;
};

// Runs another job and tells when the thread that ran it has ended, so
// whatever that thread handed on after the job (its end) has been handed on.
class ThreadEndTold : public DocumentJob {
public:
    // Owns the wrapped job but only refers to the flag, which therefore has to outlive the thread
    // that runs the job.
    ThreadEndTold(std::unique_ptr<DocumentJob> job, std::atomic<bool>& ended) : job_(std::move(job)), ended_(ended) {}

protected:
    // Runs the wrapped job on the current thread and arranges for the flag to be set when that
    // thread exits, not when the job returns.
    EngineErrorCode Execute() override {
        struct Teller {
            std::atomic<bool>* ended = nullptr;
            ~Teller() {
                if (ended) *ended = true;
            }
        };
        // A thread_local is destroyed at thread exit, after the code that called this job has
        // passed its end on. An ordinary local would be destroyed as Execute returns, which is too
        // early for the test that waits on the flag.
        thread_local Teller teller;
        teller.ended = &ended_;
        return job_->Run();
    }
    // Passes the cancel on, as the work is done by the wrapped job and not by this one.
    void Cancelled() override { job_->Cancel(); }

private:
    std::unique_ptr<DocumentJob> job_;
    std::atomic<bool>& ended_;
};

// Waits for a progress dialog shown modeless to end.
Outcome WaitFor(TISOConvertProgressForm& form) {
    // The spy is attached before show(), since a dialog whose job has already ended may finish
    // during show() itself. wait() reports only signals that arrive after it is called, so it is
    // skipped when one has been recorded; otherwise it would run to its timeout.
    QSignalSpy ended(&form, &QDialog::finished);
    form.show();
    if (ended.isEmpty()) {
        EXPECT_TRUE(ended.wait(120000));
    }
    return {form.result(), form.ResultCode(), form.CancelRequested()};
}

Outcome ConvertInDialog(const fs::path& source, const fs::path& target, int format, DocumentPrompts* prompts = nullptr,
                        bool cancel = false, const char* screenshot = nullptr) {
    TCorvinImageProcessForm form(nullptr, kEnglish, S(source), S(target), format, prompts);
    // Cancel is pressed before the dialog is shown and before the test runs an event loop.
    if (cancel) form.CancelBitBtnClick();
    if (screenshot) testsupport::SaveScreenshot(form, screenshot);
    return WaitFor(form);
}

// Leaves src.iso and its source tree in dir and returns the image's bytes, against which the
// converted files are compared. a.dat, at 300000 bytes, spans 147 sectors of 2048, so the content
// is more than a single sector.
std::vector<uint8_t> SmallIso(const fs::path& dir) {
    fs::create_directories(dir / "tree/sub");
    WriteTextFile(dir / "tree/readme.txt", "converted\n");
    WriteTextFile(dir / "tree/sub/a.dat", testsupport::PatternBytes(300000, 57));
    const auto made = RunCommand("xorriso -as mkisofs -R -J -quiet -o " + Q(dir / "src.iso") + " " + Q(dir / "tree") +
                                 " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return ReadFileBytes(dir / "src.iso");
}

std::vector<uint8_t> AudioBytes(size_t sectors) {
    std::vector<uint8_t> audio(sectors * kRaw);
    // Gives 3, 10, 17 and so on, modulo 256. The pattern repeats after 256 bytes, which does not
    // divide 2352, so neighbouring sectors differ: the first starts with 3, the second with 83.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 7 + 3);
    return audio;
}

uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    // The first byte is widened to unsigned before the shift, because as a promoted int a value of
    // 0x80 or more would run into the sign bit. There is no bounds check: at + 3 must lie inside
    // the vector.
    return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

TEST(ConvertDialogs, ConversionFormRules) {
    TCorvinConversionForm form(nullptr, kEnglish, QString());
    EXPECT_FALSE(form.ConvertBitBtn->isEnabled());
    // isVisibleTo() asks whether the label would show if the form did. isVisible() would be false
    // here anyway, since the form itself has not been shown.
    EXPECT_FALSE(form.fcLabel1->isVisibleTo(&form));
    // The steps run in order on one form, each from the state the last one left: "/out.d/copy"
    // gains .nrg because the step before chose NRG. Folders with a dot in their name check that
    // the extension is sought in the file name alone, so "/a.b/raw" becomes "/a.b/raw.nrg" and not
    // "/a.nrg".
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* target;
        bool enabled;
    } const steps[] = {
        {"source proposes its target", [&] { form.ChooseSource("/img.v2/disc.mdf"); }, "/img.v2/disc.iso", true},
        {"format BIN", [&] { form.OutputFormatComboBox->setCurrentIndex(1); }, "/img.v2/disc.bin", true},
        {"format NRG", [&] { form.OutputFormatComboBox->setCurrentIndex(2); }, "/img.v2/disc.nrg", true},
        {"target without extension", [&] { form.ChooseTarget("/out.d/copy"); }, "/out.d/copy.nrg", true},
        {"typed target keeps its text while typed", [&] { form.DstFileEdit->setEditText("/a.b/x"); }, "/a.b/x", true},
        {"typing ends", [&] { emit form.DstFileEdit->lineEdit()->editingFinished(); }, "/a.b/x.nrg", true},
        {"source without extension", [&] { form.ChooseSource("/a.b/raw"); }, "/a.b/raw.nrg", true},
        {"source cleared", [&] { form.SrcFileEdit->clear(); }, "/a.b/raw.nrg", false},
        {"target cleared", [&] { form.ChooseTarget(""); }, "", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(form.TargetPath(), step.target);
        EXPECT_EQ(form.ConvertBitBtn->isEnabled(), step.enabled);
    }
    // The label depends on the link given to the constructor: the form above had an empty one and
    // kept it hidden, while this one shows it once a .dmg is chosen.
    TCorvinConversionForm linked(nullptr, kEnglish, "https://example.org/dmg");
    linked.ChooseSource("/images/mac.dmg");
    EXPECT_TRUE(linked.fcLabel1->isVisibleTo(&linked));
    testsupport::SaveScreenshot(linked, "conversion");

    TISOConvertorForm simple(nullptr, kEnglish);
    EXPECT_FALSE(simple.ConvertBitBtn->isEnabled());
    simple.ChooseSource("/x/a.iso");
    // Unlike the conversion form, this one does not become ready from the source alone; the target
    // has to be given as well.
    EXPECT_FALSE(simple.ConvertBitBtn->isEnabled());
    simple.ChooseTarget("/x/a.bin");
    EXPECT_TRUE(simple.ConvertBitBtn->isEnabled());
    testsupport::SaveScreenshot(simple, "convertor");
}

// Every source through the dialog in every format gives the files qcli -conv
// gives; the companions: .mdf through its .mds, .bin through its .cue, and a
// lone .bin read as itself.
TEST(ConvertDialogs, ConversionsEqualQcliAndTheToolsReadThem) {
    for (const char* tool : {"xorriso", "bchunk", "nrg2iso", "iat", "cd-info"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const auto iso = SmallIso(dir.path());
    const auto sectors = static_cast<uint32_t>(iso.size() / kUser);
    auto mixed = cdimages::Frame(iso, 1);
    const auto audio = AudioBytes(300);
    // The audio follows the framed ISO directly, so the second track starts at sector number
    // "sectors", which is what the sheet below must say.
    mixed.insert(mixed.end(), audio.begin(), audio.end());
    WriteFileBytes(dir / "mixed.bin", mixed);
    // The start of track 2 is written as minutes:seconds:frames with 75 frames to the second, so
    // 4500 to the minute, each padded to two digits. 1234 sectors give 0 minutes, 16 seconds and
    // 34 frames, written 00:16:34; 4575 give 01:01:00.
    WriteTextFile(dir / "mixed.cue", "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                     "  TRACK 02 AUDIO\n    INDEX 01 " +
                                         std::string(sectors / 4500 < 10 ? "0" : "") + std::to_string(sectors / 4500) +
                                         ":" + (sectors / 75 % 60 < 10 ? "0" : "") + std::to_string(sectors / 75 % 60) +
                                         ":" + (sectors % 75 < 10 ? "0" : "") + std::to_string(sectors % 75) + "\n");
    // The same framed sectors as in mixed.bin but with no sheet of its name beside it, so the
    // dialog has to recognise the raw data by itself.
    WriteFileBytes(dir / "lone.bin", cdimages::Frame(iso, 1));
    cdimages::Track track;
    track.sectors = sectors;
    WriteFileBytes(dir / "disc.mdf", cdimages::Frame(iso, 1));
    WriteFileBytes(dir / "disc.mds", cdimages::MdsBytes({track}, {2352}, {0}, "disc.mdf"));

    const char* extensions[] = {".iso", ".bin", ".nrg"};
    for (const char* source : {"src.iso", "mixed.bin", "lone.bin", "disc.mdf"}) {
        // The number picks the dialog's format, the extension and the name passed to qcli, so the
        // extensions above must stay in the order of kConversionFormats.
        for (int format = 0; format < 3; ++format) {
            SCOPED_TRACE(std::string(source) + " as " + kConversionFormats[format]);
            if (std::string(source) == "mixed.bin" && format == 0) continue;  // audio stays out of ISO
            const fs::path ours = dir / "ours", theirs = dir / "theirs";
            // Both folders are emptied each round; otherwise a file left by an earlier format
            // could be compared in place of a missing one.
            fs::remove_all(ours);
            fs::remove_all(theirs);
            fs::create_directories(ours);
            fs::create_directories(theirs);
            // Both sides write to the same file name in folders of their own, since a cue sheet
            // contains the name of its BIN and would differ otherwise.
            const Outcome done = ConvertInDialog(dir / source, ours / (std::string("out") + extensions[format]), format);
            ASSERT_EQ(done.code, kErrSuccess);
            EXPECT_EQ(done.dialog, QDialog::Accepted);
            const auto r = qclitest::RunQcli(theirs, std::string("out") + extensions[format] + " -conv " +
                                                         kConversionFormats[format] + " " + Q(dir / source));
            ASSERT_EQ(r.status, 0) << r.output;
            // The names are taken from qcli's folder, so a sheet written beside the image is
            // compared as well as the image.
            for (const auto& entry : fs::directory_iterator(theirs)) {
                if (entry.path().filename() == ".config") continue;
                EXPECT_EQ(ReadFileBytes(ours / entry.path().filename()), ReadFileBytes(entry.path()))
                    << entry.path().filename();
            }
        }
    }

    // The oracles over the dialog's files of the ISO.
    for (int format = 1; format < 3; ++format)
        ASSERT_EQ(ConvertInDialog(dir / "src.iso", dir / (std::string("o") + extensions[format]), format).code, 0);
    // bchunk appends the track number to the prefix "bc", so the first track arrives as bc01.iso.
    auto r = RunCommand("cd " + Q(dir.path()) + " && bchunk o.bin o.cue bc 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "bc01.iso"), iso);
    ASSERT_EQ(RunCommand("nrg2iso " + Q(dir / "o.nrg") + " " + Q(dir / "n.iso") + " >/dev/null 2>&1").status, 0);
    const auto fromNrg2iso = ReadFileBytes(dir / "n.iso");
    // Only the beginning has to match, as this output may be longer than the ISO; the one from iat
    // below must equal it exactly.
    EXPECT_TRUE(fromNrg2iso.size() >= iso.size() && std::equal(iso.begin(), iso.end(), fromNrg2iso.begin()));
    ASSERT_EQ(RunCommand("iat " + Q(dir / "o.nrg") + " " + Q(dir / "i.iso") + " >/dev/null 2>&1").status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "i.iso"), iso);
    // The NRG of an ISO: 150 empty sectors, the ISO, then a CUEX of four
    // records (track 0, track 1 index 0 and 1, lead-out at the ISO's end)
    // and a DAOX of one track of 2048-byte sectors in mode 0.
    const auto nrg = ReadFileBytes(dir / "o.nrg");
    // The chunks start after the 150 empty sectors and the ISO, each of 2048 bytes. For an ISO of
    // 200 sectors that is 350 * 2048 = 716800.
    const size_t chunks = (150 + sectors) * kUser;
    ASSERT_GT(nrg.size(), chunks + 16);
    EXPECT_TRUE(std::all_of(nrg.begin(), nrg.begin() + 150 * kUser, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(iso.begin(), iso.end(), nrg.begin() + 150 * kUser));
    ASSERT_EQ(std::string(nrg.begin() + chunks, nrg.begin() + chunks + 4), "CUEX");
    // Four bytes of chunk name are followed by the payload's length in big-endian order: four
    // records of 8 bytes, 32 in all.
    EXPECT_EQ(Be32(nrg, chunks + 4), 4u * 8);
    // Skips the chunk's 8-byte header and the three records before the lead-out. Within a record,
    // byte 1 is the track number, 0xAA for the lead-out, and bytes 4 to 7 hold the position.
    const size_t leadOut = chunks + 8 + 3 * 8;
    EXPECT_EQ(nrg[leadOut + 1], 0xAA);
    EXPECT_EQ(Be32(nrg, leadOut + 4), sectors);
    // The next chunk begins after the CUEX header (8 bytes) and its payload (32).
    const size_t dao = chunks + 8 + 32;
    ASSERT_EQ(std::string(nrg.begin() + dao, nrg.begin() + dao + 4), "DAOX");
    // The track's entry follows the chunk's 8-byte header and 22 bytes that describe the disc as a
    // whole. The sector size is the big-endian pair at offset 12 of the entry, the mode the byte
    // at 14.
    const size_t record = dao + 8 + 22;
    EXPECT_EQ(nrg[record + 12] << 8 | nrg[record + 13], 2048);
    EXPECT_EQ(nrg[record + 14], 0);
    // cd-info lists both tracks of the mixed sheet's NRG in one session.
    ASSERT_EQ(ConvertInDialog(dir / "mixed.cue", dir / "m.nrg", 2).code, 0);
    // The listing gives each track's start as a time and as a sector number. The time counts the
    // 150 sectors ahead of the first track, 2 seconds at 75 a second, so sector 000000 stands
    // beside 00:02:00.
    const std::string info = RunCommand("cd-info --no-device-info --nrg-file " + Q(dir / "m.nrg") + " 2>&1").output;
    EXPECT_NE(info.find("2: "), std::string::npos) << info;
    // Its raw data track is listed as data (cd-info gives every track the
    // type of the first DAOX entry).
    EXPECT_NE(info.find("1: 00:02:00  000000 data"), std::string::npos) << info;
}

TEST(ConvertDialogs, FailuresShowTheirTextOrNothingAndLeaveNoFile) {
    for (const char* tool : {"xorriso", "chattr"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    // A folder that takes no new file, even from root.
    fs::create_directories(dir / "fixed");
    ASSERT_EQ(RunCommand("chattr +i " + Q(dir / "fixed")).status, 0);
    // Takes the immutable flag off again on any way out of the test, a failed ASSERT included. It
    // is declared after the scratch folder and so destroyed before it; in the other order the
    // folder could not be removed.
    struct Unfix {
        fs::path folder;
        ~Unfix() { RunCommand("chattr -i " + Q(folder)); }
    } unfix{dir / "fixed"};
    const auto iso = SmallIso(dir.path());
    const auto parts = dmgtest::SplitIntoChunks(iso, 64, {0x80000005});
    WriteFileBytes(dir / "mac.dmg", dmgtest::WriteDmg(parts, true, false));
    WriteFileBytes(dir / "song.bin", AudioBytes(400));
    WriteTextFile(dir / "song.cue", "FILE \"song.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    {
        UIFSaveOptions options;
        InitUIFSaveOptions(options);
        options.flags = 1;
        std::snprintf(options.password, sizeof options.password, "%s", "open sesame");
        CorvinFile plain, output;
        ASSERT_TRUE(plain.Open((dir / "src.iso").c_str(), "rb"));
        ASSERT_TRUE(output.Create((dir / "locked.uif").c_str()));
        ASSERT_EQ(WriteUIFImage(&plain, &output, options), 1);
        // Closed before the dialog opens the file, so that buffered data has been written out.
        output.Close();
        plain.Close();
    }
    const std::vector<uint8_t> old = {'k', 'e', 'p', 't'};

    // One conversion and the way it must end. The rows do not depend on one another, since the old
    // files are written anew before each.
    struct Case {
        const char* what;
        const char* source;
        const char* target;
        int format;
        const char* answers;     // the boxes the run shows, in order: "no", "ok" ...
        EngineErrorCode code;    // 0: silence (cancelled)
        // Given to the prompt in order, and the run must use up the whole list. Three wrong ones
        // end in the wrong-password message; an empty list means the prompt is refused at once and
        // the run ends silently.
        std::vector<std::string> passwords;
        bool cancel;
        // An errno value. When set, its strerror text must follow the message in brackets, so
        // ENOENT adds " (No such file or directory)".
        int reason = 0;  // the system's, named after the text
    } const cases[] = {
        {"dmg", "mac.dmg", "t.iso", 0, "ok", kErrHfsImage, {}, false},
        {"audio only to ISO", "song.cue", "t.iso", 0, "ok", kErrAudioImageToIso, {}, false},
        {"overwrite answered No", "src.iso", "old.iso", 0, "no", 0, {}, false},
        {"sheet overwrite answered No", "src.iso", "old.bin", 1, "no", 0, {}, false},
        {"cancel ISO", "src.iso", "old.iso", 0, "yes", 0, {}, true},
        {"cancel BIN", "src.iso", "old.bin", 1, "yes,yes", 0, {}, true},
        {"cancel NRG", "src.iso", "old.nrg", 2, "yes", 0, {}, true},
        {"target in no folder", "src.iso", "no/such/t.nrg", 2, "ok", kErrFailed, {}, false, ENOENT},
        {"target in a fixed folder", "src.iso", "fixed/t.iso", 0, "ok", kErrNotImageFile, {}, false, EPERM},
        {"sheet in a fixed folder", "src.iso", "fixed/t.cue", 1, "ok", kErrNotImageFile, {}, false, EPERM},
        {"wrong password three times", "locked.uif", "t.iso", 0, "ok", kErrUifWrongPassword, {"a", "b", "c"}, false},
        {"password not given", "locked.uif", "t.iso", 0, "", 0, {}, false},
        // Root reads any file; a link that leads round in a loop cannot be read.
        {"source that cannot be read", "loop.iso", "t.iso", 0, "ok", kErrNotImageFile, {}, false, ELOOP},
    };
    // The link names itself, relative to its own folder, so opening it fails with ELOOP whoever
    // asks.
    fs::create_symlink("loop.iso", dir / "loop.iso");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"old.iso", "old.bin", "old.cue", "old.nrg"}) WriteFileBytes(dir / name, old);
        // Queues one answer for each box. The BIN cancel row needs two because old.bin and its
        // sheet old.cue both exist. Without SkipEmptyParts an empty string would split into one
        // empty answer and queue it.
        for (const QString& answer : QString(c.answers).split(',', Qt::SkipEmptyParts))
            testsupport::AnswerNextModal(answer);
        ListedPasswords prompts(c.passwords);
        const Outcome done = ConvertInDialog(dir / c.source, dir / c.target, c.format, &prompts, c.cancel);
        // A failure whose message was shown ends the dialog with 0 + 1, which is Accepted; a
        // silent end gives Rejected. The return value thus tells silence from a message, not
        // success from failure, and the code has to be read too.
        EXPECT_EQ(done.dialog, QDialog::Rejected + (c.code != 0 ? 1 : 0));
        if (c.code != 0) {
            EXPECT_EQ(done.code, c.code);
            EXPECT_FALSE(done.cancelled);
            const QString reason = c.reason ? QString(" (") + std::strerror(c.reason) + ")" : QString();
            EXPECT_EQ(testsupport::LastModal().text, QString::fromStdString(ErrorMessageText(kEnglish, c.code)) + reason);
            EXPECT_EQ(testsupport::LastModal().caption, "ERROR");
        } else if (std::string(c.source) != "locked.uif") {
            // The row whose password is not given is left out of this check, as its silence comes
            // from the refused prompt and not from Cancel or an overwrite answered No.
            EXPECT_TRUE(done.cancelled);
        }
        // Catches both a run that gives up early and a password that was never asked for.
        EXPECT_EQ(prompts.Asked(), c.passwords.size());
        EXPECT_FALSE(fs::exists(dir / "t.iso"));
        EXPECT_FALSE(fs::exists(dir / "t.nrg"));
        EXPECT_TRUE(fs::is_empty(dir / "fixed"));
        // The old targets must survive even where the overwrite was answered Yes and the run was
        // then cancelled.
        for (const char* name : {"old.iso", "old.bin", "old.cue", "old.nrg"}) EXPECT_EQ(ReadFileBytes(dir / name), old);
    }
    // The right password on the second try converts.
    ListedPasswords prompts({"wrong", "open sesame"});
    // The list's first password is wrong, so the prompt has to come up again within the same
    // conversion.
    EXPECT_EQ(ConvertInDialog(dir / "locked.uif", dir / "t.iso", 0, &prompts, false, "image-process").code, 0);
    EXPECT_EQ(ReadFileBytes(dir / "t.iso"), iso);
}

TEST(ConvertDialogs, ProgressDialogRunsSmallConvertersAndFloppyTools) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const auto iso = SmallIso(dir.path());
    // The small converter's BIN is -conv cue's BIN; its sheet names it by path.
    TISOConvertProgressForm toBin(nullptr, kEnglish, [&](JobProgressSink sink) {
        // The dialog hands its own sink to the factory, and the job has to receive it for its
        // progress to reach the bar.
        return MakeSimpleConvertJob(SimpleConversion::IsoToBin, (dir / "src.iso").string(), (dir / "s.bin").string(),
                                    nullptr, std::move(sink));
    });
    testsupport::SaveScreenshot(toBin, "progress");
    const Outcome converted = WaitFor(toBin);
    EXPECT_EQ(converted.dialog, QDialog::Accepted);
    EXPECT_EQ(converted.code, kErrSuccess);
    EXPECT_EQ(toBin.ExtractProgressBar->value(), 100);
    EXPECT_EQ(ReadFileBytes(dir / "s.bin"), cdimages::Frame(iso, 1));

    // A job that ends before the dialog is shown still ends it; Cancel is
    // pressed once. The wait runs no event loop: the end waits in the queue
    // when the dialog shows.
    std::atomic<bool> refusedEnded{false};
    TISOConvertProgressForm refused(nullptr, kEnglish, [&](JobProgressSink sink) {
        // The wrapper raises the flag at thread exit, by which time the job's end has been handed
        // to the dialog.
        return std::make_unique<ThreadEndTold>(
            MakeSimpleConvertJob(SimpleConversion::IsoToBin, (dir / "none.iso").string(), (dir / "n.bin").string(),
                                 nullptr, std::move(sink)),
            refusedEnded);
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return refusedEnded.load(); }));
    const Outcome failed = WaitFor(refused);
    // This dialog ends a failed job as Rejected, whereas the image dialog above ends one as
    // Accepted after showing its message.
    EXPECT_EQ(failed.dialog, QDialog::Rejected);
    EXPECT_EQ(failed.code, kErrNotImageFile);
    EXPECT_FALSE(failed.cancelled);
    // An empty factory makes no job, and the dialog must still end instead of waiting for one.
    TISOConvertProgressForm none(nullptr, kEnglish, TISOConvertProgressForm::JobFactory());
    EXPECT_EQ(WaitFor(none).dialog, QDialog::Rejected);

    // The close box cancels like the Cancel button: the dialog stays until
    // the job has stopped, then ends as cancelled and leaves no file.
    const fs::path big = dir / "big.iso";
    fs::copy_file(dir / "src.iso", big);
    // Extended to 256 MiB, or 131072 sectors, to keep the job busy long enough for the cancel to
    // find it running.
    fs::resize_file(big, 256u << 20);
    TISOConvertProgressForm closed(nullptr, kEnglish, [&](JobProgressSink sink) {
        return MakeSimpleConvertJob(SimpleConversion::IsoToBin, big.string(), (dir / "big.bin").string(), nullptr,
                                    std::move(sink));
    });
    QSignalSpy closedEnd(&closed, &QDialog::finished);
    closed.show();
    // Closing the window arrives here as reject(). No events are processed before the next two
    // checks, so the dialog must still be open and its button disabled as soon as the call
    // returns.
    closed.reject();
    EXPECT_TRUE(closed.isVisible());
    EXPECT_FALSE(closed.CancelBitBtn->isEnabled());
    ASSERT_TRUE(closedEnd.wait(60000));
    EXPECT_EQ(closed.result(), QDialog::Rejected);
    EXPECT_TRUE(closed.CancelRequested());
    // The result is Rejected as for a failure, so the code and CancelRequested() are what mark it
    // as a cancel.
    EXPECT_EQ(closed.ResultCode(), kErrCancelled);
    EXPECT_FALSE(fs::exists(dir / "big.bin"));

    // The floppy tools against a file standing in for the drive.
    const fs::path floppy = dir / "floppy.img";
    // 2880 sectors of 512 bytes, the size of a 1.44 MB disk. It starts zeroed so that the written
    // image can be told from what was there.
    WriteFileBytes(floppy, std::vector<uint8_t>(1474560, 0));
    std::vector<uint8_t> image(1474560);
    // i * 5 alone repeats every 256 bytes and would make the 512-byte sectors identical. Adding
    // the sector number sets neighbours apart: the first begins with 0, the second with 1, so
    // sectors written out of place are noticed.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 5 + i / 512);
    WriteFileBytes(dir / "boot.ima", image);
    ::setenv(kFloppyDeviceVariable, floppy.c_str(), 1);
    auto floppyJob = [&](FloppyDirection direction, const fs::path& file) {
        // Captures by copy, because file refers to a temporary path that is gone once the
        // statement calling floppyJob ends.
        return [direction, file](JobProgressSink sink) {
            return std::make_unique<FloppyJob>(direction, file.string(), std::string(), std::move(sink));
        };
    };
    TISOConvertProgressForm write(nullptr, kEnglish, floppyJob(FloppyDirection::WriteDisk, dir / "boot.ima"));
    EXPECT_EQ(WaitFor(write).code, kErrSuccess);
    // Reads back what the job before it wrote, so the order of these two matters: back.ima must
    // come out equal to the image.
    TISOConvertProgressForm read(nullptr, kEnglish, floppyJob(FloppyDirection::ReadDisk, dir / "back.ima"));
    EXPECT_EQ(WaitFor(read).code, kErrSuccess);
    // One byte less than the disk holds, and filled with ones so that any part of it reaching the
    // drive would show.
    WriteFileBytes(dir / "short.ima", std::vector<uint8_t>(1474559, 1));
    TISOConvertProgressForm wrongSize(nullptr, kEnglish, floppyJob(FloppyDirection::WriteDisk, dir / "short.ima"));
    EXPECT_EQ(WaitFor(wrongSize).code, kErrInvalidDiskFormat);
    ::unsetenv(kFloppyDeviceVariable);
    // Checked after the refused write as well, so it also proves that the image of the wrong size
    // left the drive's content alone.
    EXPECT_EQ(ReadFileBytes(floppy), image);
    EXPECT_EQ(ReadFileBytes(dir / "back.ima"), image);
}

}  // namespace
