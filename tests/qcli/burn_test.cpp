// qcli -b, -be and -e against emulated recorders: an ISO made by xorriso is
// burned to each medium and the recorder's disc, dumped by emudisc, holds the
// image followed by zeros and is read by isoinfo; a used rewritable disc is
// refused by -b, erased by -be and -e; a drive fault ends the burn with its
// message, the failed command and exit 1, and nothing is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "containers/corvin_file.h"
#include "containers/uif_writer.h"
#include "optical/emulated/recorder_store.h"
#include "tests/qcli/qcli_run.h"
#include "tests/support/cd_images.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

std::string Emudisc() { return std::string(QUARNELL_BIN_DIR) + "/emudisc"; }

fs::path MakeIso(const fs::path& dir) {
    fs::create_directories(dir / "src" / "sub");
    testsupport::WriteTextFile(dir / "src" / "a.txt", "burned\n");
    testsupport::WriteFileBytes(dir / "src" / "sub" / "b.bin", std::vector<uint8_t>(300000, 0xB5));
    const fs::path iso = dir / "x.iso";
    EXPECT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote(iso.string()) + " " +
                         ShellQuote((dir / "src").string()))
                  .status,
              0);
    return iso;
}

// The user data of the recorder's disc.
std::vector<uint8_t> Dump(const fs::path& dir, const std::string& drive) {
    const fs::path out = dir / "dump.iso";
    fs::remove(out);
    EXPECT_EQ(RunCommand(Emudisc() + " " + ShellQuote(drive) + " dump iso " + ShellQuote(out.string())).status, 0);
    return fs::exists(out) ? ReadFileBytes(out) : std::vector<uint8_t>();
}

void ExpectImageThenZeros(const std::vector<uint8_t>& dump, const std::vector<uint8_t>& image) {
    ASSERT_GE(dump.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), dump.begin()));
    EXPECT_TRUE(std::all_of(dump.begin() + static_cast<std::ptrdiff_t>(image.size()), dump.end(),
                            [](uint8_t b) { return b == 0; }));
}

std::string Env(const std::string& drive) { return "QUARNELL_EMULATED_DRIVES=" + ShellQuote(drive); }

TEST(QcliBurn, AnIsoOnEachBlankMediumIsTheImageFollowedByZeros) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    const auto image = ReadFileBytes(MakeIso(dir.path()));
    struct Row {
        const char* media;
        const char* closed;  // the track as emudisc shows it
    };
    for (const Row& row : {Row{"cd-r", "track 1 mode2 start 0"}, Row{"dvd-r", "track 1 mode1 start 0"},
                           Row{"dvd+r", "track 1 mode1 start 0"}, Row{"dvd-rw", "formatted"},
                           Row{"dvd+rw", "formatted"}}) {
        SCOPED_TRACE(row.media);
        const std::string drive = ",media=" + std::string(row.media) + ",store=" + (dir / row.media).string() +
                                  ".store,log=" + (dir / row.media).string() + ".log";
        const auto r = RunQcli(dir.path(), "x.iso -b 1", "", Env(drive));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Burning x.iso : OK"), std::string::npos) << r.output;
        const std::string info = RunCommand(Emudisc() + " " + ShellQuote(drive) + " info").output;
        EXPECT_NE(info.find("session 1 closed"), std::string::npos) << info;
        EXPECT_NE(info.find(row.closed), std::string::npos) << info;
        ExpectImageThenZeros(Dump(dir.path(), drive), image);
        EXPECT_NE(RunCommand("isoinfo -R -f -i " + ShellQuote((dir / "dump.iso").string())).output.find("/sub/b.bin"),
                  std::string::npos);
    }
}

// A BIN/CUE of a Mode 1 track framed here and two audio tracks, the second
// with a PREGAP the file does not hold: the disc's tracks, split by bchunk,
// are the source's, with the PREGAP as silence before the third track.
TEST(QcliBurn, ABinCueIsWrittenSessionAtOnceWithItsTracks) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("bchunk");
    REQUIRE_TOOL("cd-info");
    ScratchDir dir;
    const auto iso = ReadFileBytes(MakeIso(dir.path()));
    std::vector<uint8_t> bin = cdimages::Frame(iso, 1);
    const uint32_t dataFrames = static_cast<uint32_t>(iso.size() / 2048), audioFrames = 300;
    for (uint32_t track = 0; track < 2; ++track)
        for (uint32_t i = 0; i < audioFrames * 2352; ++i) bin.push_back(static_cast<uint8_t>(i * 7 + track * 13));
    testsupport::WriteFileBytes(dir / "disc.bin", bin);
    auto msf = [](uint32_t frames) {
        char text[16];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
        return std::string(text);
    };
    testsupport::WriteTextFile(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                                 "  TRACK 02 AUDIO\n    INDEX 01 " + msf(dataFrames) +
                                                 "\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 " +
                                                 msf(dataFrames + audioFrames) + "\n");
    const std::string drive = ",media=cd-r,store=" + (dir / "cd.store").string();
    const auto r = RunQcli(dir.path(), "disc.cue -b 1", "", Env(drive));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Burning disc.cue : OK"), std::string::npos) << r.output;
    ASSERT_EQ(RunCommand(Emudisc() + " " + ShellQuote(drive) + " dump cue " + ShellQuote((dir / "out.cue").string()))
                  .status,
              0);
    const std::string info =
        RunCommand("cd-info --no-device-info --no-cddb --cue-file " + ShellQuote((dir / "out.cue").string()) + " 2>&1")
            .output;
    EXPECT_NE(info.find("  3: "), std::string::npos) << info;
    const std::string in = "cd " + ShellQuote(dir.path().string()) + " && ";
    ASSERT_EQ(RunCommand(in + "bchunk disc.bin disc.cue src >/dev/null && bchunk out.bin out.cue dump >/dev/null").status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "dump01.iso"), ReadFileBytes(dir / "src01.iso"));
    EXPECT_EQ(ReadFileBytes(dir / "dump03.cdr"), ReadFileBytes(dir / "src03.cdr"));
    EXPECT_EQ(ReadFileBytes(dir / "dump02.cdr"), ReadFileBytes(dir / "src02.cdr"));
    // The PREGAP: 150 frames of silence between the two audio tracks.
    const auto disc = ReadFileBytes(dir / "out.bin");
    ASSERT_EQ(disc.size(), bin.size() + 150 * 2352);
    const auto gap = disc.begin() + static_cast<std::ptrdiff_t>((dataFrames + audioFrames) * 2352);
    EXPECT_TRUE(std::all_of(gap, gap + 150 * 2352, [](uint8_t b) { return b == 0; }));
    EXPECT_NE(RunCommand("grep -c 'INDEX 00 " + msf(dataFrames + audioFrames) + "' " + ShellQuote((dir / "out.cue").string()))
                  .output,
              "0\n");
    // A DVD takes no cue sheet.
    const auto dvd = RunQcli(dir.path(), "disc.cue -b 1", "", Env(",media=dvd-r"));
    EXPECT_NE(dvd.status, 0);
    EXPECT_NE(dvd.output.find("Can't burn CUE image file!"), std::string::npos) << dvd.output;
}

TEST(QcliBurn, AUsedRewritableDiscIsRefusedErasedAndBurned) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const fs::path iso = MakeIso(dir.path());
    const auto image = ReadFileBytes(iso);
    // The rewritable disc holds a closed session of another image first.
    testsupport::WriteTextFile(dir / "src" / "other.txt", "other\n");
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -o " + ShellQuote((dir / "old.iso").string()) + " " +
                         ShellQuote((dir / "src").string()))
                  .status,
              0);
    const std::string drive = (dir / "old.iso").string() + ",media=cd-rw,store=" + (dir / "rw.store").string();
    const std::string info = Emudisc() + " " + ShellQuote(drive) + " info";

    auto r = RunQcli(dir.path(), "x.iso -b 1", "", Env(drive));
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("The disc is not blank!"), std::string::npos) << r.output;
    EXPECT_NE(RunCommand(info).output.find("session 1 closed"), std::string::npos);

    r = RunQcli(dir.path(), "x.iso -be 1", "", Env(drive));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Force to erase"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Erasing now : OK"), std::string::npos) << r.output;
    ExpectImageThenZeros(Dump(dir.path(), drive), image);

    r = RunQcli(dir.path(), "x.iso -e 1", "", Env(drive));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Erasing now : OK"), std::string::npos) << r.output;
    EXPECT_EQ(RunCommand(info).output.rfind("blank cd-rw", 0), 0u);

    // Without a terminal nobody can insert a disc: no disc, or a drive that
    // cannot write, ends the run at once.
    for (const char* none : {",media=cd-r,notready", ","}) {
        r = RunQcli(dir.path(), "x.iso -b 1", "", Env(none));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("No writable disc in the drive"), std::string::npos) << r.output;
    }
    // A write-once disc cannot be erased.
    r = RunQcli(dir.path(), "x.iso -e 1", "", Env(",media=cd-r"));
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Erasing now : OK"), std::string::npos) << r.output;
}

TEST(QcliBurn, ARecorderHeldByAnotherBurnIsRefusedNamingThatCause) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeIso(dir.path());
    const std::string store = (dir / "held.store").string();
    const std::string drive = ",media=cd-rw,store=" + store;
    const std::string info = Emudisc() + " " + ShellQuote(drive) + " info";
    const std::string blank = RunCommand(info).output;
    ASSERT_EQ(blank.rfind("blank cd-rw", 0), 0u) << blank;
    const auto before = ReadFileBytes(store);
    {
        // The store open as another burn holds it: locked.
        bool existed = false, inUse = false;
        std::string error;
        const auto holder = emulated::RecorderStore::Open(store, existed, error, &inUse);
        ASSERT_NE(holder, nullptr) << error;
        EXPECT_FALSE(inUse);
        for (const char* option : {"x.iso -b 1", "x.iso -be 1", "x.iso -e 1"}) {
            SCOPED_TRACE(option);
            const auto r = RunQcli(dir.path(), option, "", Env(drive));
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find("The recorder is in use by another program or burn"), std::string::npos)
                << r.output;
            EXPECT_EQ(r.output.find("No writable disc in the drive"), std::string::npos) << r.output;
        }
    }
    EXPECT_TRUE(ReadFileBytes(store) == before);
    // Once the other burn has ended, the same burn writes.
    const auto r = RunQcli(dir.path(), "x.iso -b 1", "", Env(drive));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(RunCommand(info).output.find("session 1 closed"), std::string::npos);
}

TEST(QcliBurn, DriveFaultsFailTheBurnWithTheCommandAndCloseNothing) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeIso(dir.path());
    struct Row {
        const char* faults;
        int status;
        const char* failed;  // the failed-command line, or none
        const char* option = "-b 1";
    };
    const Row rows[] = {
        {"media=cd-r,writeerror=40", 1, "failed command: WRITE(10) LBA 40, sense 3/0C/00\n"},
        {"media=cd-r,fail=35", 1, "failed command: SYNCHRONIZE CACHE, sense 3/0C/00\n"},
        {"media=dvd-r,fail=5b", 1, "failed command: CLOSE TRACK/SESSION, sense 3/0C/00\n"},
        {"media=dvd+r,fail=55", 1, "failed command: MODE SELECT(10), sense 3/0C/00\n"},
        {"final,media=cd-rw,fail=a1", 1, "failed command: BLANK, sense 3/0C/00\n", "-e 1"},
        {"media=dvd-r,writeerror=100", 1, "failed command: WRITE(10) LBA 100, sense 3/0C/00\n"},
        {"media=cd-r,underrun=70", 1, "failed command: WRITE(10) LBA 70, sense 3/0C/09\n"},
        {"media=dvd+rw,writeerror=50", 1, "failed command: WRITE(10) LBA 50, sense 3/0C/00\n"},
        {"media=dvd-rw,underrun=80", 1, "failed command: WRITE(10) LBA 80, sense 3/0C/09\n"},
        {"media=dvd-rw,writeerror=20", 1, "failed command: WRITE(10) LBA 20, sense 3/0C/00\n"},
        {"media=dvd+r,opcfail", 1, "failed command: WRITE(10) LBA 0, sense 3/73/03\n"},
        {"media=dvd-r,swapat=200", 1, "failed command: WRITE(10) LBA 192, sense 6/28/00\n"},
        {"media=cd-r,longwrite=3", 0, nullptr},
        {"media=dvd-r,capacity=100", 1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.faults);
        const fs::path log = dir / "drive.log";
        fs::remove(log);
        const std::string drive = (std::string(row.faults).rfind("final", 0) == 0 ? (dir / "x.iso").string() : "") +
                                  "," + row.faults + ",log=" + log.string();
        const auto r = RunQcli(dir.path(), std::string("x.iso ") + row.option, "", Env(drive));
        EXPECT_EQ(r.status, row.status) << r.output;
        const auto bytes = fs::exists(log) ? ReadFileBytes(log) : std::vector<uint8_t>();
        const std::string commands = "\n" + std::string(bytes.begin(), bytes.end());
        if (row.status == 0) {
            EXPECT_NE(r.output.find("Burning x.iso : OK"), std::string::npos) << r.output;
            continue;
        }
        EXPECT_NE(r.output.find("error - '"), std::string::npos) << r.output;
        if (row.failed) {
            EXPECT_NE(r.output.find(row.failed), std::string::npos) << r.output;
        }
        // No CLOSE TRACK/SESSION went through.
        for (size_t at = commands.find("\n5b"); at != std::string::npos; at = commands.find("\n5b", at + 1))
            EXPECT_NE(commands.substr(at, commands.find('\n', at + 1) - at).find("sense"), std::string::npos) << commands;
    }
}

// On a terminal the burn line shows the disc formatted (the word wiped when
// FORMAT UNIT succeeds, backed over when it fails) and its session closed
// (the word blanked by the OK line), each after the image's percentage.
TEST(QcliBurn, OnATerminalTheBurnLineShowsFormattingAndTheClose) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("script");
    ScratchDir dir;
    MakeIso(dir.path());
    const std::string back4(4, '\b'), back9(9, '\b'), back15(15, '\b');
    const std::string formatted = "Burning x.iso : formating" + back9 + std::string(9, ' ') + back9 + "  0%";
    const std::string closed = back4 + "100%" + back4 + "closing session" + back15 + "OK" + std::string(15, ' ') + "\r\n";
    struct Row {
        const char* drive;
        int status;
        std::vector<std::string> shown;  // in this order
    };
    const Row rows[] = {
        {"media=cd-r", 0, {"Burning x.iso :   0%", closed}},
        {"media=dvd-r", 0, {"Burning x.iso :   0%", closed}},
        {"media=dvd-rw", 0, {formatted, closed}},
        {"media=dvd+rw", 0, {formatted, closed}},
        {"media=dvd-rw,fail=04", 1, {"Burning x.iso : formating" + back9, "error - '", "failed command: FORMAT UNIT"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.drive);
        const std::string inner = "cd " + ShellQuote(dir.path().string()) + " && QUARNELL_CONFIG_DIR=.config " +
                                  Env("," + std::string(row.drive) + ",store=" + (dir / "disc.store").string()) + " " +
                                  ShellQuote(qclitest::QcliBinary()) + " x.iso -b 1 </dev/null";
        fs::remove(dir / "disc.store");
        const auto r = RunCommand("script -qec " + ShellQuote(inner) + " /dev/null");
        EXPECT_EQ(r.status, row.status) << r.output;
        size_t at = 0;
        for (const std::string& part : row.shown) {
            at = r.output.find(part, at);
            ASSERT_NE(at, std::string::npos) << part << "\n" << r.output;
        }
        // A failed format leaves no blanks where its word was.
        if (row.status != 0) {
            EXPECT_EQ(r.output.find("formating" + back9 + " "), std::string::npos) << r.output;
        }
    }
}

// The room a DVD burn needs is the image's own, in whole ECC blocks: the
// zero padding after it is cut to what the disc holds. An image one ECC
// block short of the disc's room is burned whole on each write-once medium.
TEST(QcliBurn, DvdImagesThatFitAreBurnedWithThePaddingThatFits) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const auto image = ReadFileBytes(MakeIso(dir.path()));
    const size_t sectors = image.size() / 2048;
    const size_t room = (sectors + 15) / 16 * 16 + 16;
    for (const char* media : {"dvd-r", "dvd+r", "dvd-rw", "dvd-r-dl"}) {
        SCOPED_TRACE(media);
        const std::string drive = ",media=" + std::string(media) + ",capacity=" + std::to_string(room) +
                                  ",store=" + (dir / media).string() + ".store";
        const auto r = RunQcli(dir.path(), "x.iso -b 1", "", Env(drive));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Burning x.iso : OK"), std::string::npos) << r.output;
        ExpectImageThenZeros(Dump(dir.path(), drive), image);
    }
}

// A blank DVD+RW takes an image as large as its formatted room: every
// block holds data, none is kept back after the image.
TEST(QcliBurn, ADvdPlusRwTakesAnImageAsLargeAsItsRoom) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeIso(dir.path());
    fs::resize_file(dir / "x.iso", 2918u * 2048);
    const auto image = ReadFileBytes(dir / "x.iso");
    struct Row {
        unsigned capacity;
        bool fits;
    };
    for (const Row& row : {Row{3000, true}, Row{2918, true}, Row{2917, false}}) {
        SCOPED_TRACE(row.capacity);
        const std::string store = (dir / ("rw" + std::to_string(row.capacity))).string() + ".store";
        const std::string drive = ",media=dvd+rw,capacity=" + std::to_string(row.capacity) + ",store=" + store;
        const auto r = RunQcli(dir.path(), "x.iso -b 1", "", Env(drive));
        if (!row.fits) {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find("No enough disk space!"), std::string::npos) << r.output;
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Burning x.iso : OK"), std::string::npos) << r.output;
        ExpectImageThenZeros(Dump(dir.path(), drive), image);
    }
}

// A used DVD+RW is written over, never blanked: a second -b and -be burn the
// new image over the old one, and -e leaves no volume a reader could find.
TEST(QcliBurn, AUsedDvdPlusRwIsOverwrittenAndErasedByWritingOverIt) {
    for (const char* tool : {"xorriso", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const auto first = ReadFileBytes(MakeIso(dir.path()));
    testsupport::WriteTextFile(dir / "src" / "second.txt", "second image\n");
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -o " + ShellQuote((dir / "y.iso").string()) + " " +
                         ShellQuote((dir / "src").string()))
                  .status,
              0);
    const auto second = ReadFileBytes(dir / "y.iso");
    const std::string drive = ",media=dvd+rw,store=" + (dir / "rw.store").string();
    auto r = RunQcli(dir.path(), "x.iso -b 1", "", Env(drive));
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* option : {"y.iso -b 1", "y.iso -be 1"}) {
        SCOPED_TRACE(option);
        r = RunQcli(dir.path(), option, "", Env(drive));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Burning y.iso : OK"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("not blank"), std::string::npos) << r.output;
        const auto dump = Dump(dir.path(), drive);
        ASSERT_GE(dump.size(), second.size());
        EXPECT_TRUE(std::equal(second.begin(), second.end(), dump.begin()));
    }
    r = RunQcli(dir.path(), "y.iso -e 1", "", Env(drive));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Erasing now : OK"), std::string::npos) << r.output;
    Dump(dir.path(), drive);
    EXPECT_EQ(RunCommand("isoinfo -d -i " + ShellQuote((dir / "dump.iso").string()) + " 2>&1").output.find("Volume id:"),
              std::string::npos);
    r = RunQcli(dir.path(), "x.iso -b 1", "", Env(drive));
    EXPECT_EQ(r.status, 0) << r.output;
    const auto dump = Dump(dir.path(), drive);
    ASSERT_GE(dump.size(), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), dump.begin()));
}

// Ctrl-C or SIGTERM while the drive is busy with a write (it answers the
// first WRITE with LONG WRITE IN PROGRESS for a while; the signal goes once
// the drive's log shows it): the burn stops before its next command, says
// the disc was left unfinished and exits 1; no session is closed.
TEST(QcliBurn, AStopSignalLeavesTheDiscUnfinishedAndSaysSo) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeIso(dir.path());
    for (const char* signal : {"INT", "TERM"}) {
        SCOPED_TRACE(signal);
        const fs::path log = dir / (std::string(signal) + ".log");
        const std::string drive =
            ",media=cd-r,longwrite=40,store=" + (dir / signal).string() + ".store,log=" + log.string();
        const std::string script =
            "cd " + ShellQuote(dir.path().string()) + " && { " + Env(drive) + " QUARNELL_CONFIG_DIR=.config " +
            ShellQuote(qclitest::QcliBinary()) + " x.iso -b 1 </dev/null >out.txt 2>&1 & pid=$!; " +
            "for i in $(seq 600); do grep -q '^2a' " + ShellQuote(log.string()) +
            " 2>/dev/null && break; sleep 0.1; done; kill -" + signal + " $pid; wait $pid; echo \"exit $?\"; cat out.txt; }";
        const std::string output = RunCommand(script).output;
        EXPECT_EQ(output.rfind("exit 1\n", 0), 0u) << output;
        EXPECT_NE(output.find("the disc was left unfinished"), std::string::npos) << output;
        EXPECT_EQ(output.find("OK"), std::string::npos) << output;
        const std::string info = RunCommand(Emudisc() + " " + ShellQuote(drive) + " info").output;
        EXPECT_EQ(info.find("session 1 closed"), std::string::npos) << info;
    }
}

// A BIN/CUE whose audio track 2 has its pregap in the file (INDEX 00):
// the pregap's frames are burned as that track's pregap, not as the end of
// the data track before it, and a sheet of two sessions is refused with
// the disc left blank.
TEST(QcliBurn, CueIndexZeroIsBurnedAsThePregapAndTwoSessionsAreRefused) {
    for (const char* tool : {"xorriso", "cd-info"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const auto iso = ReadFileBytes(MakeIso(dir.path()));
    std::vector<uint8_t> bin = cdimages::Frame(iso, 1);
    const uint32_t dataFrames = static_cast<uint32_t>(iso.size() / 2048), gapFrames = 150, audioFrames = 300;
    bin.resize(bin.size() + size_t{gapFrames} * 2352, 0);
    for (uint32_t i = 0; i < audioFrames * 2352; ++i) bin.push_back(static_cast<uint8_t>(i * 7 + 3));
    testsupport::WriteFileBytes(dir / "gap.bin", bin);
    auto msf = [](uint32_t frames) {
        char text[16];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
        return std::string(text);
    };
    testsupport::WriteTextFile(dir / "gap.cue", "FILE \"gap.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                                "  TRACK 02 AUDIO\n    INDEX 00 " + msf(dataFrames) + "\n    INDEX 01 " +
                                                msf(dataFrames + gapFrames) + "\n");
    const std::string drive = ",media=cd-r,store=" + (dir / "gap.store").string();
    auto r = RunQcli(dir.path(), "gap.cue -b 1", "", Env(drive));
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(RunCommand(Emudisc() + " " + ShellQuote(drive) + " dump cue " + ShellQuote((dir / "out.cue").string()))
                  .status,
              0);
    const auto sheetBytes = ReadFileBytes(dir / "out.cue");
    const std::string sheet(sheetBytes.begin(), sheetBytes.end());
    const size_t track2 = sheet.find("TRACK 02");
    ASSERT_NE(track2, std::string::npos) << sheet;
    EXPECT_NE(sheet.find("INDEX 00 " + msf(dataFrames), track2), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("INDEX 01 " + msf(dataFrames + gapFrames), track2), std::string::npos) << sheet;
    EXPECT_EQ(ReadFileBytes(dir / "out.bin"), bin);
    // cd-info sees the data track end where the pregap begins.
    const std::string info =
        RunCommand("cd-info --no-device-info --no-cddb --cue-file " + ShellQuote((dir / "out.cue").string()) + " 2>&1")
            .output;
    EXPECT_NE(info.find("  2: " + msf(dataFrames + gapFrames + 150)), std::string::npos) << info;

    testsupport::WriteTextFile(dir / "two.cue", "REM SESSION 01\nFILE \"gap.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                                                "    INDEX 01 00:00:00\nREM SESSION 02\n  TRACK 02 AUDIO\n    INDEX 01 " +
                                                msf(dataFrames + gapFrames) + "\n");
    const std::string blank = ",media=cd-r,store=" + (dir / "two.store").string();
    r = RunQcli(dir.path(), "two.cue -b 1", "", Env(blank));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("more than one session"), std::string::npos) << r.output;
    EXPECT_EQ(RunCommand(Emudisc() + " " + ShellQuote(blank) + " info").output.rfind("blank cd-r", 0), 0u);
}

// Double-layer discs are named as such and take no CUE sheet, like the
// single-layer ones.
TEST(QcliBurn, DoubleLayerDiscsAreNamedAndRefuseCueSheets) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const auto iso = ReadFileBytes(MakeIso(dir.path()));
    testsupport::WriteFileBytes(dir / "d.bin", cdimages::Frame(iso, 1));
    testsupport::WriteTextFile(dir / "d.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    struct Row {
        const char* media;
        const char* named;
    };
    for (const Row& row : {Row{"dvd+r-dl", "- Detected DVD+R DL disc.\n"}, Row{"dvd-r-dl", "- Detected DVD-R DL disc.\n"}}) {
        SCOPED_TRACE(row.media);
        const auto r = RunQcli(dir.path(), "d.cue -b 1", "", Env(",media=" + std::string(row.media)));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(row.named), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Can't burn CUE image file!"), std::string::npos) << r.output;
    }
}

// Track images made here (a two-session CCD with an audio track, an MDS of
// user data only, an NRG with its first pregap in the file) are written
// session by session; bchunk splits the dumped disc into the source's tracks.
TEST(QcliBurn, TrackImagesAreWrittenSessionBySession) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("bchunk");
    REQUIRE_TOOL("cd-info");
    using cdimages::Track;
    ScratchDir dir;
    const auto first = ReadFileBytes(MakeIso(dir.path()));
    testsupport::WriteTextFile(dir / "src" / "second.txt", "second session\n");
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -o " + ShellQuote((dir / "y.iso").string()) + " " +
                         ShellQuote((dir / "src").string()))
                  .status,
              0);
    const auto second = ReadFileBytes(dir / "y.iso");
    const auto sectors = static_cast<uint32_t>(first.size() / 2048), sectors2 = static_cast<uint32_t>(second.size() / 2048);
    const uint32_t audioFrames = 300;
    std::vector<uint8_t> audio(audioFrames * 2352);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 5 + 3);

    // CCD: frame n of the file is LBA n; the second session starts after the
    // first one's lead-out and the new lead-in, where the recorder puts it.
    const uint32_t leadOut1 = sectors + 150 + audioFrames, start2 = leadOut1 + 6750 + 4500 + 150;
    std::vector<uint8_t> img = cdimages::Frame(first, 1);
    img.resize(img.size() + 150 * 2352, 0);
    img.insert(img.end(), audio.begin(), audio.end());
    img.resize(size_t{start2} * 2352, 0);
    const auto framed2 = cdimages::Frame(second, 1, start2);
    img.insert(img.end(), framed2.begin(), framed2.end());
    testsupport::WriteFileBytes(dir / "two.img", img);
    testsupport::WriteTextFile(dir / "two.ccd", cdimages::CcdText({{1, true, 1, 0, sectors, 0},
                                                                  {1, false, 0, sectors + 150, audioFrames, 0},
                                                                  {2, true, 1, start2, sectors2, 0}}));
    // MDS of 2048-byte sectors: the burn frames them itself.
    testsupport::WriteFileBytes(dir / "one.mdf", first);
    testsupport::WriteFileBytes(dir / "one.mds", cdimages::MdsBytes({{1, true, 1, 0, sectors, 0}}, {2048}, {0}, "*.mdf"));
    // NRG at once, its 150-sector pregap held in the file.
    std::vector<uint8_t> nrg(150 * 2048, 0);
    nrg.insert(nrg.end(), first.begin(), first.end());
    const auto chunks = cdimages::NrgChunks({{1, true, 1, 0, sectors, 150}}, {2048}, {150 * 2048}, {0x00}, nrg.size());
    nrg.insert(nrg.end(), chunks.begin(), chunks.end());
    testsupport::WriteFileBytes(dir / "one.nrg", nrg);
    // A CD UIF of the two-session CCD.
    UIFSaveOptions options;
    InitUIFSaveOptions(options);
    std::strncpy(options.sourcePath, (dir / "two.ccd").c_str(), sizeof options.sourcePath - 1);
    CorvinFile output;
    ASSERT_TRUE(output.Create((dir / "two.uif").c_str()));
    ASSERT_EQ(WriteUIFImage(nullptr, &output, options), 1) << options.result;
    output.Close();

    auto startsWith = [](const std::vector<uint8_t>& whole, const std::vector<uint8_t>& head) {
        return whole.size() >= head.size() && std::equal(head.begin(), head.end(), whole.begin());
    };
    struct Row {
        const char* image;
        const char* tracks;  // what cd-info lists last
        bool twoSessions;
    };
    for (const Row& row : {Row{"two.ccd", "  3: ", true}, Row{"two.uif", "  3: ", true}, Row{"one.mds", "  1: ", false},
                           Row{"one.nrg", "  1: ", false}}) {
        SCOPED_TRACE(row.image);
        const std::string stem = fs::path(row.image).stem().string() + fs::path(row.image).extension().string().substr(1);
        const std::string drive = ",media=cd-r,store=" + (dir / stem).string() + ".store";
        const auto r = RunQcli(dir.path(), std::string(row.image) + " -b 1", "", Env(drive));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Burning " + std::string(row.image) + " : OK"), std::string::npos) << r.output;
        const fs::path cue = dir / (stem + ".cue");
        ASSERT_EQ(RunCommand(Emudisc() + " " + ShellQuote(drive) + " dump cue " + ShellQuote(cue.string())).status, 0);
        const std::string info =
            RunCommand("cd-info --no-device-info --no-cddb --cue-file " + ShellQuote(cue.string()) + " 2>&1").output;
        EXPECT_NE(info.find(row.tracks), std::string::npos) << info;
        const std::string in = "cd " + ShellQuote(dir.path().string()) + " && ";
        ASSERT_EQ(RunCommand(in + "bchunk " + stem + ".bin " + stem + ".cue " + stem + " >/dev/null").status, 0);
        EXPECT_TRUE(startsWith(ReadFileBytes(dir / (stem + "01.iso")), first));
        if (row.twoSessions) {
            EXPECT_TRUE(startsWith(ReadFileBytes(dir / (stem + "02.cdr")), audio));
            EXPECT_TRUE(startsWith(ReadFileBytes(dir / (stem + "03.iso")), second));
            const std::string state = RunCommand(Emudisc() + " " + ShellQuote(drive) + " info").output;
            EXPECT_NE(state.find("session 2 closed"), std::string::npos) << state;
        }
    }

    // A second session that does not start where the recorder puts it is
    // refused before anything of it is written.
    std::string moved = cdimages::CcdText({{1, true, 1, 0, sectors, 0},
                                           {1, false, 0, sectors + 150, audioFrames, 0},
                                           {2, true, 1, start2 + 75, sectors2 - 75, 0}});
    testsupport::WriteTextFile(dir / "moved.ccd", moved);
    fs::copy_file(dir / "two.img", dir / "moved.img");
    const std::string drive = ",media=cd-r,store=" + (dir / "moved.store").string();
    const auto r = RunQcli(dir.path(), "moved.ccd -b 1", "", Env(drive));
    EXPECT_NE(r.status, 0) << r.output;
    const std::string state = RunCommand(Emudisc() + " " + ShellQuote(drive) + " info").output;
    EXPECT_NE(state.find("session 1 closed"), std::string::npos) << state;
    EXPECT_EQ(state.find("session 2 closed"), std::string::npos) << state;
}

// A UIF whose stored bytes no longer match the digest it carries is refused
// before the drive is written, as a plain image and as a CD image; the whole
// one burns. The ISO holds data that do not compress, so a block of it is
// stored as it is and a flipped byte there reads back without a complaint.
TEST(QcliBurn, AUifIsCheckedAgainstItsDigestBeforeAnythingIsWritten) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    std::vector<uint8_t> noise(256 * 2048);
    std::mt19937 random(11);
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
    fs::create_directories(dir / "src");
    testsupport::WriteFileBytes(dir / "src" / "noise.bin", noise);
    const fs::path iso = MakeIso(dir.path());
    const auto image = ReadFileBytes(iso);
    testsupport::WriteTextFile(dir / "x.cue", "FILE \"x.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    const auto makeUif = [&](const char* name, const fs::path& sheet) {
        UIFSaveOptions options;
        InitUIFSaveOptions(options);
        CorvinFile source, output;
        if (!sheet.empty()) std::strncpy(options.sourcePath, sheet.c_str(), sizeof options.sourcePath - 1);
        else ASSERT_TRUE(source.Open(iso.c_str(), "rb"));
        ASSERT_TRUE(output.Create((dir / name).c_str()));
        ASSERT_TRUE(WriteUIFImage(sheet.empty() ? &source : nullptr, &output, options)) << options.result;
        output.Close();
    };
    makeUif("whole.uif", {});
    makeUif("flipped.uif", {});
    makeUif("flipped-cd.uif", dir / "x.cue");
    // Noise sector 127 lies in a block of 128 sectors that is noise alone,
    // wherever the file starts.
    for (const char* name : {"flipped.uif", "flipped-cd.uif"}) {
        auto bytes = ReadFileBytes(dir / name);
        const auto from = noise.begin() + 127 * 2048;
        const auto stored = std::search(bytes.begin(), bytes.end(), from, from + 64);
        ASSERT_NE(stored, bytes.end()) << name;
        stored[32] ^= 0x01;
        testsupport::WriteFileBytes(dir / name, bytes);
    }
    struct Row {
        const char* image;
        const char* media;
        bool whole;
    };
    for (const Row& row : {Row{"whole.uif", "cd-r", true}, Row{"flipped.uif", "dvd-r", false},
                           Row{"flipped-cd.uif", "cd-r", false}}) {
        SCOPED_TRACE(row.image);
        const std::string drive =
            ",media=" + std::string(row.media) + ",store=" + (dir / row.image).string() + ".store";
        const auto r = RunQcli(dir.path(), std::string(row.image) + " -b 1", "", Env(drive));
        if (row.whole) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_NE(r.output.find("Burning whole.uif : OK"), std::string::npos) << r.output;
            ExpectImageThenZeros(Dump(dir.path(), drive), image);
            continue;
        }
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("do not match the checksum the file carries"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("OK"), std::string::npos) << r.output;
        const std::string info = RunCommand(Emudisc() + " " + ShellQuote(drive) + " info").output;
        EXPECT_EQ(info.rfind("blank " + std::string(row.media), 0), 0u) << info;
    }
}

}  // namespace
