// The decompress dialog, offscreen: an xorriso ISO and a BIN/CUE with a data
// and an audio track come back byte for byte after compression (with their
// companion names); three wrong passwords, a flipped byte and a target that
// cannot be made show their texts and leave nothing behind.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "document/convert_image.h"
#include "document/document_prompts.h"
#include "document/simple_convert.h"
#include "document/uif_compress_job.h"
#include "tests/document/document_fixture.h"
#include "tests/support/cd_images.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "ui/dialogs/decompress_form.h"
#include "ui/language/multi_language.h"

namespace fs = std::filesystem;

namespace {

// Sources are built in a scratch folder, packed by UifCompressJob and unpacked through the dialog,
// while the test itself turns the event loop until the run ends. Each run yields an outcome
// number: 0 for success, a positive one for a failure and -1 for a declined overwrite. The tests
// then compare the output with the source bytes and count the files in the output folder, so that
// leftovers show up.
const CorvinMultiLanguage kEnglish;

class Passwords : public DocumentPrompts {
public:
    // Only the pointer is kept, so the string must outlive the object; the test passes a literal.
    explicit Passwords(const char* answer) : answer_(answer) {}
    bool AskPassword(uint32_t, char* buffer, size_t bytes) override {
        ++asked;
        // snprintf cuts an answer that is too long to bytes - 1 characters and still ends it with
        // a zero.
        std::snprintf(buffer, bytes, "%s", answer_);
        return true;
    }
    int asked = 0;

private:
    const char* answer_;
};

// The target is returned so that a call can stand where a path is needed. A failed job is recorded
// by EXPECT and the path is returned all the same.
fs::path Compress(const fs::path& source, const fs::path& target, const std::string& password = {}) {
    UifCompressJob job(source.string(), target.string());
    EXPECT_TRUE(job.SetPassword(password));
    EXPECT_EQ(job.Run(), kErrSuccess) << job.ResultText();
    return target;
}

// Runs the dialog on source into target; the last outcome.
int Decompress(TQuarnellDecompressForm& form, const fs::path& source, const fs::path& target) {
    form.SrcFileEdit->setText(QString::fromStdString(source.string()));
    form.DstFileEdit->setEditText(QString::fromStdString(target.string()));
    form.CompressBitBtnClick();
    // Nothing else turns the event loop here, so it is pumped in slices of up to 50 ms. A run that
    // hangs leaves the loop after two minutes and fails the Running() check below.
    QElapsedTimer clock;
    clock.start();
    while (form.Running() && clock.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(form.Running());
    return form.LastOutcome();
}

// Counts the direct entries, subfolders included, without going into them. A folder that does not
// exist makes the iterator throw.
size_t FilesIn(const fs::path& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

}  // namespace

TEST(DecompressForm, GivesBackAnIsoAndABinCueWithTheirNames) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path iso = documenttest::MakeImage(dir.path());
    // A BIN of raw data sectors from the ISO, then an audio track.
    const fs::path bin = dir.path() / "mixed.bin";
    ConvertListener quiet;
    ASSERT_EQ(ConvertIsoToBin(iso.string(), bin.string(), quiet), kErrSuccess);
    std::vector<uint8_t> raw = testsupport::ReadFileBytes(bin);
    // A raw sector has 2352 bytes, so this is the length of the data track in frames and also the
    // frame where the audio track begins.
    const size_t dataFrames = raw.size() / 2352;
    // Adds 300 audio frames, four seconds at 75 frames a second. The bytes run 0, 7, 14 and so on
    // and wrap at 256, so byte 37 is 259 - 256 = 3.
    for (size_t i = 0; i < 300 * 2352; ++i) raw.push_back(static_cast<uint8_t>(i * 7));
    testsupport::WriteFileBytes(bin, raw);
    char msf[64];
    // A cue position is minutes:seconds:frames with 4500 frames to the minute. For 5000 frames,
    // 5000 / 4500 is 1, 5000 / 75 % 60 is 6 and 5000 % 75 is 50, giving 01:06:50.
    std::snprintf(msf, sizeof(msf), "%02zu:%02zu:%02zu", dataFrames / 4500, dataFrames / 75 % 60, dataFrames % 75);
    const fs::path cue = dir.path() / "mixed.cue";
    testsupport::WriteTextFile(cue, std::string("FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                                "  TRACK 02 AUDIO\n    INDEX 01 ") +
                                        msf + "\n");

    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    TQuarnellDecompressForm form(nullptr, kEnglish, nullptr);
    form.ChooseSource(QString::fromStdString(Compress(iso, dir.path() / "plain.uif").string()));
    // Choosing a source proposes a target beside it, with .uif exchanged for .iso.
    EXPECT_EQ(form.DstFileEdit->currentText().toStdString(), (dir.path() / "plain.iso").string());
    // The inner dot checks that the typed name is kept whole: back.name.iso must not become
    // back.iso.
    ASSERT_EQ(Decompress(form, dir.path() / "plain.uif", out / "back.name.iso"), 0);
    EXPECT_EQ(form.windowTitle(), "Decompressing image ...(Success) ");
    EXPECT_EQ(testsupport::ReadFileBytes(out / "back.name.iso"), testsupport::ReadFileBytes(iso));

    // The target is typed as cd.iso, but the image holds a BIN/CUE. The dialog keeps the base name
    // and writes cd.bin and cd.cue, so no cd.iso may exist afterwards.
    ASSERT_EQ(Decompress(form, Compress(cue, dir.path() / "mixed.uif"), out / "cd.iso"), 0);
    testsupport::SaveScreenshot(form, "decompressed");
    EXPECT_EQ(testsupport::ReadFileBytes(out / "cd.bin"), raw);
    EXPECT_EQ(testsupport::ReadFileBytes(out / "cd.cue"), testsupport::ReadFileBytes(cue));
    EXPECT_FALSE(fs::exists(out / "cd.iso"));
}

TEST(DecompressForm, MdsAndCcdWithoutSubComeBackWithTheirCompanions) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const std::vector<uint8_t> iso = testsupport::ReadFileBytes(documenttest::MakeImage(dir.path()));
    const std::vector<uint8_t> raw = cdimages::Frame(iso, 1);
    // The track length is counted in sectors of 2048 user bytes: an ISO of 409600 bytes gives 200.
    const std::vector<cdimages::Track> tracks = {{1, true, 1, 0, static_cast<uint32_t>(iso.size() / 2048), 0}};
    // Both pairs share the same raw data, so the two rows differ only in their descriptor and file
    // names.
    testsupport::WriteFileBytes(dir.path() / "image.img", raw);
    testsupport::WriteTextFile(dir.path() / "image.ccd", cdimages::CcdText(tracks));
    testsupport::WriteFileBytes(dir.path() / "image.mdf", raw);
    testsupport::WriteFileBytes(dir.path() / "image.mds", cdimages::MdsBytes(tracks, {2352}, {0}, "*.mdf", false));
    struct Row {
        const char* descriptor;
        const char* data;
    };
    for (const Row& row : {Row{".ccd", ".img"}, Row{".mds", ".mdf"}}) {
        SCOPED_TRACE(row.descriptor);
        // Each row has its own output folder, otherwise the file count below would include the
        // files of the row before.
        const fs::path out = dir.path() / (std::string("out") + row.descriptor);
        fs::create_directories(out);
        TQuarnellDecompressForm form(nullptr, kEnglish, nullptr);
        // The descriptor is what gets compressed. Its extension stays in the target name, so
        // image.ccd.uif and image.mds.uif do not overwrite each other.
        const fs::path uif = Compress(dir.path() / (std::string("image") + row.descriptor),
                                      dir.path() / (std::string("image") + row.descriptor + ".uif"));
        ASSERT_EQ(Decompress(form, uif, out / "disc.iso"), 0);
        EXPECT_EQ(testsupport::ReadFileBytes(out / (std::string("disc") + row.data)), raw);
        EXPECT_EQ(testsupport::ReadFileBytes(out / (std::string("disc") + row.descriptor)),
                  testsupport::ReadFileBytes(dir.path() / (std::string("image") + row.descriptor)));
        // Only the data file and its descriptor: no .sub without sub-channel data.
        EXPECT_EQ(FilesIn(out), 2u);
    }
}

TEST(DecompressForm, FailuresShowTheirTextAndLeaveNothing) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path iso = documenttest::MakeImage(dir.path());
    const fs::path locked = Compress(iso, dir.path() / "locked.uif", "secret");
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);

    Passwords wrong("nope");
    TQuarnellDecompressForm form(nullptr, kEnglish, &wrong);
    // The reply is armed before the run because the message box opens while Decompress is pumping
    // events.
    testsupport::AnswerNextModal("OK");
    EXPECT_EQ(Decompress(form, locked, out / "x.iso"), 3);
    // The same wrong answer is given each time, so the count shows that the dialog gives up after
    // the third question.
    EXPECT_EQ(wrong.asked, 3);
    EXPECT_EQ(testsupport::LastModal().text, "Failed to open UIF image, You may enter the wrong password!");

    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(Compress(iso, dir.path() / "flipped.uif"));
    // XOR with 0x40 flips one bit, so the byte is sure to change whatever it was, and the file
    // keeps its length.
    bytes[bytes.size() / 2] ^= 0x40;
    testsupport::WriteFileBytes(dir.path() / "flipped.uif", bytes);
    testsupport::AnswerNextModal("OK");
    EXPECT_EQ(Decompress(form, dir.path() / "flipped.uif", out / "x.iso"), 2);
    EXPECT_EQ(testsupport::LastModal().text, "Failed to verify UIF image, The UIF image may be corrupt!");

    testsupport::AnswerNextModal("OK");
    const fs::path good = Compress(iso, dir.path() / "good.uif");
    // The folder "missing" is never created, so the target cannot be opened even though the image
    // is good.
    EXPECT_EQ(Decompress(form, good, out / "missing" / "x.iso"), 6);
    // One count covers the three failures above, since they all aimed at this folder. It also
    // shows that "missing" was not created on the way.
    EXPECT_EQ(FilesIn(out), 0u);

    // A declined overwrite cancels the run and keeps the file.
    testsupport::WriteTextFile(out / "x.iso", "keep");
    testsupport::AnswerNextModal("No");
    EXPECT_EQ(Decompress(form, good, out / "x.iso"), -1);
    EXPECT_EQ(form.windowTitle(), "Decompressing image ...(Cancelled by user) ");
    EXPECT_EQ(testsupport::ReadFileBytes(out / "x.iso"), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    // The kept file must be the only entry, so the cancelled run left no temporary file beside it.
    EXPECT_EQ(FilesIn(out), 1u);
}
