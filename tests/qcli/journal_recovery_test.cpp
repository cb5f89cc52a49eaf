// In-place saves and their undo journal, tried as a user would: files planted
// where the journal goes, saves killed at every write or given a failing
// write (strace fault injection), containers that cannot be saved in place
// and images held by a virtual drive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "platform/file_lock.h"
#include "platform/md5.h"
#include "imagemodel/preferences.h"
#include "tests/fuzz/journal_entry.h"
#include "tests/qcli/qcli_run.h"
#include "tests/support/cd_images.h"
#include "tests/volumefs/xbox_fixtures.h"
#include "volumefs/update_journal.h"
#include "volumefs/update_journal_format.h"

namespace fs = std::filesystem;
using qclitest::Contains;
using qclitest::InFolder;
using qclitest::RunQcli;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uid_t kNobody = 65534;
// Kill positions tried per save: every one when the save makes no more
// writes than this, else the first and last ones and an even spread between.
constexpr uint32_t kMaxTrials = 18;
constexpr uint32_t kEdgeTrials = 5;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

void MakeIso(const fs::path& dir, const std::string& name) {
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src/keep.txt", "kept\n");
    Bytes noise(300000);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 13 + i / 509);
    testsupport::WriteFileBytes(dir / "src/noise.bin", noise);
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -o " + Q(dir / name) + " " + Q(dir / "src") + " 2>&1").status,
              0);
}

// A journal with a sound header for the file at image and one record: what
// anyone who can stat the image can write.
Bytes ForgedJournal(const fs::path& image, uint64_t oldLength, const std::string& text) {
    struct stat st{};
    EXPECT_EQ(::stat(image.c_str(), &st), 0);
    updatejournal::Header header;
    header.hostLength = oldLength;
    header.device = st.st_dev;
    header.inode = st.st_ino;
    header.path = RealImagePath(image.string());
    const std::string head = updatejournal::BuildHeader(header);
    Bytes out(head.begin(), head.end());
    const Bytes record = fuzzentry::JournalRecord(0, Bytes(text.begin(), text.end()));
    out.insert(out.end(), record.begin(), record.end());
    return out;
}

TEST(QcliJournalTrust, AFileAtTheJournalPathThatWeMayNotHaveMadeIsNeverReplayed) {
    REQUIRE_TOOL("xorriso");
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    ScratchDir dir;
    MakeIso(dir.path(), "victim.iso");
    testsupport::WriteTextFile(dir / "add.txt", "added\n");
    const fs::path image = dir / "victim.iso";
    const fs::path journal = UpdateJournalPath(image.string());
    const Bytes original = ReadFileBytes(image);
    const Bytes forged = ForgedJournal(image, 65536, "ATTACKER-WAS-HERE");
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"another user's, sound header",
         [&] {
             testsupport::WriteFileBytes(journal, forged);
             ASSERT_EQ(::chown(journal.c_str(), kNobody, kNobody), 0);
             ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
         }},
        {"writable by its group",
         [&] {
             testsupport::WriteFileBytes(journal, forged);
             ASSERT_EQ(::chmod(journal.c_str(), 0620), 0);
         }},
        {"two links",
         [&] {
             testsupport::WriteFileBytes(journal, forged);
             ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
             fs::create_hard_link(journal, dir / "elsewhere");
         }},
        {"symbolic link",
         [&] {
             testsupport::WriteFileBytes(dir / "elsewhere", forged);
             ASSERT_EQ(::chmod((dir / "elsewhere").c_str(), 0600), 0);
             fs::create_symlink(dir / "elsewhere", journal);
         }},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); }},
        {"not a journal", [&] { testsupport::WriteTextFile(journal, "notes of mine\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(journal);
        fs::remove(dir / "elsewhere");
        fs::remove_all(dir / "out");
        c.plant();
        auto r = RunQcli(dir.path(), "victim.iso -x out '*'");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(Contains(r.output, "'" + journal.string() + "' lies where this image's undo journal would be, "
                                       "but it was not used"))
            << r.output;
        EXPECT_EQ(ReadFileBytes(dir / "out/keep.txt"), ReadFileBytes(dir / "src/keep.txt"));
        r = RunQcli(dir.path(), "victim.iso -a add.txt");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Contains(r.output, "was not made by this program for this image")) << r.output;
        EXPECT_TRUE(Contains(r.output, "undo journal: " + journal.string())) << r.output;
        EXPECT_EQ(ReadFileBytes(image), original);
        struct stat st{};
        EXPECT_EQ(::lstat(journal.c_str(), &st), 0) << "someone else's file is not ours to remove";
    }
    fs::remove(journal);
    fs::remove(dir / "elsewhere");
    // With the planted file gone the image saves in place again.
    const auto saved = RunQcli(dir.path(), "victim.iso -a add.txt");
    EXPECT_EQ(saved.status, 0) << saved.output;
}

// Positions (1-based) of the writes a kill is tried at.
std::vector<uint32_t> TrialPositions(uint32_t writes, uint32_t most = kMaxTrials) {
    std::vector<uint32_t> at;
    if (writes <= most) {
        for (uint32_t n = 1; n <= writes; ++n) at.push_back(n);
        return at;
    }
    for (uint32_t n = 1; n <= kEdgeTrials; ++n) at.push_back(n);
    for (uint32_t n = writes - kEdgeTrials + 1; n <= writes; ++n) at.push_back(n);
    const uint32_t middle = most - 2 * kEdgeTrials;
    for (uint32_t i = 1; i <= middle; ++i) at.push_back(kEdgeTrials + (writes - 2 * kEdgeTrials) * i / (middle + 1));
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    return at;
}

// Runs qcli under strace with a fault injected into its pwrite64 calls (a
// fault is injected only into calls strace traces). The leak checker cannot
// run under ptrace and would turn every exit status into 1.
// The per-user index of journals lives in the scratch folder, and so does
// the system's temporary folder: a killed save leaves its work files there.
const char* const kStateHere = "XDG_STATE_HOME=\"$PWD/.state\" TMPDIR=\"$PWD/.tmp\"";

std::string Strace(const std::string& inject, const std::string& qcliArgs) {
    return "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:" + inject +
           " env QUARNELL_CONFIG_DIR=.config " + kStateHere + " " +
           ShellQuote(qclitest::QcliBinary()) + " " + qcliArgs + " </dev/null >/dev/null 2>&1; echo status=$?";
}

// The writes (pwrite64 calls, the journal's too) of `qcli name -a new.txt`.
uint32_t CountSaveWrites(const fs::path& dir, const std::string& name) {
    fs::create_directories(dir / ".tmp");
    const auto r = InFolder(dir, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -c -o writes.txt -e trace=pwrite64 env "
                                 "QUARNELL_CONFIG_DIR=.config " + std::string(kStateHere) + " " +
                                     ShellQuote(qclitest::QcliBinary()) + " " + name +
                                     " -a new.txt </dev/null >/dev/null 2>&1; awk '$NF==\"pwrite64\" {print $4}' "
                                     "writes.txt");
    return static_cast<uint32_t>(std::strtoul(r.c_str(), nullptr, 10));
}

// A digest of a file's bytes: a state already judged is known by it.
std::string Digest(const fs::path& file) {
    const Bytes bytes = ReadFileBytes(file);
    Md5Context context;
    Md5Init(context);
    Md5Update(bytes.data(), bytes.size(), context);
    uint8_t digest[16];
    Md5Finish(context, digest);
    return std::string(digest, digest + sizeof digest);
}

// A reader we did not write, run on the image file as it is: its view of the
// tree (a digest of what it extracts, or what it counts), or "" when it finds
// no valid image.
struct Reader {
    const char* name;
    std::string command;  // shell text; IMG stands for the image's name
};

std::string ReaderView(const fs::path& dir, const Reader& reader, const std::string& name) {
    std::string command = reader.command;
    for (size_t at; (at = command.find("IMG")) != std::string::npos;) command.replace(at, 3, ShellQuote(name));
    return InFolder(dir, "rm -rf view && mkdir view && { " + command + " ; } >/dev/null 2>&1 && (cd view && find . -type f "
                         "-print0 | sort -z | xargs -0 -r md5sum; cat ../view.txt 2>/dev/null) | md5sum; rm -f view.txt");
}

// Extraction by 7z (of the volume it picks, or of the type given), xorriso's
// ISO 9660 tree, and the counts udfinfo reads from the UDF volume.
Reader SevenZip(const std::string& type = "") {
    return {"7z", "7z x -y " + (type.empty() ? "" : "-t" + type + " ") + "-oview IMG"};
}
// xorriso reads a file without a volume as a blank image; only its warning
// says so.
const Reader kXorriso{"xorriso", "xorriso -abort_on WARNING -osirrox on -indev IMG -extract / view"};
const Reader kUdfinfo{"udfinfo", "udfinfo IMG >info.txt && grep -E '^(numfiles|numdirs|label)=' info.txt >view.txt"};

// Kills `qcli name -a new.txt` at each write in turn. Each reader given then
// looks at the image as the killed save left it, before anything replays the
// journal: it finds the old tree, the new one or no valid image, never a mix.
// Then qcli reopens the image (through the same name) and expects it to be
// the old image byte for byte, or a new one in which readsNew finds the added
// file; no journal may stay. Readers, and readsNew, are run once for each
// distinct content of the image: the same bytes give the same verdict.
void KillAtEveryWrite(const fs::path& dir, const std::string& name, const fs::path& real,
                      const std::function<bool()>& readsNew, const std::vector<Reader>& readers = {}) {
    REQUIRE_TOOL("strace");
    for (const Reader& reader : readers) REQUIRE_TOOL(reader.name);
    if (!fs::exists(dir / "new.txt")) testsupport::WriteTextFile(dir / "new.txt", "the new file\n");
    const Bytes original = ReadFileBytes(real);
    // The readers' views and readsNew's verdict by the image's digest, kept
    // only when looking left the image as it was.
    std::map<std::string, std::vector<std::string>> viewsOf;
    std::map<std::string, bool> newOf;
    const auto views = [&] {
        const std::string before = Digest(real);
        if (const auto known = viewsOf.find(before); known != viewsOf.end()) return known->second;
        std::vector<std::string> seen;
        for (const Reader& reader : readers) seen.push_back(ReaderView(dir, reader, name));
        if (Digest(real) == before) viewsOf[before] = seen;
        return seen;
    };
    const auto isNew = [&] {
        const std::string before = Digest(real);
        if (const auto known = newOf.find(before); known != newOf.end()) return known->second;
        const bool found = readsNew();
        if (Digest(real) == before) newOf[before] = found;
        return found;
    };
    const std::vector<std::string> oldViews = views();
    const uint32_t writes = CountSaveWrites(dir, name);
    ASSERT_GT(writes, 0u);
    ASSERT_TRUE(isNew()) << "the unbroken save";
    const std::vector<std::string> newViews = views();
    const std::string invalid = ReaderView(dir, {"none", "false"}, name);
    for (size_t r = 0; r < readers.size(); ++r) {
        ASSERT_NE(oldViews[r], invalid) << readers[r].name << " reads the old image";
        ASSERT_NE(newViews[r], invalid) << readers[r].name << " reads the new image";
        ASSERT_NE(oldViews[r], newViews[r]) << readers[r].name << " tells them apart";
    }
    const fs::path journal = real.string() + kJournalSuffix;
    for (uint32_t kill : TrialPositions(writes)) {
        SCOPED_TRACE(testing::Message() << "killed at write " << kill << " of " << writes);
        testsupport::WriteFileBytes(real, original);
        const std::string killed = InFolder(dir, Strace("signal=KILL:when=" + std::to_string(kill), name + " -a new.txt"));
        EXPECT_TRUE(Contains(killed, "status=137")) << killed;
        const std::vector<std::string> seen = views();
        for (size_t r = 0; r < readers.size(); ++r) {
            const std::string& view = seen[r];
            EXPECT_TRUE(view == invalid || view == oldViews[r] || view == newViews[r])
                << readers[r].name << " reads a tree that is neither the old nor the new one";
        }
        fs::remove_all(dir / "out");
        const auto reopened = RunQcli(dir, name + " -x out '*'", "", kStateHere);
        EXPECT_EQ(reopened.status, 0) << reopened.output;
        EXPECT_FALSE(fs::exists(journal));
        if (ReadFileBytes(real) != original) {
            EXPECT_TRUE(isNew()) << "neither the old image nor the new one";
        }
    }
}

// A UDF-only image of mkudffs with two files in it, and a UDF bridge image
// of genisoimage; each gets a 300 KB file added.
TEST(QcliKilledSaves, OtherReadersSeeTheOldImageTheNewOneOrNoneAtEveryKill) {
    for (const char* tool : {"mkudffs", "genisoimage"}) REQUIRE_TOOL(tool);
    struct Case {
        const char* name;
        const char* image;
        std::string make;
        std::vector<Reader> readers;
    };
    const Case cases[] = {
        {"UDF only", "u.img",
         "head -c 4194304 /dev/zero > u.img && mkudffs --media-type=hd --udfrev=0x0150 --blocksize=2048 u.img "
         ">/dev/null 2>&1 && " + ShellQuote(qclitest::QcliBinary()) + " u.img -a src/keep.txt -a src/noise.bin >/dev/null",
         {SevenZip(), kUdfinfo}},
        // 7z reads both sides of the bridge; its UDF reader fails the whole
        // extraction ("Headers Error") when anything but zeros lies between
        // the end of what it reads and an anchor, as an integrity sequence
        // written behind the replaced volume did.
        {"UDF bridge", "b.iso", "genisoimage -quiet -udf -R -J -o b.iso src",
         {SevenZip("iso"), SevenZip("udf"), kXorriso, kUdfinfo}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::create_directories(dir / "src");
        testsupport::WriteTextFile(dir / "src/keep.txt", "kept\n");
        testsupport::WriteFileBytes(dir / "src/noise.bin", Bytes(20000, 0x3C));
        ASSERT_EQ(InFolder(dir.path(), "QUARNELL_CONFIG_DIR=.config " + c.make + "; echo s=$?"), "s=0\n");
        Bytes added(300000);
        for (size_t i = 0; i < added.size(); ++i) added[i] = static_cast<uint8_t>(i * 31 + i / 4093);
        testsupport::WriteFileBytes(dir / "new.txt", added);
        KillAtEveryWrite(dir.path(), c.image, dir / c.image, [&] {
            fs::remove_all(dir / "check");
            return RunQcli(dir.path(), std::string(c.image) + " -x check new.txt").status == 0 &&
                   ReadFileBytes(dir / "check/new.txt") == added;
        }, c.readers);
    }
}

// Image makers pad their images with zeros (300 KiB), which a save that
// deletes the last file cuts away with it: past the first piece the journal
// saves of that tail (nearly all of the file), what is left is zeros alone,
// saved with no body. Killed at the image's first sync, right after the cut,
// the save comes back as the old image on the next open, byte for byte, and
// says so.
TEST(QcliKilledSaves, AShrinkingSaveKilledAfterItsCutIsUndone) {
    for (const char* tool : {"xorriso", "genisoimage", "strace", "isoinfo"}) REQUIRE_TOOL(tool);
    const std::pair<const char*, const char*> makers[] = {
        {"xorriso", "xorriso -as mkisofs -quiet -R -J -o k.iso src"},
        {"genisoimage", "genisoimage -quiet -R -J -o k.iso src"},
    };
    for (const auto& [maker, make] : makers) {
        SCOPED_TRACE(maker);
        ScratchDir dir;
        fs::create_directories(dir / "src");
        testsupport::WriteTextFile(dir / "src/keep.txt", "kept\n");
        Bytes last(900000);
        for (size_t i = 0; i < last.size(); ++i) last[i] = static_cast<uint8_t>(i * 29 + i / 251);
        testsupport::WriteFileBytes(dir / "src/zz_last.bin", last);
        ASSERT_EQ(InFolder(dir.path(), std::string(make) + " >/dev/null 2>&1; echo s=$?"), "s=0\n");
        const Bytes original = ReadFileBytes(dir / "k.iso");
        const std::string killed = InFolder(
            dir.path(), "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -P k.iso -e trace=fsync "
                        "-e inject=fsync:signal=KILL:when=1 env " + std::string(kStateHere) + " " +
                            ShellQuote(qclitest::QcliBinary()) + " k.iso -d zz_last.bin </dev/null >/dev/null 2>&1;"
                            " echo status=$?");
        EXPECT_TRUE(Contains(killed, "status=137")) << killed;
        ASSERT_LT(fs::file_size(dir / "k.iso"), original.size()) << "killed before the cut";
        const auto r = RunQcli(dir.path(), "k.iso -x out '*'", "", kStateHere);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(Contains(r.output, "its earlier content has been restored")) << r.output;
        EXPECT_EQ(ReadFileBytes(dir / "k.iso"), original);
        EXPECT_EQ(RunCommand("isoinfo -R -f -i " + Q(dir / "k.iso")).output, "/keep.txt\n/zz_last.bin\n");
        EXPECT_EQ(ReadFileBytes(dir / "out/zz_last.bin"), last);
        EXPECT_FALSE(fs::exists(dir / ("k.iso" + std::string(kJournalSuffix))));
    }
}

// Names of the entries of folder.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// The HFS trees are written through work files in the folder the settings
// choose; killed saves leave theirs there, never in the system's one.
TEST(QcliKilledSaves, AppleOnlyHfsReopensOldOrNew) {
    for (const char* tool : {"hformat", "hmount", "hcopy", "hls"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "work");
    {
        setenv("QUARNELL_CONFIG_DIR", (dir / ".config").c_str(), 1);
        Preferences chosen;
        SetDefaultPreferences(chosen);
        std::strncpy(chosen.TempLocation, (dir / "work").c_str(), sizeof chosen.TempLocation - 1);
        ASSERT_EQ(SavePreferences(chosen), 0);
        unsetenv("QUARNELL_CONFIG_DIR");
    }
    const std::string env = "HOME=" + Q(dir.path()) + " ";
    ASSERT_EQ(InFolder(dir.path(), "head -c 2097152 /dev/zero > v.hfs && " + env + "hformat -l Plain v.hfs >/dev/null"
                                   " && echo old > old.txt && " + env + "hmount v.hfs >/dev/null && " + env +
                                   "hcopy old.txt : ; s=$?; " + env + "humount; echo s=$s"),
              "s=0\n");
    // hls lists the volume's files as hfsutils reads them.
    const Reader hls{"hls", "(" + env + "hmount IMG && " + env + "hls >view.txt; s=$?; " + env + "humount; exit $s)"};
    KillAtEveryWrite(dir.path(), "v.hfs", dir / "v.hfs", [&] {
        return InFolder(dir.path(), env + "hmount v.hfs >/dev/null && " + env + "hcopy -r :new.txt - && " + env +
                                        "hls; " + env + "humount") == "the new file\nnew.txt\nold\n";
    }, {hls});
    EXPECT_EQ(Entries(dir / ".tmp"), std::vector<std::string>{});
    EXPECT_FALSE(Entries(dir / "work").empty()) << "the kills left no work files where the settings say";
}

TEST(QcliKilledSaves, UdfOnlyImageReopensOldOrNew) {
    for (const char* tool : {"mkudffs", "udfinfo", "7z"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    ASSERT_EQ(InFolder(dir.path(), "head -c 4194304 /dev/zero > u.img && mkudffs --media-type=hd --udfrev=0x0150 "
                                   "--blocksize=2048 "
                                   "u.img >/dev/null 2>&1; echo s=$?"),
              "s=0\n");
    KillAtEveryWrite(dir.path(), "u.img", dir / "u.img", [&] {
        return InFolder(dir.path(), "udfinfo u.img >/dev/null 2>&1 && 7z e -so u.img new.txt 2>/dev/null") ==
               "the new file\n";
    });
}

TEST(QcliKilledSaves, XboxImageReopensOldOrNew) {
    ScratchDir dir;
    using namespace xboxfixtures;
    testsupport::WriteFileBytes(dir / "x.iso", BuildImage(Folder("", {File("default.xbe", "boot"), File("a.txt", "a")})));
    KillAtEveryWrite(dir.path(), "x.iso", dir / "x.iso", [&] {
        const auto check = CheckImage(ReadFileBytes(dir / "x.iso"), true);
        const auto added = check.files.find("/new.txt");
        return check.faults.empty() && added != check.files.end() && added->second == "the new file\n";
    });
}

TEST(QcliKilledSaves, RawBinImageReopensOldOrNew) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeIso(dir.path(), "src.iso");
    testsupport::WriteFileBytes(dir / "d.bin", cdimages::Frame(ReadFileBytes(dir / "src.iso"), 1));
    KillAtEveryWrite(dir.path(), "d.bin", dir / "d.bin", [&] {
        fs::remove_all(dir / "check");
        return RunQcli(dir.path(), "d.bin -x check new.txt").status == 0 &&
               ReadFileBytes(dir / "check/new.txt") == ReadFileBytes(dir / "new.txt");
    });
}

// xorriso's image with session checksums: every kill leaves the old image or
// the new one, whose rewritten checksums xorriso finds matching.
TEST(QcliKilledSaves, AnImageWithSessionChecksumsReopensOldOrNewWithMatchingChecksums) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeIso(dir.path(), "unused.iso");
    ASSERT_EQ(InFolder(dir.path(), "xorriso -md5 on -outdev s.iso -map src / >/dev/null 2>&1; echo s=$?"), "s=0\n");
    KillAtEveryWrite(dir.path(), "s.iso", dir / "s.iso", [&] {
        return Contains(InFolder(dir.path(), "xorriso -indev s.iso -find / -name new.txt 2>/dev/null"), "'/new.txt'") &&
               Contains(InFolder(dir.path(), "xorriso -md5 on -indev s.iso -check_md5 FAILURE -- 2>&1 && "
                                             "xorriso -md5 on -indev s.iso -check_md5_r FAILURE / -- 2>&1"),
                        "File contents and their MD5 checksums match.");
    }, {kXorriso});
}

TEST(QcliKilledSaves, AnImageSavedThroughALinkReopensOldOrNewThroughEveryName) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    fs::create_directories(dir / "real");
    MakeIso(dir.path(), "real/d.iso");
    fs::create_symlink("real/d.iso", dir / "link.iso");
    KillAtEveryWrite(dir.path(), "link.iso", dir / "real/d.iso", [&] {
        return Contains(InFolder(dir.path(), "xorriso -indev real/d.iso -find / -name new.txt 2>/dev/null"),
                        "'/new.txt'");
    }, {SevenZip(), kXorriso});
    EXPECT_FALSE(fs::exists(dir / ("link.iso" + std::string(kJournalSuffix))));
}

// A save of d.iso killed half way: the journal it leaves, and the image as
// it was before the save.
Bytes KillASaveHalfWay(const fs::path& dir) {
    MakeIso(dir, "d.iso");
    testsupport::WriteTextFile(dir / "new.txt", "the new file\n");
    const Bytes before = ReadFileBytes(dir / "d.iso");
    const uint32_t writes = CountSaveWrites(dir, "d.iso");
    testsupport::WriteFileBytes(dir / "d.iso", before);
    const std::string killed = InFolder(dir, Strace("signal=KILL:when=" + std::to_string(writes / 2), "d.iso -a new.txt"));
    EXPECT_TRUE(Contains(killed, "status=137")) << killed;
    EXPECT_TRUE(fs::exists(dir / ("d.iso" + std::string(kJournalSuffix))));
    EXPECT_NE(ReadFileBytes(dir / "d.iso"), before);
    return before;
}

TEST(QcliJournalOwnership, AJournalIsAppliedOnlyToTheImageItWasWrittenFor) {
    for (const char* tool : {"xorriso", "strace"}) REQUIRE_TOOL(tool);
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir, const Bytes& before)> change;
        bool restored;  // else the journal is set aside and the file left as it is
        // The folder's file system refuses the rename that never replaces
        // (strace answers every renameat2 with EINVAL, as ntfs-3g does).
        bool flagRefused = false;
    };
    const Case cases[] = {
        {"another image copied over it", [](const fs::path& dir, const Bytes&) {
             ASSERT_EQ(InFolder(dir, "cp other.iso d.iso; echo s=$?"), "s=0\n");
         }, false},
        {"another image copied over it, the flag refused", [](const fs::path& dir, const Bytes&) {
             ASSERT_EQ(InFolder(dir, "cp other.iso d.iso; echo s=$?"), "s=0\n");
         }, false, true},
        {"another image renamed over it", [](const fs::path& dir, const Bytes&) {
             fs::copy_file(dir / "other.iso", dir / "renamed.iso");
             fs::rename(dir / "renamed.iso", dir / "d.iso");
         }, false},
        {"the copy from before the save put back", [](const fs::path& dir, const Bytes& before) {
             testsupport::WriteFileBytes(dir / "d.iso", before);
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::create_directories(dir / "osrc");
        testsupport::WriteTextFile(dir / "osrc/other.txt", "another image\n");
        ASSERT_EQ(InFolder(dir.path(), "xorriso -as mkisofs -quiet -R -J -o other.iso osrc; echo s=$?"), "s=0\n");
        const Bytes before = KillASaveHalfWay(dir.path());
        c.change(dir.path(), before);
        const Bytes changed = ReadFileBytes(dir / "d.iso");
        const auto r = c.flagRefused
                           ? RunQcli(dir.path(), "d.iso -x out '*'", "",
                                     std::string(kStateHere) +
                                         " ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=renameat2 "
                                         "-e inject=renameat2:error=EINVAL env")
                           : RunQcli(dir.path(), "d.iso -x out '*'", "", kStateHere);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(fs::exists(dir / ("d.iso" + std::string(kJournalSuffix))));
        if (c.restored) {
            EXPECT_TRUE(Contains(r.output, "its earlier content has been restored")) << r.output;
            EXPECT_EQ(ReadFileBytes(dir / "d.iso"), before);
        } else {
            EXPECT_TRUE(Contains(r.output, "was not applied")) << r.output;
            EXPECT_TRUE(Contains(r.output, "nothing was written to the image, and the journal was set aside as '" +
                                               (dir / "d.iso").string() + kJournalSuffix + ".set-aside'"))
                << r.output;
            EXPECT_TRUE(fs::exists(dir / ("d.iso" + std::string(kJournalSuffix) + ".set-aside")));
            EXPECT_EQ(ReadFileBytes(dir / "d.iso"), changed);
            EXPECT_EQ(ReadFileBytes(dir / "d.iso"), ReadFileBytes(dir / "other.iso"));
        }
    }
}

TEST(QcliJournalOwnership, AnImageMovedAfterAKilledSaveStillFindsItsJournal) {
    for (const char* tool : {"xorriso", "strace"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const Bytes before = KillASaveHalfWay(dir.path());
    fs::create_directories(dir / "elsewhere");
    fs::rename(dir / "d.iso", dir / "elsewhere/e.iso");
    const auto r = RunQcli(dir.path(), "elsewhere/e.iso -x out '*'", "", kStateHere);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "its earlier content has been restored")) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "elsewhere/e.iso"), before);
    EXPECT_EQ(ReadFileBytes(dir / "out/keep.txt"), ReadFileBytes(dir / "src/keep.txt"));
    EXPECT_FALSE(fs::exists(dir / ("d.iso" + std::string(kJournalSuffix))));
    EXPECT_TRUE(fs::is_empty(dir / ".state/quarnell")) << "the index keeps no entry of a finished journal";
}

// Another local user may read the image but not its owner's journal: that
// reader is told so, and finds no image rather than a half-saved one.
TEST(QcliJournalOwnership, AReaderWhoMayNotReadTheJournalIsToldSoAndGetsNoHalfSavedTree) {
    for (const char* tool : {"xorriso", "strace", "setpriv"}) REQUIRE_TOOL(tool);
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run qcli as another user";
    ScratchDir dir;
    KillASaveHalfWay(dir.path());
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir / "d.iso", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
                                       fs::perms::group_read);
    const auto r = testsupport::RunCommand("cd " + Q(dir.path()) + " && HOME=" + Q(dir.path()) +
                                           " setpriv --reuid=" + std::to_string(kNobody) + " --regid=" +
                                           std::to_string(kNobody) + " --clear-groups env QUARNELL_CONFIG_DIR=" +
                                           Q(dir / ".nobody") + " XDG_STATE_HOME=" + Q(dir / ".nobody") + " " +
                                           ShellQuote(qclitest::QcliBinary()) + " d.iso -x " + Q(dir / "nobody-out") +
                                           " '*' </dev/null 2>&1");
    EXPECT_TRUE(Contains(r.output, "(this user may not read the journal)")) << r.output;
    EXPECT_FALSE(Contains(r.output, "it changed while it was read")) << r.output;
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_FALSE(fs::exists(dir / "nobody-out/keep.txt"));
}

// `qcli IMAGE ARGS` run in dir under strace, which stops it only at the
// calls named (looks: newfstatat, openat) and makes them fail as inject says.
std::string TracedLooks(const fs::path& dir, const std::string& strace, const std::string& args,
                        const std::string& image = "d.iso", const std::string& calls = "newfstatat") {
    return InFolder(dir, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq --seccomp-bpf -e trace=" + calls + " " + strace +
                             " env QUARNELL_CONFIG_DIR=.config " + kStateHere + " " +
                             ShellQuote(qclitest::QcliBinary()) + " " + image + " " + args +
                             " </dev/null; echo status=$?");
}

// A look of a traced run: the call, and a part of its line that tells it.
struct LookAt {
    const char* call;
    std::string names;
};

// Which of its thread's calls (strace counts each thread apart) the nth
// look in `qcli IMAGE ARGS` run in dir is; 0 when there are fewer.
int LookWhen(const fs::path& dir, const std::string& image, const std::string& args, const LookAt& look, int nth) {
    (void)TracedLooks(dir, "-o looks.txt", args, image, look.call);
    std::map<std::string, int> seen;
    std::istringstream lines(testsupport::ReadTextFile(dir / "looks.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (!Contains(line, look.call + std::string("("))) continue;  // the end of a call already counted
        const int when = ++seen[line.substr(0, line.find(' '))];
        if (Contains(line, look.names) && --nth == 0) return when;
    }
    return 0;
}

// A look at the journal's path, or at the user's index of journals for the
// image that was moved since, that the system answers with an error (at the
// open, at the replay of a save cut off, at the save before it makes its
// journal) is no "nothing there": the run stops with the journal's path and
// the system's reason, opens and saves nothing, and leaves the image and a
// journal waiting in it as they were, for an open that can look.
TEST(QcliJournalLook, AFailedLookAtTheJournalPathStopsTheRunWithItsReasonAndChangesNothing) {
    for (const char* tool : {"xorriso", "strace", "cmp"}) REQUIRE_TOOL(tool);
    const LookAt beside{"newfstatat", "d.iso" + std::string(kJournalSuffix) + "\""};
    const LookAt indexEntry{"openat", "\"journal-"};
    const LookAt indexFolder{"openat", "\"quarnell\""};
    struct Case {
        const char* name;
        bool cutOff;  // a save of the image was killed half way
        const char* image;  // where the image is when it is opened
        const char* args;
        LookAt look;
        int nth;  // which such look fails
        const char* error;
        const char* reason;
    };
    const Case cases[] = {
        {"the open's look, to read", false, "d.iso", "-x out '*'", beside, 1, "EIO", "(Input/output error)"},
        {"the open's look, to edit", false, "d.iso", "-a new.txt", beside, 1, "EACCES", "(Permission denied)"},
        {"the save's look before it makes its journal", false, "d.iso", "-a new.txt", beside, 2, "EIO",
         "(Input/output error)"},
        {"the open's look, a save cut off", true, "d.iso", "-x out '*'", beside, 1, "EIO", "(Input/output error)"},
        {"the replay's own look, a save cut off", true, "d.iso", "-x out '*'", beside, 2, "EIO",
         "(Input/output error)"},
        {"the index's entry, a save cut off and the image moved", true, "moved/d.iso", "-x out '*'", indexEntry, 1,
         "EIO", "(Input/output error)"},
        {"the index's folder, a save cut off and the image moved", true, "moved/d.iso", "-a new.txt", indexFolder, 1,
         "EIO", "(Input/output error)"},
    };
    const auto prepare = [](const fs::path& dir, const Case& c) {
        Bytes before;
        if (c.cutOff) {
            before = KillASaveHalfWay(dir);
        } else {
            MakeIso(dir, "d.iso");
            testsupport::WriteTextFile(dir / "new.txt", "the new file\n");
            before = ReadFileBytes(dir / "d.iso");
        }
        // Moved on the same file system: only the index leads to its journal.
        if (fs::path(c.image) != "d.iso") {
            fs::create_directories((dir / c.image).parent_path());
            fs::rename(dir / "d.iso", dir / c.image);
        }
        return before;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Looked for in a run like the one to fail, which the trace itself changes.
        ScratchDir traced;
        prepare(traced.path(), c);
        const int when = LookWhen(traced.path(), c.image, c.args, c.look, c.nth);
        ASSERT_GT(when, 0);
        ScratchDir dir;
        const Bytes before = prepare(dir.path(), c);
        ASSERT_EQ(InFolder(dir.path(), "cp " + std::string(c.image) + " kept.iso; echo s=$?"), "s=0\n");
        const std::string out = TracedLooks(
            dir.path(),
            "-o /dev/null -e inject=" + std::string(c.look.call) + ":error=" + c.error + ":when=" + std::to_string(when),
            c.args, c.image, c.look.call);
        // The path told is the journal's beside the image as it was opened;
        // a save cut off left its journal beside the name it had then.
        const std::string shown = (dir / c.image).string() + kJournalSuffix;
        const std::string waiting = (dir / "d.iso").string() + kJournalSuffix;
        EXPECT_TRUE(Contains(out, "status=1\n")) << out;
        EXPECT_TRUE(Contains(out, shown)) << out;
        EXPECT_TRUE(Contains(out, c.reason)) << out;
        EXPECT_FALSE(Contains(out, "Can't find the file")) << out;
        EXPECT_FALSE(Contains(out, "Saving '" + std::string(c.image) + "': ok") || Contains(out, "extracting")) << out;
        EXPECT_EQ(InFolder(dir.path(), "cmp " + std::string(c.image) + " kept.iso; echo s=$?"), "s=0\n");
        EXPECT_FALSE(fs::exists(dir / "out")) << "nothing was read out of an image that may be half saved";
        EXPECT_EQ(fs::exists(waiting), c.cutOff);
        if (!c.cutOff) continue;
        // The journal was left whole for an open that can look.
        const auto r = RunQcli(dir.path(), std::string(c.image) + " -x out '*'", "", kStateHere);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(Contains(r.output, "its earlier content has been restored")) << r.output;
        EXPECT_EQ(ReadFileBytes(dir / c.image), before);
    }
}

// The looks at the open image a save in place makes before it writes (is it
// still the file the open read, its end, its length and the room beside it,
// the bytes its tree was read from), each made to fail with an I/O error in
// turn: the run says the system's reason, never that another program changed
// the image, that it is damaged or that there is no room; the image stays
// byte for byte as it was (cmp) and no journal is left.
TEST(QcliJournalLook, AFailedLookAtTheOpenImageBeforeASaveSaysWhyAndChangesNothing) {
    for (const char* tool : {"xorriso", "strace", "cmp"}) REQUIRE_TOOL(tool);
    const std::string kCalls = "newfstatat,fstatfs,lseek,read,openat";
    const auto prepare = [](const fs::path& dir) {
        MakeIso(dir, "d.iso");
        testsupport::WriteTextFile(dir / "new.txt", "the new file\n");
        ASSERT_EQ(InFolder(dir, "cp d.iso kept.iso; echo s=$?"), "s=0\n");
    };
    // The save's checks lie between its look at the journal's path (the
    // second; the open made the first) and the journal's making.
    ScratchDir traced;
    prepare(traced.path());
    (void)TracedLooks(traced.path(), "-y -o looks.txt", "-a new.txt", "d.iso", kCalls);
    struct Look {
        std::string call, line;
        int when;
    };
    std::vector<Look> looks;
    qclitest::TracedCallCounter counter;
    int journalLooks = 0;
    bool lastRead = false;
    std::istringstream lines(testsupport::ReadTextFile(traced / "looks.txt"));
    const std::string journal = "d.iso" + std::string(kJournalSuffix) + "\"";
    for (std::string line; std::getline(lines, line);) {
        std::string call;
        int when = 0;
        if (!counter.Count(line, call, when)) continue;
        if (Contains(line, journal)) {
            if (call == "openat") break;
            ++journalLooks;
            continue;
        }
        const bool onImage = Contains(line, "/d.iso>") || Contains(line, "/d.iso\"") || Contains(line, "\"d.iso\"");
        if (journalLooks < 2 || !onImage) continue;
        // The reads of the tree's bytes: the first stands for them all.
        const bool read = call == "read" || call == "lseek";
        if (read && lastRead) continue;
        lastRead = read;
        if (call != "openat") looks.push_back({call, line, when});
    }
    EXPECT_GE(looks.size(), 6u);
    for (const Look& look : looks) {
        SCOPED_TRACE(look.line);
        ScratchDir dir;
        prepare(dir.path());
        const std::string out = TracedLooks(
            dir.path(), "-o /dev/null -e inject=" + look.call + ":error=EIO:when=" + std::to_string(look.when),
            "-a new.txt", "d.iso", kCalls);
        EXPECT_TRUE(Contains(out, "status=1\n")) << out;
        EXPECT_TRUE(Contains(out, "(Input/output error)")) << out;
        for (const char* answer : {"changed since it was opened", "damaged", "No enough", "Saving 'd.iso': ok"})
            EXPECT_FALSE(Contains(out, answer)) << out;
        EXPECT_EQ(InFolder(dir.path(), "cmp d.iso kept.iso; echo s=$?"), "s=0\n");
        EXPECT_FALSE(fs::exists(dir / ("d.iso" + std::string(kJournalSuffix))));
    }
}

// Another user swaps the folder the image lies in (B's own, in a shared sticky
// folder) for a link to a private folder of root's while root's save checks
// what it will copy (stopped there by strace). The undo journal goes into
// the folder the open found the image in, never through the link: root's
// folder gets nothing, not even for a moment (its change time stays), and
// the save either adds the file there, as isoinfo reads it, or refuses with
// its reason and leaves the image as it was.
TEST(QcliJournalTrust, TheJournalIsMadeInTheFolderTheOpenFoundWhateverIsSwappedInSince) {
    for (const char* tool : {"xorriso", "strace", "setpriv", "isoinfo"}) REQUIRE_TOOL(tool);
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the private folder is root's, the swapped folder another user's";
    ScratchDir dir;
    const fs::path here = fs::canonical(dir.path());
    ASSERT_EQ(::chmod(here.c_str(), 0755), 0);
    fs::create_directories(here / "priv");
    ASSERT_EQ(::chmod((here / "priv").c_str(), 0700), 0);
    fs::create_directories(here / "shared");
    ASSERT_EQ(::chmod((here / "shared").c_str(), 01777), 0);
    const std::string asOther = "setpriv --reuid=" + std::to_string(kNobody) + " --regid=" + std::to_string(kNobody) +
                                " --clear-groups ";
    ASSERT_EQ(RunCommand(asOther + "mkdir " + Q(here / "shared/dd")).status, 0);
    MakeIso(here, "shared/dd/att.iso");
    ASSERT_EQ(::chown((here / "shared/dd/att.iso").c_str(), kNobody, kNobody), 0);
    testsupport::WriteTextFile(here / "new.txt", "the new file\n");
    const Bytes before = ReadFileBytes(here / "shared/dd/att.iso");
    struct stat privBefore{};
    ASSERT_EQ(::stat((here / "priv").c_str(), &privBefore), 0);

    // The first open of the added file is the save's check of it, after the
    // image was opened and found unchanged.
    const std::string script =
        "( ASAN_OPTIONS=detect_leaks=0 timeout -s KILL 120 strace -f -qq -o trace.txt -e trace=openat -P " + Q(here / "new.txt") +
        " -e inject=openat:signal=STOP:when=1 env " + kStateHere + " " + ShellQuote(qclitest::QcliBinary()) +
        " shared/dd/att.iso -a " + Q(here / "new.txt") +
        " >out.txt 2>&1 </dev/null; echo status=$? >>out.txt ) &\n"
        "for i in $(seq 400); do grep -q 'stopped by SIGSTOP' trace.txt 2>/dev/null && break; sleep 0.05; done\n"
        "pid=$(awk '/stopped by SIGSTOP/ {print $1; exit}' trace.txt)\n" +
        asOther + "sh -c 'mv shared/dd shared/dd.old && ln -s " + Q(here / "priv") + " shared/dd'\n"
        "[ -n \"$pid\" ] && kill -CONT \"$pid\"\nwait\ncat out.txt";
    const std::string out = InFolder(here, "sh -c " + ShellQuote(script));
    ASSERT_TRUE(fs::is_symlink(here / "shared/dd")) << out;
    EXPECT_EQ(Entries(here / "priv"), std::vector<std::string>{});
    struct stat privAfter{};
    ASSERT_EQ(::stat((here / "priv").c_str(), &privAfter), 0);
    EXPECT_EQ(privAfter.st_mtim.tv_sec, privBefore.st_mtim.tv_sec);
    EXPECT_EQ(privAfter.st_mtim.tv_nsec, privBefore.st_mtim.tv_nsec);
    EXPECT_EQ(Entries(here / "shared/dd.old"), std::vector<std::string>{"att.iso"});
    const std::string listed = RunCommand("isoinfo -R -f -i " + Q(here / "shared/dd.old/att.iso")).output;
    if (Contains(out, "status=0")) {
        EXPECT_TRUE(Contains(listed, "/new.txt\n")) << out;
    } else {
        EXPECT_TRUE(Contains(out, "status=1")) << out;
        EXPECT_TRUE(Contains(out, "error - '")) << out;
        EXPECT_EQ(ReadFileBytes(here / "shared/dd.old/att.iso"), before);
    }
}

TEST(QcliInPlaceRefusals, TrackSheetImagesAreRefusedBeforeAnyJournal) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeIso(dir.path(), "src.iso");
    const Bytes iso = ReadFileBytes(dir / "src.iso");
    const auto sectors = static_cast<uint32_t>(iso.size() / 2048);
    testsupport::WriteFileBytes(dir / "d.bin", cdimages::Frame(iso, 1));
    testsupport::WriteTextFile(dir / "d.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    Bytes nrg(150 * 2048, 0);
    nrg.insert(nrg.end(), iso.begin(), iso.end());
    const auto chunks = cdimages::NrgChunks({{1, true, 1, 0, sectors, 150}}, {2048}, {150 * 2048}, {0x00}, nrg.size());
    nrg.insert(nrg.end(), chunks.begin(), chunks.end());
    testsupport::WriteFileBytes(dir / "d.nrg", nrg);
    testsupport::WriteTextFile(dir / "new.txt", "new\n");
    const Bytes bin = ReadFileBytes(dir / "d.bin");
    for (const char* image : {"d.cue", "d.nrg"}) {
        SCOPED_TRACE(image);
        auto r = RunQcli(dir.path(), std::string(image) + " -a new.txt");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Contains(r.output, "are not saved in place")) << r.output;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_FALSE(Contains(entry.path().string(), kJournalSuffix)) << entry.path();
        r = RunQcli(dir.path(), std::string(image) + " -x out keep.txt");
        EXPECT_EQ(r.status, 0) << r.output;
    }
    EXPECT_EQ(ReadFileBytes(dir / "d.bin"), bin);
    EXPECT_EQ(ReadFileBytes(dir / "d.nrg"), nrg);
}

TEST(QcliInPlaceRefusals, AnImageHeldForAVirtualDriveIsNotSavedInPlace) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeIso(dir.path(), "d.iso");
    testsupport::WriteTextFile(dir / "new.txt", "new\n");
    const Bytes original = ReadFileBytes(dir / "d.iso");
    {
        // The lock the drive service takes on what it serves.
        platform::FileLock drive;
        ASSERT_EQ(drive.Attach((dir / "d.iso").string()), platform::FileLock::Result::kHeld);
        const auto r = RunQcli(dir.path(), "d.iso -a new.txt");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Contains(r.output, "attached to a virtual drive")) << r.output;
        EXPECT_EQ(ReadFileBytes(dir / "d.iso"), original);
        EXPECT_EQ(RunQcli(dir.path(), "d.iso -x out keep.txt").status, 0);
    }
    EXPECT_EQ(RunQcli(dir.path(), "d.iso -a new.txt").status, 0);
}

TEST(QcliInPlaceRefusals, AHardLinkedImageIsNotSavedInPlace) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeIso(dir.path(), "d.iso");
    testsupport::WriteTextFile(dir / "new.txt", "new\n");
    fs::create_hard_link(dir / "d.iso", dir / "other.iso");
    const Bytes original = ReadFileBytes(dir / "d.iso");
    const auto r = RunQcli(dir.path(), "d.iso -a new.txt");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "more than one name")) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "d.iso"), original);
    fs::remove(dir / "other.iso");
    EXPECT_EQ(RunQcli(dir.path(), "d.iso -a new.txt").status, 0);
}

TEST(QcliFailedWrites, AFailedWriteAnywhereInAnXboxSaveFailsItAndLeavesTheOldImage) {
    REQUIRE_TOOL("strace");
    ScratchDir dir;
    using namespace xboxfixtures;
    testsupport::WriteFileBytes(dir / "x.iso", BuildImage(Folder("", {File("default.xbe", "boot"), File("a.txt", "a")})));
    testsupport::WriteTextFile(dir / "new.txt", "the new file\n");
    const Bytes original = ReadFileBytes(dir / "x.iso");
    const uint32_t writes = CountSaveWrites(dir.path(), "x.iso");
    ASSERT_GT(writes, 0u);
    // Most of its writes are fill sectors, each alone: a spread of them stands
    // for the rest.
    for (uint32_t failing : TrialPositions(writes, 2 * kMaxTrials)) {
        SCOPED_TRACE(testing::Message() << "write " << failing << " of " << writes << " fails");
        testsupport::WriteFileBytes(dir / "x.iso", original);
        const auto r = InFolder(dir.path(), Strace("error=EIO:when=" + std::to_string(failing), "x.iso -a new.txt"));
        EXPECT_TRUE(Contains(r, "status=1")) << r;
        EXPECT_EQ(ReadFileBytes(dir / "x.iso"), original);
        EXPECT_FALSE(fs::exists(dir / ("x.iso" + std::string(kJournalSuffix))));
    }
}

}  // namespace
