// Quarnell's command line: the grammar (image path, switches and verbs in any
// case), the "/IMPORT" lists (grammar, size, which files are deleted), the
// verbs against recording hooks, and the verbs run by the window and by the
// real program against xorriso, isoinfo, qcli and (FAT images) mcopy.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include "document/engine_start.h"
#include "document/image_document.h"
#include "document/optical_drives.h"
#include "tests/document/disk_transfer_fixture.h"
#include "tests/document/document_fixture.h"
#include "tests/ui/disk_page_fixture.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/support/traced_child.h"
#include "tests/media/audio_fixtures.h"
#include "tests/ui/drive_list_wait.h"
#include "ui/dialogs/configuration_associations.h"
#include "ui/dialogs/extract_form.h"
#include "ui/dialogs/make_from_cdrom_form.h"
#include "ui/main/command_line.h"
#include "ui/main/import_list.h"
#include "ui/main/main_window.h"
#include "ui/main/shell_verbs.h"

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

TEST(CommandLine, ParsesPathsSwitchesAndVerbsInAnyCase) {
    struct Row {
        Strings arguments;
        StartAction action;
        std::string imagePath;
        // Rows that are no verb keep these defaults, so the test also checks that the parser
        // leaves both fields untouched for them.
        ShellVerbKind verb = ShellVerbKind::Unknown;
        Strings verbArguments = {};
    };
    // "/SHEXT" alone does nothing, while an unknown verb is still a verb action, of kind Unknown.
    // Words that form no switch are joined by single blanks into one path, for callers that did
    // not quote it. If the text opens with a quote, the path ends at the closing quote and the
    // tail is dropped.
    const Row rows[] = {
        {{}, StartAction::Nothing, ""},
        {{"/CDBurner"}, StartAction::CdBurner, ""},
        {{"/SHEXT"}, StartAction::Nothing, ""},
        {{"/SHEXT", "extract_here", "a.iso"}, StartAction::ShellVerb, "", ShellVerbKind::ExtractHere, {"a.iso"}},
        {{"/shext", "Add_To", "x y.uif", "/import", "l"}, StartAction::ShellVerb, "", ShellVerbKind::AddTo,
         {"x y.uif", "/import", "l"}},
        {{"/shext", "MAKE_IMAGE"}, StartAction::ShellVerb, "", ShellVerbKind::MakeImage, {}},
        {{"/shext", "BURN"}, StartAction::ShellVerb, "", ShellVerbKind::Unknown, {}},
        {{"/home/me/my", "holiday", "disc.iso"}, StartAction::OpenImage, "/home/me/my holiday disc.iso"},
        {{"\"/x y.iso\" tail"}, StartAction::OpenImage, "/x y.iso"},
    };
    for (const Row& row : rows) {
        const CommandLine line = ParseCommandLine(row.arguments);
        const std::string label = row.arguments.empty() ? "(none)" : row.arguments.front();
        EXPECT_EQ(line.action, row.action) << label;
        EXPECT_EQ(line.imagePath, row.imagePath) << label;
        EXPECT_EQ(line.verb, row.verb) << label;
        EXPECT_EQ(line.verbArguments, row.verbArguments) << label;
    }
}

TEST(ImportList, GrammarAndRefusals) {
    struct Row {
        std::string text;
        ImportListStatus status;
        Strings paths;
    };
    // Paths stand in quotes; bare words of letters, digits and underscores pass too, but a bare
    // slash does not. Empty quotes give no path, and a missing closing quote ends at the end of
    // the text. PATH_MAX counts the terminating null, so a path of that many characters is already
    // too long.
    const Row rows[] = {
        {"\"/tmp/a b\" \"/tmp/c\"", ImportListStatus::Read, {"/tmp/a b", "/tmp/c"}},
        {"word_1\tWord2\r\n\"q\"", ImportListStatus::Read, {"word_1", "Word2", "q"}},
        {"\"\" \"open to the end", ImportListStatus::Read, {"open to the end"}},
        {"", ImportListStatus::Read, {}},
        {"/tmp/bare", ImportListStatus::Invalid, {}},
        {"\"ok\" ; \"other\"", ImportListStatus::Invalid, {}},
        {"\"" + std::string(PATH_MAX, 'p') + "\"", ImportListStatus::Invalid, {}},
    };
    for (const Row& row : rows) {
        Strings paths;
        EXPECT_EQ(ParseImportList(row.text, paths), row.status) << row.text.substr(0, 40);
        // A refused list hands back no paths, even those read before the error: the row with the
        // semicolon drops its valid "ok".
        EXPECT_EQ(paths, row.paths) << row.text.substr(0, 40);
    }
}

TEST(ImportList, OnlyOurOwnPlainListsAreDeleted) {
    testsupport::ScratchDir scratch;
    // Given to ReadImportList as the runtime folder. A list is deleted after reading only if it is
    // a plain file in there.
    const fs::path runtime = scratch / "runtime";
    const fs::path elsewhere = scratch / "elsewhere";
    fs::create_directories(runtime);
    fs::create_directories(elsewhere);
    const std::string text = "\"/data/with blank\" \"/data/second\"";
    struct Row {
        fs::path list;
        bool deleted;
    };
    testsupport::WriteTextFile(runtime / "ours.lst", text);
    testsupport::WriteTextFile(elsewhere / "theirs.lst", text);
    // The link lies in the runtime folder but its target does not. The list is read through it,
    // yet neither the link nor the target may go.
    fs::create_symlink(elsewhere / "theirs.lst", runtime / "link.lst");
    for (const Row& row : {Row{runtime / "ours.lst", true}, Row{elsewhere / "theirs.lst", false},
                           Row{runtime / "link.lst", false}}) {
        // The argument as a desktop action quotes it.
        const ImportList list = ReadImportList("\"" + row.list.string() + "\"", runtime.string());
        EXPECT_EQ(list.status, ImportListStatus::Read) << row.list;
        EXPECT_EQ(list.paths, (Strings{"/data/with blank", "/data/second"})) << row.list;
        EXPECT_EQ(list.deleted, row.deleted) << row.list;
        // symlink_status looks at the link itself. A plain exists on the path would follow
        // link.lst and answer for its target instead.
        EXPECT_EQ(fs::exists(fs::symlink_status(row.list)), !row.deleted) << row.list;
    }
    EXPECT_TRUE(fs::exists(elsewhere / "theirs.lst"));
    // One byte over the limit is refused for its size, and no paths come back.
    testsupport::WriteTextFile(runtime / "large.lst", std::string(kImportListMaxBytes + 1, 'a'));
    const ImportList large = ReadImportList((runtime / "large.lst").string(), runtime.string());
    EXPECT_EQ(large.status, ImportListStatus::TooLarge);
    EXPECT_TRUE(large.paths.empty());
    // A file that is missing and an argument too long to be a path have a status each, so a caller
    // can tell them apart.
    EXPECT_EQ(ReadImportList((runtime / "missing").string(), runtime.string()).status, ImportListStatus::NotOpened);
    EXPECT_EQ(ReadImportList(std::string(PATH_MAX, 'x'), runtime.string()).status, ImportListStatus::PathTooLong);
}

// Hooks that record what a verb asked for.
struct Recorder {
    // One entry for each path added and for each other request, in the order made. The tests
    // compare the whole list, so an extra call or a changed order fails as well.
    Strings calls;
    // The answer of the openImage hook, read when the hook is called. The other hooks that return
    // a code always succeed.
    EngineErrorCode openResult = kErrSuccess;
    // The hooks capture this recorder by pointer, so it must outlive them and stay where it is.
    ShellVerbHooks Hooks() {
        ShellVerbHooks h;
        h.openImage = [this](const std::string& p) { calls.push_back("open " + p); return openResult; };
        h.addHostPaths = [this](const Strings& paths) {
            for (const std::string& p : paths) calls.push_back("add " + p);
        };
        h.saveImage = [this](ImageSaveKind kind, const std::string& p) {
            // Indexed by the value of ImageSaveKind, so the order here must follow the
            // enumeration; a new kind placed in between would shift the names.
            static const char* const kKinds[] = {"in place", "iso", "uif"};
            calls.push_back(std::string("save ") + kKinds[static_cast<int>(kind)] + " " + p);
            return kErrSuccess;
        };
        h.showExtract = [this] { calls.push_back("extract dialog"); return kErrSuccess; };
        h.extractAll = [this](const std::string& f) { calls.push_back("extract " + f); return kErrSuccess; };
        h.makeImage = [this](const std::string& device) { calls.push_back("make image " + device); };
        h.showError = [this](EngineErrorCode code) { calls.push_back("error " + std::to_string(code)); };
        h.showMessage = [this](const std::string& text) { calls.push_back("message " + text); };
        return h;
    }
};

TEST(ShellVerbs, EachVerbAsksForWhatItNeeds) {
    testsupport::ScratchDir scratch;
    const std::string existing = (scratch / "old.iso").string();
    // Not a real image. The verb only needs to find a file there, since the opening is done by the
    // recording hook.
    testsupport::WriteTextFile(existing, "image");
    // There, but no one reads it.
    const std::string loop = (scratch / "loop.iso").string();
    // A link that names itself: the entry exists, but following it fails. ADD_TO must not take
    // such a path for a free name and save over it.
    fs::create_symlink("loop.iso", loop);
    // The first path is valid and the second is bare, so the whole list is refused and even "/a"
    // is not added.
    testsupport::WriteTextFile(scratch / "bad.lst", "\"/a\"\n/b");
    testsupport::WriteTextFile(scratch / "good.lst", "\"/a b\" \"/c\"");
    struct Row {
        Strings arguments;
        // No value means that the verb hands back no exit code, as for ADD_FILES and MAKE_IMAGE,
        // and also for a verb with missing arguments.
        std::optional<int> exitCode;
        Strings calls;
        EngineErrorCode openResult = kErrSuccess;
    };
    const std::string newUif = (scratch / "new.uif").string();
    const std::string newIso = (scratch / "new.ISO").string();
    // EXTRACT_HERE needs both an image and a folder, so with the image alone it asks for nothing.
    // For ADD_TO, a path already there is opened first and saved in place. Otherwise the extension
    // picks the format in any case: new.ISO is saved as iso and new.uif as uif. A failed open ends
    // the verb with 1 before anything is added.
    const Row rows[] = {
        {{"/shext", "EXTRACT_HERE", "a.iso"}, std::nullopt, {}},
        {{"/shext", "extract_here", "\"a b.iso\"", "/out"}, 0, {"open a b.iso", "extract /out"}},
        {{"/shext", "Extract_To", "a.iso"}, 0, {"open a.iso", "extract dialog"}},
        // The open's own box tells why; the verb adds none.
        {{"/shext", "EXTRACT_TO", "a.iso"}, 1, {"open a.iso"}, kErrLoadFile},
        {{"/shext", "ADD_TO", newUif, "/x", "/y"}, 0, {"add /x", "add /y", "save uif " + newUif}},
        {{"/shext", "ADD_TO", newIso, "/x"}, 0, {"add /x", "save iso " + newIso}},
        {{"/shext", "ADD_TO", existing, "/x"}, 0, {"open " + existing, "add /x", "save in place " + existing}},
        // An image there that does not open is never written over.
        {{"/shext", "ADD_TO", existing, "/x"}, 1, {"open " + existing}, kErrNotImageFile},
        {{"/shext", "ADD_TO", loop, "/x"}, 1, {"open " + loop}, kErrLoadFile},
        {{"/shext", "ADD_TO", newUif, "/IMPORT", (scratch / "good.lst").string()}, 0,
         {"add /a b", "add /c", "save uif " + newUif}},
        {{"/shext", "ADD_TO", newUif, "/import", (scratch / "bad.lst").string()}, 1,
         {"message The list of files to add is not valid; nothing was added."}},
        {{"/shext", "ADD_FILES", "/p", "/q"}, std::nullopt, {"add /p", "add /q"}},
        {{"/shext", "ADD_TO"}, std::nullopt, {}},
        {{"/shext", "MAKE_IMAGE", "/dev/sr1"}, std::nullopt, {"make image /dev/sr1"}},
        {{"/shext", "NOTHING", "x"}, std::nullopt, {}},
    };
    for (const Row& row : rows) {
        Recorder recorder;
        recorder.openResult = row.openResult;
        const ShellVerbHooks hooks = recorder.Hooks();
        // Each row has at least the switch and the verb, so only the third argument needs a check.
        const std::string label = row.arguments[1] + " " + (row.arguments.size() > 2 ? row.arguments[2] : "");
        EXPECT_EQ(RunShellVerb(ParseCommandLine(row.arguments), hooks, (scratch / "runtime").string()), row.exitCode)
            << label;
        EXPECT_EQ(recorder.calls, row.calls) << label;
    }
    EXPECT_TRUE(fs::exists(scratch / "good.lst"));  // not in the runtime folder given
}

// Runs the event loop until the condition holds or the time is up. The condition is asked again
// and again, so it should have no side effects. Its last answer is returned, so a caller can tell
// a timeout.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 120000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Paths go through a shell here, and several have blanks on purpose, such as "out here".
std::string Q(const fs::path& path) { return testsupport::ShellQuote(path.string()); }

// Runs a verb in a window the way the program does; answers its exit code.
std::optional<int> RunInWindow(const Strings& arguments) {
    // The verbs run the window's own progress dialogs, which end by themselves.
    for (const char* dialog : {"TISOExtractNotifyForm", "TCorvinUIFSaveForm", "TISOSaveForm"})
        testsupport::LetModalsRun(dialog);
    TISOMakerForm window;
    std::optional<int> exitCode;
    // Replaces the hook that would end the program, so that the exit code is kept here and the
    // test process goes on. It must be in place before the verb starts.
    window.ShellHooks().quit = [&](int code) { exitCode = code; };
    window.ActOnCommandLine(arguments);
    // After a timeout there is no value to return, and the caller's comparison with 0 or 1 fails
    // too.
    EXPECT_TRUE(WaitUntil([&] { return exitCode.has_value(); }));
    return exitCode;
}

// A verb on an image that is there but cannot be read shows File > Open's
// box, which names the file and the system's reason, and ends; ADD_TO writes
// nothing in its place.
TEST(ShellVerbsInWindow, AnUnreadableImageIsNamedWithItsCause) {
    testsupport::ScratchDir scratch;
    const fs::path loop = scratch / "loop.iso";
    // The link points to itself, so opening it fails with ELOOP.
    fs::create_symlink("loop.iso", loop);
    testsupport::WriteTextFile(scratch / "added.txt", "added\n");
    // The reason is taken from strerror and not written out, because its wording belongs to the C
    // library. Only the end of the box text is compared with this.
    const QString expected = QString(" (") + strerror(ELOOP) + ")\n" + QString::fromStdString(loop.string());
    for (const Strings& verb : {Strings{"/shext", "EXTRACT_TO", loop.string()},
                                Strings{"/shext", "EXTRACT_HERE", loop.string(), (scratch / "out").string()},
                                Strings{"/shext", "ADD_TO", loop.string(), (scratch / "added.txt").string()}}) {
        SCOPED_TRACE(verb[1]);
        // The counter runs on across verbs and tests, so only the difference shows that exactly
        // one box came up for this verb.
        const int seen = testsupport::ModalsSeen();
        testsupport::AnswerNextModal("OK");
        EXPECT_EQ(RunInWindow(verb), 1);
        EXPECT_EQ(testsupport::ModalsSeen(), seen + 1);
        EXPECT_TRUE(testsupport::LastModal().text.endsWith(expected)) << testsupport::LastModal().text.toStdString();
        // A save by ADD_TO would have put a regular file in place of the link.
        EXPECT_TRUE(fs::is_symlink(loop));
        // The target folder must not be made before the image has opened.
        EXPECT_FALSE(fs::exists(scratch / "out"));
    }
}

TEST(ShellVerbsInWindow, ExtractHereEqualsXorrisosExtraction) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir scratch;
    const fs::path image = documenttest::MakeImage(scratch.path());
    const fs::path oracle = scratch / "oracle";
    // The osirrox mode lets xorriso copy files out of the image to disk. Its tree is the reference
    // here.
    ASSERT_EQ(testsupport::RunCommand("xorriso -osirrox on -indev " + Q(image) + " -extract / " + Q(oracle) +
                                      " >/dev/null 2>&1").status, 0);
    const fs::path out = scratch / "out";
    EXPECT_EQ(RunInWindow({"/shext", "extract_HERE", image.string(), out.string()}), 0);
    // diff -r ends with 0 only if both trees have the same names and the same contents.
    EXPECT_EQ(testsupport::RunCommand("diff -r " + Q(oracle) + " " + Q(out)).status, 0);
}

// A FAT image opens on the disk-image page; both verbs take its whole tree
// (hidden entries, long and accented names, nested folders) out as mcopy -s
// copies it.
TEST(ShellVerbsInWindow, ExtractVerbsTakeAFatImageOutAsMcopyDoes) {
    testsupport::ScratchDir scratch;
    const fs::path image = diskpagetest::MakeVolume(scratch.path(), "volume.img", 16, 20 * 1024);
    // An empty path means that the volume could not be made, and nothing below would make sense.
    ASSERT_FALSE(image.empty());
    const fs::path oracle = disktest::McopyOut(image, "/*", scratch / "oracle");
    const fs::path here = scratch / "out here";
    EXPECT_EQ(RunInWindow({"/shext", "EXTRACT_HERE", image.string(), here.string()}), 0);
    EXPECT_TRUE(disktest::SameTree(oracle, here));

    // EXTRACT_TO: the extract dialog comes up over the whole image.
    const fs::path chosen = scratch / "chosen";
    fs::create_directories(chosen);
    // Registered before the verb runs, as the dialog is modal. The cast relies on the extract
    // dialog being the next modal handled; the progress dialogs are let through by class name in
    // RunInWindow.
    testsupport::HandleNextModal([&](QWidget& w) {
        auto& form = static_cast<TISOExtractForm&>(w);
        form.SelectFolder(QString::fromStdString(chosen.string()));
        form.AllRadioButton->setChecked(true);
        // The comparison below needs the tree directly in the chosen folder, so the folder option
        // is switched off.
        form.FolderCheckBox->setChecked(false);
        form.OkBitBtn->click();
    });
    EXPECT_EQ(RunInWindow({"/shext", "Extract_To", image.string()}), 0);
    EXPECT_TRUE(disktest::SameTree(oracle, chosen));
}

// An audio BIN/CUE of two sox tones (whole CD frames of 16-bit stereo).
fs::path MakeAudioCue(const testsupport::ScratchDir& scratch) {
    // Two seconds and one second at 44,100 Hz, stereo, 16 bits make 352,800 and 176,400 bytes: 150
    // and 75 whole CD frames of 2,352 bytes. The second track therefore starts at 00:02:00, as the
    // cue sheet says.
    std::vector<uint8_t> bin;
    for (const auto& [seconds, frequency] : {std::pair{2, 440}, std::pair{1, 660}}) {
        const fs::path raw = scratch / ("tone" + std::to_string(frequency) + ".raw");
        // The null input -n makes sox generate the tone. The output has no header and is
        // little-endian signed, the sample layout of a BINARY track.
        EXPECT_EQ(testsupport::RunCommand("sox -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw " + Q(raw) +
                                          " synth " + std::to_string(seconds) + " sine " + std::to_string(frequency))
                      .status,
                  0);
        const std::vector<uint8_t> tone = testsupport::ReadFileBytes(raw);
        bin.insert(bin.end(), tone.begin(), tone.end());
    }
    testsupport::WriteFileBytes(scratch / "disc.bin", bin);
    // The BIN is named without a folder, so it must lie beside the cue sheet.
    testsupport::WriteTextFile(scratch / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                                     "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n");
    return scratch / "disc.cue";
}

// The extract verbs on an audio image: EXTRACT_HERE writes each track as a
// WAV file whose samples are bchunk -w's; EXTRACT_TO shows the audio page's
// dialog, whose MP3 choice writes MP3 files that decode to those samples.
TEST(ShellVerbsInWindow, ExtractVerbsTakeAudioTracksOutAsBchunkDoes) {
    for (const char* tool : {"sox", "bchunk", "mpg123"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir scratch;
    const fs::path cue = MakeAudioCue(scratch);
    ASSERT_EQ(testsupport::RunCommand("cd " + Q(scratch.path()) + " && bchunk -w disc.bin disc.cue tr >/dev/null").status,
              0);
    // RunInWindow lets only the dialogs of the data verbs run, so the audio conversion's progress
    // dialog is named here, for both verbs below.
    testsupport::LetModalsRun("TISOConvertProgressForm");
    const fs::path here = scratch / "out here";
    EXPECT_EQ(RunInWindow({"/shext", "EXTRACT_HERE", cue.string(), here.string()}), 0);
    for (int track = 1; track <= 2; ++track) {
        SCOPED_TRACE(track);
        // Only the samples are compared, so differences in the WAV headers do not matter.
        const std::vector<uint8_t> oracle = mediatest::WaveData(scratch / ("tr0" + std::to_string(track) + ".wav"));
        // Without this, two empty results would count as equal.
        ASSERT_FALSE(oracle.empty());
        EXPECT_EQ(mediatest::WaveData(here / ("Track " + std::to_string(track) + ".wav")), oracle);
    }

    const fs::path chosen = scratch / "chosen";
    fs::create_directories(chosen);
    // Stays false if the dialog never comes up or has no MP3 box.
    bool offered = false;
    testsupport::HandleNextModal([&](QWidget& w) {
        auto& form = static_cast<TISOExtractForm&>(w);
        offered = form.Mp3CheckBox != nullptr;
        form.SelectFolder(QString::fromStdString(chosen.string()));
        form.AllRadioButton->setChecked(true);
        // The pointer is tested so that a missing box fails the check on offered below instead of
        // crashing inside the handler.
        if (form.Mp3CheckBox) form.Mp3CheckBox->setChecked(true);
        form.FolderCheckBox->setChecked(false);
        form.OkBitBtn->click();
    });
    EXPECT_EQ(RunInWindow({"/shext", "EXTRACT_TO", cue.string()}), 0);
    EXPECT_TRUE(offered);
    for (int track = 1; track <= 2; ++track) {
        SCOPED_TRACE(track);
        const fs::path mp3 = chosen / ("Track " + std::to_string(track) + ".mp3");
        ASSERT_TRUE(fs::exists(mp3));
        // MP3 loses detail, so lengths are compared and not samples. The limit of 1152 * 4 * 2 =
        // 9,216 is two encoder frames at four bytes a stereo sample, about a twentieth of a
        // second. The sizes are unsigned, so the smaller is taken from the larger.
        const size_t oracle = mediatest::WaveData(scratch / ("tr0" + std::to_string(track) + ".wav")).size();
        const size_t decoded = mediatest::Mpg123Samples(scratch.path(), mp3, true).size();
        // The encoder's frames of 1,152 samples may round the end.
        EXPECT_LE(decoded > oracle ? decoded - oracle : oracle - decoded, size_t{1152 * 4 * 2}) << decoded;
    }
}

// Every action of the entry Settings installs starts the program with a
// command line it knows: the open, or a verb with its arguments.
TEST(DesktopEntry, SettingsInstallsActionsOfKnownVerbs) {
    REQUIRE_TOOL("desktop-file-validate");
    ASSERT_TRUE(RegisterShellExtension(true));
    ASSERT_TRUE(IsShellExtensionRegistered());
    fs::path entry;
    // getenv may return null, which must not reach std::string. An unset variable becomes an empty
    // text and stops the test at the next check.
    const std::string data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ASSERT_FALSE(data.empty());
    // The file name is not assumed: the entry is recognised by its extension and its Actions= key.
    for (const auto& file : fs::directory_iterator(fs::path(data) / "applications"))
        if (file.path().extension() == ".desktop" && testsupport::ReadTextFile(file.path()).find("Actions=") !=
                                                          std::string::npos)
            entry = file.path();
    ASSERT_FALSE(entry.empty());
    const auto validated = testsupport::RunCommand("desktop-file-validate " + Q(entry) + " 2>&1");
    EXPECT_EQ(validated.status, 0) << validated.output;
    std::istringstream lines(testsupport::ReadTextFile(entry));
    std::string line;
    int verbs = 0, opens = 0;
    while (std::getline(lines, line)) {
        // Position 0 demands the prefix, so a TryExec= line is not taken for a command.
        if (line.rfind("Exec=", 0) != 0) continue;
        SCOPED_TRACE(line);
        std::istringstream words(line.substr(5));
        // The desktop puts paths in place of %f and %F. With a sample path in their place, "/shext
        // EXTRACT_TO %f" becomes the three arguments the program would receive.
        Strings arguments;
        std::string word;
        words >> word;  // the program
        // The entry names the program that installed it, which here is the test program itself.
        EXPECT_EQ(word, QCoreApplication::applicationFilePath().toStdString());
        while (words >> word) arguments.push_back(word == "%f" || word == "%F" ? "/tmp/disc.iso" : word);
        const CommandLine parsed = ParseCommandLine(arguments);
        if (parsed.action == StartAction::OpenImage) {
            ++opens;
            continue;
        }
        ASSERT_EQ(parsed.action, StartAction::ShellVerb);
        EXPECT_NE(parsed.verb, ShellVerbKind::Unknown);
        ++verbs;
    }
    // One line for the plain open and three for the actions; an action added to the entry has to
    // be counted here.
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(verbs, 3);
    // Taking the registration back must remove the file as well.
    ASSERT_TRUE(RegisterShellExtension(false));
    EXPECT_FALSE(fs::exists(entry));
}

TEST(ShellVerbsInWindow, AddToANewUifAndOverAnIso) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    testsupport::ScratchDir scratch;
    const fs::path image = documenttest::MakeImage(scratch.path());
    const fs::path host = scratch / "host";
    // Into a new UIF, read back by qcli.
    const fs::path uif = scratch / "new files.uif";
    // The UIF does not exist yet, so the verb starts from an empty image and the result may hold
    // these two entries alone.
    EXPECT_EQ(RunInWindow({"/shext", "ADD_TO", uif.string(), (host / "new.txt").string(), (host / "dir").string()}), 0);
    const fs::path out = scratch / "from uif";
    const std::string qcli = std::string(QUARNELL_BIN_DIR) + "/qcli";
    ASSERT_EQ(testsupport::RunCommand(Q(qcli) + " " + Q(uif) + " -x " + Q(out) + " >/dev/null").status, 0);
    // The expected tree is built from the same host files, so diff also finds anything extra in
    // the UIF.
    const fs::path expected = scratch / "expected";
    fs::create_directories(expected);
    fs::copy(host / "new.txt", expected / "new.txt");
    fs::copy(host / "dir", expected / "dir", fs::copy_options::recursive);
    EXPECT_EQ(testsupport::RunCommand("diff -r " + Q(expected) + " " + Q(out)).status, 0);
    // Over xorriso's ISO: still an ISO, with the files added.
    EXPECT_EQ(RunInWindow({"/shext", "ADD_TO", image.string(), (host / "new.txt").string()}), 0);
    // isoinfo reading it without error shows that the file is still an ISO. The line end in the
    // names sought below keeps a longer name from matching.
    const auto listed = testsupport::RunCommand("isoinfo -R -f -i " + Q(image));
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.output.find("/new.txt\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("/sub/c.txt\n"), std::string::npos) << listed.output;
}

// ADD_TO over a FAT image adds to that image and saves it in place: it
// stays a FAT volume fsck.fat passes, holding its old files and the new.
TEST(ShellVerbsInWindow, AddToOverAFatImageSavesIntoIt) {
    REQUIRE_TOOL("fsck.fat");
    testsupport::ScratchDir scratch;
    const fs::path image = diskpagetest::MakeVolume(scratch.path(), "volume.img", 16, 20 * 1024);
    ASSERT_FALSE(image.empty());
    const fs::path host = scratch / "host";
    fs::create_directories(host / "dir");
    testsupport::WriteTextFile(host / "added.txt", "added\n");
    testsupport::WriteTextFile(host / "dir" / "inner.txt", "inner\n");
    EXPECT_EQ(RunInWindow({"/shext", "ADD_TO", image.string(), (host / "added.txt").string(), (host / "dir").string()}),
              0);
    // With -n, fsck.fat only checks and changes nothing.
    EXPECT_EQ(testsupport::RunCommand("fsck.fat -n " + Q(image)).status, 0);
    // The variable makes mtools skip its own plausibility check of the volume's geometry, so that
    // only the files are judged here.
    const std::string mtype = "MTOOLS_SKIP_CHECK=1 mtype -i " + Q(image) + " ";
    EXPECT_EQ(testsupport::RunCommand(mtype + "::/added.txt").output, "added\n");
    EXPECT_EQ(testsupport::RunCommand(mtype + "::/dir/inner.txt").output, "inner\n");
    // This file was put there by MakeVolume; its 1,500 letters show that the old contents survived
    // the save.
    EXPECT_EQ(testsupport::RunCommand(mtype + "::/readme.txt").output, std::string(1500, 'r'));
}

TEST(ShellVerbsInWindow, AnUnquotedPathWithBlanksOpensWhole) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir scratch;
    const fs::path made = documenttest::MakeImage(scratch.path());
    fs::create_directories(scratch / "my discs");
    const fs::path image = scratch / "my discs" / "holiday disc.iso";
    fs::rename(made, image);
    TISOMakerForm window;
    const std::string text = image.string();
    // Cuts the path at its first two blanks, as a shell does when no one quotes it: the arguments
    // end in "my", "discs/holiday" and "disc.iso". The window has to join them again.
    const size_t blank = text.find(' ');
    const size_t second = text.find(' ', blank + 1);
    window.ActOnCommandLine({text.substr(0, blank), text.substr(blank + 1, second - blank - 1), text.substr(second + 1)});
    // Checked with no wait: the image is open by the time the call returns.
    EXPECT_EQ(window.Document().Path(), image.string());
    EXPECT_TRUE(window.Document().Node("\\sub\\c.txt").has_value());
}

TEST(ShellVerbsInWindow, MakeImageCopiesTheDiscOfTheDriveNamed) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir scratch;
    const fs::path first = documenttest::MakeImage(scratch / "one");
    const fs::path second = documenttest::MakeImage(scratch / "two", 7);
    // Set before the drives are started below. The semicolon separates the discs, so the second
    // image is in the second drive.
    ASSERT_EQ(::setenv("QUARNELL_EMULATED_DRIVES", (first.string() + ";" + second.string()).c_str(), 1), 0);
    // As the program starts them.
    EXPECT_TRUE(StartOpticalDrives().empty());
    TISOMakerForm window;
    Strings names;
    {
        // The scan ends with this block, before the dialog makes its own list of drives.
        OpticalDriveScan scan;
        for (const OpticalDrive& drive : scan.Drives()) names.push_back(drive.name);
    }
    ASSERT_EQ(names.size(), 2u);
    // The device stands in brackets at the end of the name. For "Emu (/dev/sr1)", 14 characters
    // with the bracket at 4, this takes 14 - 4 - 2 = 8 characters from position 5: "/dev/sr1".
    const std::string device = names[1].substr(names[1].rfind('(') + 1, names[1].size() - names[1].rfind('(') - 2);
    const fs::path copy = scratch / "copy.iso";
    // The copy-disc dialog comes up with the named drive chosen.
    int shownDrive = -1;
    testsupport::HandleNextModal([&](QWidget& w) {
        auto& form = static_cast<TISOMakeFromCDRomForm&>(w);
        // The list fills after the dialog has opened, so the chosen row means nothing before this
        // wait.
        ASSERT_TRUE(testsupport::WaitForDriveList(form));
        shownDrive = form.DriverComboBox->currentIndex();
        form.FormatComboBox->setCurrentIndex(0);
        form.ISONameEdit->setText(QString::fromStdString(copy.string()));
        form.OKBitBtn->click();
    });
    testsupport::LetModalsRun("TISOCDRomProgressForm");
    bool ran = false;
    // MAKE_IMAGE hands back no exit code to wait for. The hook is therefore wrapped: it checks the
    // device, calls the window's own hook and sets ran once that has returned.
    const auto make = window.ShellHooks().makeImage;
    window.ShellHooks().makeImage = [&](const std::string& named) {
        EXPECT_EQ(named, device);
        make(named);
        ran = true;
    };
    window.ActOnCommandLine({"/shext", "make_image", device});
    EXPECT_TRUE(WaitUntil([&] { return ran; }));
    // The second drive has index 1, which agrees with the name taken from names[1].
    EXPECT_EQ(shownDrive, 1);
    // Stops the drives and then clears the variable, so that later tests do not find these discs.
    StopOpticalDrives();
    ::unsetenv("QUARNELL_EMULATED_DRIVES");
    // Both images were on offer; equality with the second shows that the drive named was the one
    // copied.
    EXPECT_EQ(testsupport::RunCommand("cmp " + Q(second) + " " + Q(copy)).status, 0);
}

TEST(ShellVerbsProgram, ExtractHereThroughTheRealBinary) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir scratch;
    const fs::path image = documenttest::MakeImage(scratch.path());
    const fs::path oracle = scratch / "oracle";
    ASSERT_EQ(testsupport::RunCommand("xorriso -osirrox on -indev " + Q(image) + " -extract / " + Q(oracle) +
                                      " >/dev/null 2>&1").status, 0);
    // The blank in the name checks that the program takes it as part of one argument.
    const fs::path out = scratch / "out here";
    // The system's font library keeps a few blocks at exit that are not ours.
    const auto run = testsupport::RunCommand("QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 timeout 120 " +
                                             Q(fs::path(QUARNELL_BIN_DIR) / "quarnell") + " /SHEXT Extract_Here " +
                                             Q(image) + " " + Q(out) + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(testsupport::RunCommand("diff -r " + Q(oracle) + " " + Q(out)).status, 0);
}

// A logout (SIGTERM) while Extract Here copies a large file ends the program
// as the signal ends it, with the files it finished whole under their names
// (equal by cmp to what genisoimage was given) and no part of the large one
// anywhere, its temporary file included.
TEST(ShellVerbsProgram, ExtractHereStoppedByASignalLeavesOnlyWholeFiles) {
    for (const char* tool : {"genisoimage", "strace", "cmp", "timeout"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir scratch;
    // 41,943,040 bytes are 40 MiB, large enough to be caught half copied. The names set the order:
    // a.txt is done before big.bin, and z.txt would come after it.
    const auto made = testsupport::RunCommand(
        "cd " + Q(scratch.path()) +
        " && mkdir -p src && echo first > src/a.txt && head -c 41943040 /dev/urandom > src/big.bin && "
        "echo last > src/z.txt && genisoimage -quiet -R -J -o src.iso src 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    // Stops once early and once late, when 1 MiB and 30 MiB of the 40 are written.
    for (const uintmax_t at : {uintmax_t{1} << 20, uintmax_t{30} << 20}) {
        SCOPED_TRACE(at);
        const fs::path out = scratch / "out";
        // The second round must not count what the first one left.
        fs::remove_all(out);
        // The signal is sent as soon as the largest entry in the output folder has reached the
        // size. The result must be SIGTERM itself, not an ordinary exit code.
        EXPECT_EQ(testsupport::RunSlowedAndStop(
                      scratch.path(),
                      {(fs::path(QUARNELL_BIN_DIR) / "quarnell").string(), "/SHEXT", "Extract_Here", "src.iso", "out"},
                      {"QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0",
                       "QUARNELL_CONFIG_DIR=" + (scratch / ".config").string()},
                      SIGTERM, [&] { return testsupport::LargestEntrySize(out) >= at; }),
                  SIGTERM);
        std::vector<std::string> left;
        // The iterator also lists hidden names, so a temporary file left behind would show up. Its
        // order is not defined, which does not matter with a single name expected.
        for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
        EXPECT_EQ(left, Strings{"a.txt"});
        EXPECT_EQ(testsupport::RunCommand("cmp " + Q(out / "a.txt") + " " + Q(scratch / "src/a.txt")).status, 0);
    }
}

TEST(DesktopEntry, TemplateValidatesAndStartsTheVerbs) {
    REQUIRE_TOOL("desktop-file-validate");
    const fs::path entry = fs::path(QUARNELL_SOURCE_DIR) / "ui/shell/quarnell.desktop";
    const auto validated = testsupport::RunCommand("desktop-file-validate " + Q(entry) + " 2>&1");
    EXPECT_EQ(validated.status, 0);
    // The validator may print hints and still end with 0, so the output must be empty too.
    EXPECT_EQ(validated.output, "");
    std::ifstream in(entry);
    std::stringstream text;
    text << in.rdbuf();
    // The line end is part of each text, so nothing may follow the field code. This template names
    // the program without a path, unlike the entry that Settings installs.
    for (const char* exec : {"Exec=quarnell %f\n", "Exec=quarnell /shext MAKE_IMAGE\n",
                             "Exec=quarnell /shext ADD_FILES %F\n", "Exec=quarnell /shext EXTRACT_TO %f\n"})
        EXPECT_NE(text.str().find(exec), std::string::npos) << exec;
}

}  // namespace
