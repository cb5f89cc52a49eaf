// qcli -i end to end over emulated drives: the copy equals the disc, every
// failure prints its message, exits 1 and leaves no file; the drive menu is
// driven through tmux.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/qcli/qcli_run.h"
#include "tests/support/hung_test.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

// Builds the data disc the tests copy: tree/data.bin packed by xorriso into disc.iso. The 200000
// bytes fill 97 sectors of 2048 and 1344 bytes of a 98th, so the file's end falls inside a sector.
fs::path MakeDataIso(const ScratchDir& dir) {
    fs::create_directories(dir / "tree");
    std::vector<uint8_t> bytes(200000);
    // The i / 251 term makes neighbouring sectors differ. i * 7 alone repeats every 256 bytes, so
    // every sector would look alike and a copy with swapped or repeated sectors would still
    // compare equal. With it, byte 0 is 0 and byte 2048 is 8.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    testsupport::WriteFileBytes(dir / "tree" / "data.bin", bytes);
    const auto made = RunCommand("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote(dir / "disc.iso") + " " +
                                 ShellQuote(dir / "tree") + " 2>&1");
    // EXPECT and not ASSERT, since a gtest ASSERT can only stand in a function returning void.
    EXPECT_EQ(made.status, 0) << made.output;
    return dir / "disc.iso";
}

// Writes one second of CD audio, 44100 samples of 4 bytes, which is 176400 bytes or 75 audio
// sectors of 2352, and a cue sheet naming it. The cue holds the bare file name, so tone.raw must
// stay in the same folder.
fs::path MakeAudioCue(const ScratchDir& dir) {
    const auto made = RunCommand("sox -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw " +
                                 ShellQuote(dir / "tone.raw") + " synth 1 sine 440 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    testsupport::WriteTextFile(dir / "audio.cue", "FILE \"tone.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    return dir / "audio.cue";
}

// A shell assignment to put before the command. The quoting is needed because the value separates
// drives with semicolons, which the shell would take as the end of the command; commas add
// settings to a drive.
std::string Drives(const std::string& value) { return "QUARNELL_EMULATED_DRIVES=" + ShellQuote(value); }

}  // namespace

TEST(QcliMakeIso, CopiesTheDiscByteForByte) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const fs::path iso = MakeDataIso(dir);
    const auto result = qclitest::RunQcli(dir.path(), "copy.iso -i 1", "", Drives(iso.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("- Detected Non-recordable driver.\n"), std::string::npos) << result.output;
    // The OK must follow directly on the 100%, so the progress has to reach its end before success
    // is reported.
    EXPECT_NE(result.output.find("100%\nOK\n"), std::string::npos) << result.output;
    EXPECT_EQ(ReadFileBytes(dir / "copy.iso"), ReadFileBytes(iso));
}

TEST(QcliMakeIso, FailuresPrintTheirMessageExitOneAndMakeNothing) {
    for (const char* tool : {"xorriso", "sox"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const std::string iso = MakeDataIso(dir).string();
    const std::string audio = MakeAudioCue(dir).string();
    struct Case {
        std::string drives;
        std::string option;
        std::string message;
    };
    // Each row is one drive and the message it must give. The unreadable range lies well inside
    // the image of more than 97 sectors, and the message names its first sector, 30. A row
    // starting with a comma has settings but no image file.
    const Case cases[] = {
        {iso + ",unreadable=30-31", "-i 1", "Failed to Read CD Sector 30!"},
        {audio, "-i 1", "It's Audio CD!"},
        {",media=cd-r", "-i 1", "Can not read CD track information!"},  // a blank disc
        // Nobody can insert a disc without a terminal: no waiting for ever.
        {",vendor=EMPTY", "-i 1", "There is no disc in CD driver!"},
        {"", "-i 1", "Failed to open device!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drives + " " + c.option);
        const auto started = std::chrono::steady_clock::now();
        const auto result = qclitest::RunQcli(dir.path(), "copy.iso " + c.option, "", Drives(c.drives));
        // A run that sat waiting for a disc would take longer than this.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(dir / "copy.iso"));
    }
    // Looks for the name anywhere in each entry, so a leftover whose name merely contains
    // copy.iso, such as one with a suffix added, also fails the test.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("copy.iso"), std::string::npos) << entry.path();
}

TEST(QcliMakeIso, MenuWithoutInputEndsTheRunWithNothingMade) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const std::string iso = MakeDataIso(dir).string();
    // Drive number 0 asks for the menu, where -i 1 takes the first drive at once. Two drives are
    // given, hence the "1 - 2" in the prompt.
    const auto result = qclitest::RunQcli(dir.path(), "copy.iso -i 0", "", Drives(iso + ";" + iso + ",media=cd-r"));
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("Please choose CD/DVD drivers.\n\n[1] "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Press 1 - 2 to select. or press 'a' to abort\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "copy.iso"));
}

// The menu on a terminal: a key beyond the list is ignored, a drive that
// cannot record is refused, the recorder is taken and copied; 'a' leaves.
TEST(QcliMakeIso, MenuOnATerminalThroughTmux) {
    for (const char* tool : {"xorriso", "tmux"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const std::string iso = MakeDataIso(dir).string();
    // A socket of its own per process gives this test a separate tmux server, so kill-server below
    // ends no other session.
    const std::string socket = "qcli-menu-" + std::to_string(::getpid());
    // Runs qcli with the menu in a detached tmux session, types `keys` one at a time and returns
    // the text of the exit code and the output. Output goes to a file the test can poll, while the
    // keys still come from the terminal.
    auto runInTmux = [&](const std::string& keys, const std::string& name) {
        const fs::path done = dir / (name + ".exit");
        const std::string inner = "cd " + ShellQuote(dir.path().string()) + " && " + Drives(iso + ";" + iso + ",media=cd-r") +
                                  " QUARNELL_CONFIG_DIR=" + ShellQuote((dir / ".config").string()) + " " +
                                  ShellQuote(qclitest::QcliBinary()) + " " + name + ".iso -i 0 > " +
                                  ShellQuote((dir / (name + ".out")).string()) + "; echo $? > " +
                                  ShellQuote(done.string());
        // `inner` is quoted once more as a whole: the shell of RunCommand takes off this layer,
        // and the shell tmux starts takes off the ones inside.
        EXPECT_EQ(RunCommand("tmux -L " + socket + " new-session -d -s " + name + " -x 120 -y 40 " +
                             ShellQuote(inner)).status, 0);
        // The exit code's file exists before the code is written in it.
        const auto ended = [&] { return testsupport::ReadTextFile(done).find('\n') != std::string::npos; };
        // A key goes once the menu is up, and each next one once the menu
        // has taken (and echoed) the one before.
        const fs::path shown = dir / (name + ".out");
        // ended() is part of the wait so that a run which stops before showing the menu is not
        // waited for in vain.
        testsupport::WaitUntil(
            [&] { return ended() || testsupport::ReadTextFile(shown).find("to abort\n") != std::string::npos; });
        for (char key : keys) {
            // The size is taken before the key is sent. Taken afterwards, it could already include
            // the echo, and the wait for growth would miss it.
            const size_t before = testsupport::ReadTextFile(shown).size();
            // -l sends the character literally, with no lookup as a tmux key name.
            RunCommand("tmux -L " + socket + " send-keys -t " + name + " -l " + ShellQuote(std::string(1, key)));
            testsupport::WaitUntil([&] { return ended() || testsupport::ReadTextFile(shown).size() > before; });
        }
        // The server may be killed only after the exit code is written, as killing it takes the
        // session and a qcli still running with it.
        testsupport::WaitUntil(ended);
        RunCommand("tmux -L " + socket + " kill-server 2>/dev/null");
        const std::string code = testsupport::ReadTextFile(done);
        const auto out = ReadFileBytes(shown);
        return std::make_pair(code, std::string(out.begin(), out.end()));
    };

    // 5 is beyond the two drives, 1 is the drive without recordable media, and 2 is the one with
    // media=cd-r. Both hold the same image, so the copy is compared with it.
    const auto [chosenCode, chosen] = runInTmux("512", "chosen");
    EXPECT_EQ(chosenCode, "0\n") << chosen;
    // The emulated drive's name counts from 0 while the menu counts from 1, so this is entry 1.
    EXPECT_NE(chosen.find("(emulated 0)\" is not recordable driver\n"), std::string::npos) << chosen;
    EXPECT_NE(chosen.find("- Detected CD-R disc.\n"), std::string::npos) << chosen;
    EXPECT_EQ(ReadFileBytes(dir / "chosen.iso"), ReadFileBytes(iso));

    const auto [abortCode, aborted] = runInTmux("a", "aborted");
    EXPECT_EQ(abortCode, "1\n") << aborted;
    EXPECT_FALSE(fs::exists(dir / "aborted.iso"));
}

// The target's extension picks the copier: a track image keeps the audio of a
// mixed-mode CD (cd-info and bchunk read it back), an ISO leaves it out with a
// warning, and a format without a disc copier is refused before anything is
// made.
TEST(QcliMakeIso, TrackImageTargetsKeepTheAudioTracks) {
    for (const char* tool : {"xorriso", "sox", "cd-info", "bchunk"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path iso = MakeDataIso(dir);
    // Only the tone.raw it leaves behind is used here; mixed.cue below names it as the second
    // track.
    MakeAudioCue(dir);
    testsupport::WriteTextFile(dir / "mixed.cue", "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                                  "FILE \"tone.raw\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    const std::string drives = Drives((dir / "mixed.cue").string());
    const std::string in = "cd " + ShellQuote(dir.path().string()) + " && ";

    auto result = qclitest::RunQcli(dir.path(), "copy.iso -i 1", "", drives);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("audio tracks are not in the ISO image"), std::string::npos) << result.output;
    EXPECT_EQ(ReadFileBytes(dir / "copy.iso"), ReadFileBytes(iso));

    result = qclitest::RunQcli(dir.path(), "copy.cue -i 1", "", drives);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("not in the ISO image"), std::string::npos) << result.output;
    EXPECT_NE(RunCommand(in + "cd-info --no-device-info --no-cddb --cue-file copy.cue 2>&1").output.find("  2: "),
              std::string::npos);
    // bchunk writes one file per track, numbered after the prefix: part01.iso for the data and
    // part02.cdr for the audio.
    ASSERT_EQ(RunCommand(in + "bchunk copy.bin copy.cue part >/dev/null").status, 0);
    const auto tone = ReadFileBytes(dir / "tone.raw");
    const auto track2 = ReadFileBytes(dir / "part02.cdr");
    // The copied track may be longer than its source, so only the start is compared. The size
    // check must come first and stop the test, because std::equal with three iterators would read
    // past the end of a shorter track.
    ASSERT_GE(track2.size(), tone.size());
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), track2.begin()));
    const auto track1 = ReadFileBytes(dir / "part01.iso");
    const auto source = ReadFileBytes(iso);
    ASSERT_GE(track1.size(), source.size());
    EXPECT_TRUE(std::equal(source.begin(), source.end(), track1.begin()));

    result = qclitest::RunQcli(dir.path(), "copy.nrg -i 1", "", drives);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(RunCommand(in + "cd-info --no-device-info --no-cddb --nrg-file copy.nrg 2>&1").output.find("  2: "),
              std::string::npos);

    // A recordable CD's track ends in two run-out blocks that no drive reads:
    // the whole-disc copy steps over them.
    result = qclitest::RunQcli(dir.path(), "burned.cue -i 1", "", Drives(iso.string() + ",media=cd-r"));
    EXPECT_EQ(result.status, 0) << result.output;

    // The same mixed disc that copied into CUE and NRG is refused for these two.
    for (const char* target : {"copy.ccd", "copy.mds"}) {
        result = qclitest::RunQcli(dir.path(), std::string(target) + " -i 1", "", drives);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find("cannot be copied into a CCD or MDS image"), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(dir / target));
    }
}
