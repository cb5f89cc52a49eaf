// Quarnell's window opening, creating and saving images through the real
// engine: xorriso and genisoimage make the images, isoinfo, xorriso, 7z,
// udfinfo and fsstat read back what the window wrote.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>

#include "document/image_document.h"
#include "document/settings.h"
#include "tests/fuzz/journal_entry.h"
#include "tests/support/cd_images.h"
#include "tests/support/edc_check.h"
#include "tests/ui/document_test_support.h"
#include "tests/ui/window_job_wait.h"
#include "ui/main/main_window.h"
#include "volumefs/update_journal.h"
#include "volumefs/update_journal_format.h"

namespace {

using namespace doctest;
using testsupport::AnswerNextModal;
using testsupport::LastModal;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;
using testsupport::WriteTextFile;

EditResult AddFile(TISOMakerForm& window, const fs::path& file) {
    return window.Document().AddHostFiles(file.string(), [](const OverwriteQuestion&) { return OverwriteAnswer::Replace; });
}

QString Caption(const fs::path& image) { return "Quarnell Maker - " + QString::fromStdString(image.string()); }

// The next Save As dialog is answered with out.iso in the folder gone, which
// is made now and removed when the dialog closes: the save that follows
// finds no folder.
void AnswerSaveAsIntoAFolderGoneMeanwhile(const fs::path& gone) {
    fs::create_directories(gone);
    testsupport::HandleNextModal([gone](QWidget& modal) {
        auto& form = static_cast<TCorvinSaveAsForm&>(modal);
        form.ShowFolder(QString::fromStdString(gone.string()));
        form.SAEdit->setText("out.iso");
        QObject::connect(&form, &QDialog::finished, [gone] { fs::remove_all(gone); });
        PostClick(form.SaveBtn);
    });
}

// A folder with one file, made into an image by xorriso.
fs::path SmallIso(const fs::path& dir, const char* name = "src.iso") {
    fs::create_directories(dir / "tree");
    WriteTextFile(dir / "tree" / "first.txt", "first\n");
    return MakeIso(dir / "tree", dir / name);
}

TEST(DocumentCommands, OpenThenSaveAsThenSaveInPlaceAreReadByOtherTools) {
    for (const char* tool : {"xorriso", "isoinfo", "7z"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path source = SmallIso(dir.path());
    TISOMakerForm window;
    window.show();
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(source.string())));
    EXPECT_EQ(window.windowTitle(), Caption(source));
    EXPECT_EQ(window.Recent().Paths().back(), source.string());
    testsupport::SaveScreenshot(window, "opened");

    // A new image with a file added, saved as a new file.
    ASSERT_TRUE(window.New2Click());
    EXPECT_EQ(window.windowTitle(), "Quarnell Maker - New image file");
    WriteTextFile(dir / "added.txt", "added by the window\n");
    ASSERT_EQ(AddFile(window, dir / "added.txt").code, kErrSuccess);
    AnswerSaveAs(QString::fromStdString((dir / "saved").string()));  // no dot: .iso is added
    LetSaveRun();
    ASSERT_TRUE(window.SaveAs1Click());
    const fs::path saved = dir / "saved.iso";
    EXPECT_NE(RunCommand("xorriso -indev " + Q(saved) + " -find / 2>/dev/null").output.find("added.txt"),
              std::string::npos);
    EXPECT_NE(IsoListing(saved, "-J").find("added.txt"), std::string::npos);
    // The saved file is the document now, and the newest recent file.
    EXPECT_EQ(window.windowTitle(), Caption(saved));
    EXPECT_FALSE(window.Document().IsModified());
    EXPECT_EQ(window.Recent().Paths().back(), saved.string());

    // An edit saved in place.
    WriteTextFile(dir / "later.txt", "saved in place\n");
    ASSERT_EQ(AddFile(window, dir / "later.txt").code, kErrSuccess);
    LetSaveRun();
    ASSERT_TRUE(window.SaveToolButtonClick());
    EXPECT_NE(IsoListing(saved, "-J").find("later.txt"), std::string::npos);
    ASSERT_EQ(RunCommand("cd " + Q(dir.path()) + " && 7z x -oout " + Q(saved) + " >/dev/null 2>&1").status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "out" / "later.txt"), ReadFileBytes(dir / "later.txt"));
    EXPECT_EQ(ReadFileBytes(dir / "out" / "added.txt"), ReadFileBytes(dir / "added.txt"));
    EXPECT_FALSE(window.Document().IsModified());
    EXPECT_EQ(window.windowTitle(), Caption(saved));
}

// Save As onto the image that is open writes it (staged beside it, then
// renamed over it): the edit is in the file and the document reads it anew.
TEST(DocumentCommands, SaveAsOntoTheOpenImageSavesTheEdit) {
    for (const char* tool : {"xorriso", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path source = SmallIso(dir.path());
    TISOMakerForm window;
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(source.string())));
    WriteTextFile(dir / "added.txt", "added over itself\n");
    ASSERT_EQ(AddFile(window, dir / "added.txt").code, kErrSuccess);
    AnswerSaveAs(QString::fromStdString(source.string()));
    AnswerNextModal("Yes");  // replace the existing file
    LetSaveRun();
    ASSERT_TRUE(window.SaveAs1Click());
    const std::string listed = IsoListing(source, "-J");
    EXPECT_NE(listed.find("added.txt"), std::string::npos) << listed;
    EXPECT_NE(listed.find("first.txt"), std::string::npos) << listed;
    EXPECT_EQ(RunCommand("xorriso -osirrox on -indev " + Q(source) + " -extract /added.txt " + Q(dir / "back.txt") +
                         " >/dev/null 2>&1").status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "back.txt"), ReadFileBytes(dir / "added.txt"));
    EXPECT_FALSE(window.Document().IsModified());
    EXPECT_TRUE(window.Document().Node("\\added.txt").has_value());
    EXPECT_EQ(window.windowTitle(), Caption(source));
}

// A file that exists but cannot be read is reported with the system's
// reason, not as a file that is no image. Tests run as root, who reads every
// file, so a link that leads round in a loop stands in for a file the user
// may not read.
TEST(DocumentCommands, AnUnreadableImageIsReportedWithItsCause) {
    ScratchDir dir;
    fs::create_symlink("loop.iso", dir / "loop.iso");
    TISOMakerForm window;
    AnswerNextModal("OK");
    const QString loop = QString::fromStdString((dir / "loop.iso").string());
    EXPECT_FALSE(window.OpenImageFile(loop));
    EXPECT_TRUE(LastModal().text.endsWith(QString(" (") + strerror(ELOOP) + ")\n" + loop)) << LastModal().text.toStdString();
    // Named on the command line, the same box.
    AnswerNextModal("OK");
    window.ActOnCommandLine({loop.toStdString()});
    EXPECT_TRUE(LastModal().text.endsWith(QString(" (") + strerror(ELOOP) + ")\n" + loop)) << LastModal().text.toStdString();
}

// A save the system refuses names the system's reason after the save's own
// text. Tests run as root, whom only an immutable file or folder stops.
TEST(DocumentCommands, ASaveTheSystemRefusesNamesItsCause) {
    for (const char* tool : {"xorriso", "chattr"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path source = SmallIso(dir.path());
    fs::create_directories(dir / "locked");
    const auto original = ReadFileBytes(source);
    struct Unlock {
        std::vector<fs::path> paths;
        ~Unlock() {
            for (const fs::path& p : paths) RunCommand("chattr -i " + Q(p));
        }
    } unlock{{source, dir / "locked"}};
    for (const fs::path& p : unlock.paths) ASSERT_EQ(RunCommand("chattr +i " + Q(p)).status, 0) << p;
    const QString reason = QString(" (") + strerror(EPERM) + ")";

    TISOMakerForm window;
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(source.string())));
    WriteTextFile(dir / "added.txt", "added\n");
    ASSERT_EQ(AddFile(window, dir / "added.txt").code, kErrSuccess);
    // In place, over the image the system keeps as it is.
    LetSaveRun();
    AnswerNextModal("OK");
    EXPECT_FALSE(window.SaveToolButtonClick());
    EXPECT_EQ(LastModal().text, "Can't write CD image file!" + reason);
    // Save As into a folder that takes no new file.
    AnswerSaveAs(QString::fromStdString((dir / "locked" / "new.iso").string()));
    AnswerNextModal("OK");
    EXPECT_FALSE(window.SaveAs1Click());
    EXPECT_EQ(LastModal().text, "No file has been opened!" + reason);
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
    EXPECT_EQ(ReadFileBytes(source), original);
    EXPECT_TRUE(window.Document().IsModified());
}

// A save the system refuses says the system's reason in its box: Save As
// into a folder removed meanwhile, an added file that cannot be read (named
// too), and Save of a read-only image (root writes any file, so root saves as
// user nobody for that one). The image xorriso made stays as it was.
TEST(DocumentCommands, ASaveTheSystemRefusesNamesTheReason) {
    for (const char* tool : {"xorriso", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path source = SmallIso(dir.path());
    const auto before = ReadFileBytes(source);
    // Read-only from the start: a mode changed while the image is open counts
    // as another program's change of it.
    ASSERT_EQ(chmod(source.c_str(), 0444), 0);
    TISOMakerForm window;
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(source.string())));
    WriteTextFile(dir / "added.txt", "added\n");
    ASSERT_EQ(AddFile(window, dir / "added.txt").code, kErrSuccess);

    AnswerSaveAsIntoAFolderGoneMeanwhile(dir / "gone");
    LetSaveRun();
    AnswerNextModal("OK");
    EXPECT_FALSE(window.SaveAs1Click());
    EXPECT_TRUE(LastModal().text.endsWith(QString(" (") + strerror(ENOENT) + ")")) << LastModal().text.toStdString();

    // The added file cannot be read when the save comes (root reads any
    // file; a link that leads round in a loop cannot be): the box names it.
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace);
        fs::remove(dir / "added.txt");
        fs::create_symlink("added.txt", dir / "added.txt");
        if (!inPlace) AnswerSaveAs(QString::fromStdString((dir / "new.iso").string()));
        LetSaveRun();
        // A new image's writer tells each failed file on its own first.
        if (!inPlace) AnswerNextModal("OK");
        AnswerNextModal("OK");
        EXPECT_FALSE(inPlace ? window.SaveToolButtonClick() : window.SaveAs1Click());
        EXPECT_EQ(LastModal().text.toStdString(), std::string(EngineErrorText(kErrLoadFile).Data()) + " (" +
                                                      strerror(ELOOP) + ")\n" + (dir / "added.txt").string());
        EXPECT_FALSE(fs::exists(dir / "new.iso"));
        fs::remove(dir / "added.txt");
        WriteTextFile(dir / "added.txt", "added\n");
    }

    const bool asNobody = geteuid() == 0;
    LetSaveRun();
    AnswerNextModal("OK");
    if (asNobody) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    const bool saved = window.SaveToolButtonClick();
    if (asNobody) {
        ASSERT_EQ(seteuid(0), 0);
    }
    EXPECT_FALSE(saved);
    EXPECT_TRUE(LastModal().text.endsWith(QString(" (") + strerror(EACCES) + ")")) << LastModal().text.toStdString();
    EXPECT_EQ(ReadFileBytes(source), before);
    EXPECT_EQ(RunCommand("isoinfo -R -f -i " + Q(source)).output, "/first.txt\n");
}

// An image that xorriso wrote anew while it was open (in place or as a new
// file under its name) is not saved over: the opened tree would name sectors
// of data that are no longer there. The box says so and the new image stays
// byte for byte; after opening it again, a save goes through.
TEST(DocumentCommands, AnImageRewrittenWhileOpenIsNotSavedOver) {
    for (const char* tool : {"xorriso", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path image = SmallIso(dir.path(), "open.iso");
    fs::create_directories(dir / "other");
    WriteTextFile(dir / "other" / "second.txt", std::string(70000, 's'));
    for (const bool newFile : {false, true}) {
        SCOPED_TRACE(newFile);
        MakeIso(dir / "tree", image);
        TISOMakerForm window;
        ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(image.string())));
        WriteTextFile(dir / "added.txt", "added\n");
        ASSERT_EQ(AddFile(window, dir / "added.txt").code, kErrSuccess);
        if (newFile) fs::remove(image);
        MakeIso(dir / "other", image);
        const auto rewritten = ReadFileBytes(image);
        LetSaveRun();
        AnswerNextModal("OK");
        EXPECT_FALSE(window.SaveToolButtonClick());
        EXPECT_EQ(LastModal().text.toStdString(), EngineErrorText(kErrImageReplaced).Data());
        EXPECT_EQ(ReadFileBytes(image), rewritten);
        EXPECT_EQ(RunCommand("isoinfo -R -f -i " + Q(image)).output, "/second.txt\n");
    }
    // Opened again, the rewritten image saves in place as ever.
    TISOMakerForm window;
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(image.string())));
    ASSERT_EQ(AddFile(window, dir / "added.txt").code, kErrSuccess);
    LetSaveRun();
    EXPECT_TRUE(window.SaveToolButtonClick());
    EXPECT_EQ(RunCommand("isoinfo -R -f -i " + Q(image) + " | sort").output, "/added.txt\n/second.txt\n");
}

// "Set UIF as default CD/DVD format." makes Save As open on UIF.
TEST(DocumentCommands, SaveAsOpensOnTheDefaultFormat) {
    const QuarnellSettings kept = CurrentSettings();
    TISOMakerForm window;
    for (const bool uif : {true, false}) {
        SCOPED_TRACE(uif);
        QuarnellSettings settings = kept;
        settings.uifDefault = uif;
        ApplySettings(settings);
        int shown = -1;
        testsupport::HandleNextModal([&](QWidget& modal) {
            auto& form = static_cast<TCorvinSaveAsForm&>(modal);
            shown = form.Format();
            PostClick(form.CancelBtn);
        });
        EXPECT_FALSE(window.SaveAs1Click());
        EXPECT_EQ(shown, uif ? TCorvinSaveAsForm::kUifFormat : TCorvinSaveAsForm::kIsoFormat);
    }
    ApplySettings(kept);
}

// Save As a protected UIF: the window opens the new file with the password
// it was just written with (no second question, which would fail the test as
// an unanswered box), names it in the caption, and a later Save packs it in
// place with that key; the file then opens with the password only.
TEST(DocumentCommands, SaveAsProtectedUifOpensItWithoutAskingAgain) {
    ScratchDir dir;
    TISOMakerForm window;
    window.show();
    ASSERT_TRUE(window.New2Click());
    WriteTextFile(dir / "kept.txt", "kept under a password\n");
    ASSERT_EQ(AddFile(window, dir / "kept.txt").code, kErrSuccess);
    const fs::path target = dir / "locked.uif";
    testsupport::HandleNextModal([&](QWidget& modal) {
        auto* form = qobject_cast<TCorvinSaveAsForm*>(&modal);
        ASSERT_NE(form, nullptr) << modal.metaObject()->className();
        form->SAEdit->setText(QString::fromStdString(target.string()));
        form->SAFormatComboBox->setCurrentIndex(TCorvinSaveAsForm::kUifFormat);
        form->PwdCheckBox->setChecked(true);
        form->PwdEdit->setText("secret");
        form->CPwdEdit->setText("secret");
        PostClick(form->SaveBtn);
    });
    testsupport::LetModalsRun("TCorvinUIFSaveForm");
    ASSERT_TRUE(window.SaveAs1Click());
    EXPECT_EQ(testsupport::ModalsSeen(), 1) << testsupport::LastModal().className.toStdString();
    EXPECT_EQ(window.windowTitle(), Caption(target));
    EXPECT_TRUE(window.Document().IsUifImage());
    EXPECT_FALSE(window.Document().IsModified());

    WriteTextFile(dir / "later.txt", "added after\n");
    ASSERT_EQ(AddFile(window, dir / "later.txt").code, kErrSuccess);
    ASSERT_TRUE(window.SaveToolButtonClick());
    EXPECT_EQ(testsupport::ModalsSeen(), 1);

    // The file is protected: a wrong password refuses it, the right one shows both files.
    struct OnePassword : DocumentPrompts {
        std::string given;
        bool AskPassword(uint32_t attempt, char* buffer, size_t bytes) override {
            if (attempt > 0) return false;
            snprintf(buffer, bytes, "%s", given.c_str());
            return true;
        }
    };
    for (const char* password : {"wrong", "secret"}) {
        SCOPED_TRACE(password);
        OnePassword prompts;
        prompts.given = password;
        ImageDocument reader(&prompts);
        const bool right = std::string(password) == "secret";
        ASSERT_EQ(reader.OpenImageFile(target.string()) == kErrSuccess, right);
        if (right) {
            EXPECT_TRUE(reader.Node("\\kept.txt").has_value());
            EXPECT_TRUE(reader.Node("\\later.txt").has_value());
        }
    }
}

TEST(DocumentCommands, SavingATrackImageInPlaceAsksForAnIsoName) {
    for (const char* tool : {"genisoimage", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "tree");
    WriteTextFile(dir / "tree" / "disc.txt", "on the disc\n");
    ASSERT_EQ(RunCommand("genisoimage -quiet -R -o " + Q(dir / "g.iso") + " " + Q(dir / "tree")).status, 0);
    WriteFileBytes(dir / "d.bin", cdimages::Frame(ReadFileBytes(dir / "g.iso"), 1));
    WriteTextFile(dir / "d.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    const auto binBefore = ReadFileBytes(dir / "d.bin");

    TISOMakerForm window;
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString((dir / "d.cue").string())));
    WriteTextFile(dir / "extra.txt", "extra\n");
    ASSERT_EQ(AddFile(window, dir / "extra.txt").code, kErrSuccess);

    // Cancelled: nothing written, no box, the edit kept.
    int asked = 0;
    window.isoNameQuestion = [&](QWidget*) {
        ++asked;
        return QString();
    };
    EXPECT_FALSE(window.SaveToolButtonClick());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(testsupport::ModalsSeen(), 0);
    EXPECT_TRUE(window.Document().IsModified());
    EXPECT_EQ(ReadFileBytes(dir / "d.bin"), binBefore);

    const fs::path target = dir / "new.iso";
    window.isoNameQuestion = [&](QWidget*) { return QString::fromStdString(target.string()); };
    LetSaveRun();
    ASSERT_TRUE(window.SaveToolButtonClick());
    const std::string listing = IsoListing(target);
    EXPECT_NE(listing.find("extra.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("disc.txt"), std::string::npos) << listing;
    EXPECT_EQ(window.windowTitle(), Caption(target));
    EXPECT_EQ(ReadFileBytes(dir / "d.bin"), binBefore);
}

// The window's Save of a BIN whose data track audio follows writes only the
// data sectors it changed, each framed soundly; the audio stays as it was.
TEST(DocumentCommands, SavingABinWithAudioInPlaceLeavesTheAudioAlone) {
    for (const char* tool : {"genisoimage", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "tree");
    WriteTextFile(dir / "tree" / "disc.txt", "on the disc\n");
    ASSERT_EQ(RunCommand("genisoimage -quiet -R -o " + Q(dir / "g.iso") + " " + Q(dir / "tree")).status, 0);
    auto bin = cdimages::Frame(ReadFileBytes(dir / "g.iso"), 1);
    const size_t dataBytes = bin.size();
    for (size_t i = 0; i < 150 * kRawSectorSize; ++i) bin.push_back(static_cast<uint8_t>(i * 31 + i / 1009));
    WriteFileBytes(dir / "game.bin", bin);

    TISOMakerForm window;
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString((dir / "game.bin").string())));
    WriteTextFile(dir / "extra.txt", "extra\n");
    ASSERT_EQ(AddFile(window, dir / "extra.txt").code, kErrSuccess);
    LetSaveRun();
    ASSERT_TRUE(window.SaveToolButtonClick());

    const auto after = ReadFileBytes(dir / "game.bin");
    ASSERT_EQ(after.size(), bin.size());
    EXPECT_TRUE(std::equal(bin.begin() + dataBytes, bin.end(), after.begin() + dataBytes));
    std::vector<uint8_t> userData;
    for (size_t at = 0; at < dataBytes; at += kRawSectorSize) {
        EXPECT_TRUE(edccheck::SectorIsSound(after.data() + at)) << at / kRawSectorSize;
        userData.insert(userData.end(), after.begin() + at + 16, after.begin() + at + 16 + 2048);
    }
    WriteFileBytes(dir / "data.iso", userData);
    const std::string listing = IsoListing(dir / "data.iso");
    EXPECT_NE(listing.find("extra.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("disc.txt"), std::string::npos) << listing;
}

// The records iso-info lists as Form 2 (its attribute column "---2-"), as
// "/folder/name" in lower case.
std::vector<std::string> Form2Records(const fs::path& iso) {
    std::istringstream lines(RunCommand("iso-info --no-header -l " + Q(iso) + " 2>&1").output);
    std::vector<std::string> found;
    std::string folder;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '/' && line.back() == ':') folder = line.substr(0, line.size() - 1);
        else if (line.size() > 13 && line.compare(2, 4, "---2") == 0)
            found.push_back(folder + line.substr(line.rfind(' ') + 1));
    }
    return found;
}

// A -XA image of genisoimage as a Mode 2 BIN with no sheet, as game discs
// are laid out: MOVIE.STR's record says Form 2 and its 40 sectors are Form 2
// sectors of 2,324 bytes each.
fs::path XaBinWithForm2Movie(const fs::path& dir) {
    fs::create_directories(dir / "tree");
    WriteFileBytes(dir / "tree" / "MOVIE.STR", std::vector<uint8_t>(40 * 2048, 0x4D));
    WriteTextFile(dir / "tree" / "README.TXT", "on the disc\n");
    EXPECT_EQ(RunCommand("genisoimage -quiet -XA -o " + Q(dir / "xa.iso") + " " + Q(dir / "tree")).status, 0);
    std::vector<uint8_t> iso = ReadFileBytes(dir / "xa.iso");
    uint32_t movieAt = 0;
    const uint32_t root = iso[16 * 2048 + 158] | iso[16 * 2048 + 159] << 8 | iso[16 * 2048 + 160] << 16;
    for (size_t at = size_t(root) * 2048; at < size_t(root + 1) * 2048 && iso[at] != 0; at += iso[at]) {
        const uint8_t nameLength = iso[at + 32];
        if (std::string(reinterpret_cast<const char*>(&iso[at + 33]), nameLength).rfind("MOVIE.STR", 0) != 0) continue;
        movieAt = iso[at + 2] | iso[at + 3] << 8 | iso[at + 4] << 16;
        const size_t xa = at + 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
        iso[xa + 4] = 0x15;  // 0x1555: Mode 2 Form 2, read and execute for all
        iso[xa + 5] = 0x55;
    }
    EXPECT_NE(movieAt, 0u);
    std::vector<uint8_t> bin, payload(kForm2DataSize);
    for (uint32_t n = 0; n < iso.size() / 2048; ++n) {
        const bool form2 = n >= movieAt && n < movieAt + 40;
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(n * 7 + i);
        const auto sector = cdimages::RawSector(form2 ? payload.data() : &iso[size_t(n) * 2048], n, 2, form2);
        bin.insert(bin.end(), sector.begin(), sector.end());
    }
    WriteFileBytes(dir / "xa-patched.iso", iso);
    EXPECT_EQ(Form2Records(dir / "xa-patched.iso"), std::vector<std::string>{"/movie.str"});
    WriteFileBytes(dir / "game.bin", bin);
    return dir / "game.bin";
}

// Save As of an image with Form 2 files into a plain image, whose sectors
// hold 2,048 bytes: a box names the files first (No writes nothing); the
// copy holds each as its 2,048-byte view under a record that says Form 1,
// and keeps the volume's CD-XA001 mark; iso-info reads the records. A Video
// CD of vcdimager opened as a general image (Cancel at the Video-CD offer)
// through its sheet, and a -XA BIN with a Form 2 file opened alone.
TEST(DocumentCommands, SaveAsIntoPlainSectorsNamesTheForm2FilesAndRecordsThemAsForm1) {
    for (const char* tool : {"genisoimage", "ffmpeg", "vcdimager", "iso-info"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    ASSERT_EQ(RunCommand("cd " + Q(dir.path()) + " && ffmpeg -nostdin -v error -y -f lavfi -i "
                         "testsrc=duration=1:size=352x240:rate=29.97 -target ntsc-vcd v.mpg && "
                         "vcdimager -t vcd2 -c vcd.cue -b vcd.bin v.mpg >/dev/null 2>&1")
                  .status,
              0);
    const struct {
        fs::path opened;
        bool videoCd;
        const char* form2File;
        const char* listed;  // its name as iso-info lists it
    } cases[] = {
        {dir / "vcd.cue", true, "\\MPEGAV\\AVSEQ01.DAT", "avseq01.dat"},
        {XaBinWithForm2Movie(dir / "xa"), false, "\\MOVIE.STR", "movie.str"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opened.string());
        TISOMakerForm window;
        if (c.videoCd) AnswerNextModal("Cancel");  // a general image
        ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(c.opened.string())));
        const fs::path copy = c.opened.parent_path() / "copy.iso";
        for (const char* answer : {"No", "Yes"}) {
            AnswerSaveAs(QString::fromStdString(copy.string()));
            LetSaveRun();
            AnswerNextModal(answer);
            const bool saved = window.SaveAs1Click();
            EXPECT_EQ(LastModal().caption, "Warning");
            const QString text = LastModal().text;
            EXPECT_TRUE(text.contains(":\n    " + QString(c.form2File) + "\n\n")) << text.toStdString();
            EXPECT_EQ(text.count("\n    "), 1) << text.toStdString();
            EXPECT_EQ(saved, answer[0] == 'Y');
            EXPECT_EQ(fs::exists(copy), saved);
        }
        ASSERT_TRUE(fs::exists(copy));
        EXPECT_EQ(Form2Records(copy), std::vector<std::string>{});
        const std::string listing = RunCommand("iso-info --no-header -l " + Q(copy) + " 2>&1").output;
        const size_t line = listing.find(c.listed);
        ASSERT_NE(line, std::string::npos) << listing;
        EXPECT_EQ(listing.substr(listing.rfind('\n', line) + 3, 5), "----1") << listing;
        const auto bytes = ReadFileBytes(copy);
        ASSERT_GT(bytes.size(), 16u * 2048 + 1032);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[16 * 2048 + 1024]), 8), "CD-XA001");
    }
}

// The first 512-byte block of the image's Apple_HFS partition, or -1.
int64_t AppleHfsStart(const fs::path& image) {
    std::istringstream lines(RunCommand("mmls " + Q(image) + " 2>/dev/null").output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string slot, kind, description;
        int64_t start = 0, end = 0, length = 0;
        if (fields >> slot >> kind >> start >> end >> length >> description && description == "Apple_HFS") return start;
    }
    return -1;
}

TEST(DocumentCommands, EachNewKindWritesItsFileSystems) {
    for (const char* tool : {"isoinfo", "udfinfo", "fsstat", "mmls"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    WriteTextFile(dir / "MixedCase.txt", "kind\n");
    struct Case {
        const char* item;
        // What the reader prints about the saved image, and what it must hold.
        std::function<std::string(const fs::path&)> read;
        const char* expected;
    };
    const Case cases[] = {
        {"New2", [](const fs::path& p) { return RunCommand("isoinfo -d -J -i " + Q(p) + " 2>&1").output; },
         "Joliet with UCS level"},
        {"UnixLinuxCDDVDImage1", [](const fs::path& p) { return IsoListing(p, "-R"); }, "MixedCase.txt"},
        {"UDFCDDVDImage1", [](const fs::path& p) { return RunCommand("udfinfo " + Q(p) + " 2>&1").output; }, "udfrev="},
        {"HybridItem",
         [](const fs::path& p) {
             const int64_t start = AppleHfsStart(p);
             return start < 0 ? std::string("no Apple_HFS partition")
                              : RunCommand("fsstat -f hfs -o " + std::to_string(start) + " " + Q(p) + " 2>&1").output;
         },
         "HFS+"},
    };
    TISOMakerForm window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        QAction* item = window.findChild<QAction*>(c.item);
        ASSERT_TRUE(item && item->isEnabled());
        item->trigger();
        ASSERT_EQ(AddFile(window, dir / "MixedCase.txt").code, kErrSuccess);
        const fs::path saved = dir / (std::string(c.item) + ".iso");
        AnswerSaveAs(QString::fromStdString(saved.string()));
        LetSaveRun();
        ASSERT_TRUE(window.SaveAs1Click());
        const std::string read = c.read(saved);
        EXPECT_NE(read.find(c.expected), std::string::npos) << read;
    }
    // The Unix kind keeps names as given in ISO 9660 too (level 2, case kept).
    EXPECT_NE(IsoListing(dir / "UnixLinuxCDDVDImage1.iso", "").find("MixedCase.txt"), std::string::npos);
}

TEST(DocumentCommands, CancelAtTheSaveQuestionKeepsTheImage) {
    ScratchDir dir;
    TISOMakerForm window;
    WriteTextFile(dir / "kept.txt", "kept\n");
    ASSERT_EQ(AddFile(window, dir / "kept.txt").code, kErrSuccess);
    for (const char* item : {"XBOXDVDimage1", "New2", "UDFCDDVDImage1"}) {
        SCOPED_TRACE(item);
        AnswerNextModal("Cancel");
        window.findChild<QAction*>(item)->trigger();
        EXPECT_TRUE(window.Document().IsModified());
        EXPECT_TRUE(window.Document().Node("\\kept.txt").has_value());
    }
}

TEST(DocumentCommands, ClosingKeepsTheWindowWhenTheSaveDoesNotGoThrough) {
    ScratchDir dir;
    TISOMakerForm window;
    window.show();
    WriteTextFile(dir / "work.txt", "work\n");
    ASSERT_EQ(AddFile(window, dir / "work.txt").code, kErrSuccess);
    // Yes, then Cancel in Save As.
    AnswerNextModal("Yes");
    AnswerNextModal("CancelBtn");
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());

    // Yes, then a save that fails: the chosen folder is gone when the
    // save starts.
    AnswerNextModal("Yes");
    AnswerSaveAsIntoAFolderGoneMeanwhile(dir / "gone");
    LetSaveRun();
    AnswerNextModal("OK");  // the error box
    const bool closed = window.close();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.Document().IsModified());
}

// Each route that opens a file in place of the window's image offers a
// changed image for saving first: Cancel keeps it, No opens the file.
TEST(DocumentCommands, EveryOpenInPlaceOfAChangedImageAsksFirst) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const fs::path iso = SmallIso(dir.path(), "UPPER.ISO");
    WriteFileBytes(dir / "d.bin", cdimages::Frame(ReadFileBytes(iso), 1));
    WriteTextFile(dir / "d.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    TISOMakerForm window;
    WriteTextFile(dir / "w.txt", "w\n");
    const QString cue = QString::fromStdString((dir / "d.cue").string());
    const struct {
        const char* route;
        fs::path image;
        std::function<void()> open;
    } routes[] = {
        {"Explorer pane, ISO", iso,
         [&] { EXPECT_TRUE(window.ExploreShellListDblClickOpen(QString::fromStdString(iso.string()))); }},
        {"Explorer pane, CUE sheet", dir / "d.cue", [&] { EXPECT_TRUE(window.ExploreShellListDblClickOpen(cue)); }},
        {"command line", dir / "d.cue", [&] { window.ActOnCommandLine({cue.toStdString()}); }},
        {"recent files", dir / "d.cue", [&] { window.ReopenItemClick(cue); }},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.route);
        ASSERT_EQ(AddFile(window, dir / "w.txt").code, kErrSuccess);
        const std::string before = window.Document().Path();
        const int seen = testsupport::ModalsSeen();
        AnswerNextModal("Cancel");
        route.open();
        ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
        EXPECT_EQ(testsupport::ModalsSeen(), seen + 1);
        EXPECT_EQ(window.Document().Path(), before);
        EXPECT_TRUE(window.Document().IsModified());
        AnswerNextModal("No");
        route.open();
        ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
        EXPECT_EQ(testsupport::ModalsSeen(), seen + 2);
        EXPECT_EQ(window.windowTitle(), Caption(route.image));
    }
    // Anything else is left to the desktop.
    EXPECT_FALSE(window.ExploreShellListDblClickOpen(QString::fromStdString((dir / "w.txt").string())));
}

TEST(DocumentCommands, ReopenItemOpensThroughTheOpenCommand) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const fs::path a = SmallIso(dir.path(), "a.iso");
    const fs::path b = SmallIso(dir.path(), "b.iso");
    TISOMakerForm window;
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(a.string())));
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(b.string())));
    window.ReopenItemClick(QString::fromStdString(a.string()));
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
    EXPECT_EQ(window.windowTitle(), Caption(a));
    EXPECT_EQ(window.Recent().Paths().back(), a.string());
}

TEST(DocumentCommands, HostileFilesEndInTheErrorBoxAndTheWindowStaysUsable) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const fs::path good = SmallIso(dir.path());
    const auto bytes = ReadFileBytes(good);
    WriteFileBytes(dir / "truncated.iso", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 17 * 2048));
    WriteTextFile(dir / "text.iso", std::string(40000, 'x'));
    WriteFileBytes(dir / "empty.iso", {});
    TISOMakerForm window;
    for (const char* name : {"truncated.iso", "text.iso", "empty.iso", "missing.iso"}) {
        SCOPED_TRACE(name);
        AnswerNextModal("OK");
        EXPECT_FALSE(window.OpenImageFile(QString::fromStdString((dir / name).string())));
        EXPECT_EQ(LastModal().caption, "ERROR");
        EXPECT_EQ(window.windowTitle(), "Quarnell Maker - New image file");
    }
    EXPECT_TRUE(window.OpenImageFile(QString::fromStdString(good.string())));
}

// A save cut off half-way: the image's first sector already overwritten and
// the undo journal beside it holding the old bytes. Opening restores the old
// image, and the user must be told that the last save's edits are gone.
TEST(DocumentCommands, OpeningAnImageWhoseSaveWasCutOffSaysItWasRestored) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const fs::path image = SmallIso(dir.path());
    const auto original = ReadFileBytes(image);
    auto broken = original;
    std::fill(broken.begin(), broken.begin() + 2048, uint8_t{0xEE});
    WriteFileBytes(image, broken);
    struct stat st{};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    updatejournal::Header header;
    header.hostLength = original.size();
    header.device = st.st_dev;
    header.inode = st.st_ino;
    header.path = RealImagePath(image.string());
    const std::string head = updatejournal::BuildHeader(header);
    std::vector<uint8_t> journal(head.begin(), head.end());
    const auto record = fuzzentry::JournalRecord(0, std::span<const uint8_t>(original.data(), 2048), 0xEE);
    journal.insert(journal.end(), record.begin(), record.end());
    WriteFileBytes(UpdateJournalPath(image.string()), journal);

    TISOMakerForm window;
    AnswerNextModal("OK");
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(image.string())));
    EXPECT_EQ(LastModal().caption, "Query");
    EXPECT_TRUE(LastModal().text.contains("A save of this image was interrupted; its earlier content has been restored."))
        << LastModal().text.toStdString();
    EXPECT_EQ(ReadFileBytes(image), original);
}

}  // namespace
