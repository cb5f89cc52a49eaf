// What `qcli -x` leaves in its folder when it is stopped half way or a copy
// fails: whole files under their own names, each equal by cmp to the file
// genisoimage was given, and a file it was told to overwrite kept as it was
// until the new copy is whole.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "tests/qcli/qcli_run.h"
#include "tests/support/traced_child.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

constexpr uintmax_t kMiB = uintmax_t{1} << 20;

// src/ holds a.txt, big.bin (40 MiB) and z.txt, extracted in that order;
// src.iso is genisoimage's image of it, with big.bin's data last, and
// cut.iso the same image without its last 20 MiB (big.bin cannot be read
// whole from it). With `more`, src/ also holds more.bin (64 MiB), extracted
// between big.bin and z.txt.
void MakeImages(const fs::path& dir, bool more = false) {
    const auto made = RunCommand(
        "cd " + ShellQuote(dir.string()) +
        " && mkdir -p src && echo first > src/a.txt && head -c 41943040 /dev/urandom > src/big.bin && " +
        (more ? "head -c 67108864 /dev/urandom > src/more.bin && " : "") +
        "echo last > src/z.txt && echo 'src/big.bin -10' > sort.txt && "
        "genisoimage -quiet -R -J -sort sort.txt -o src.iso src && "
        "head -c $(( $(stat -c %s src.iso) - 20971520 )) src.iso > cut.iso 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    return RunCommand("cmp -s " + ShellQuote(a.string()) + " " + ShellQuote(b.string())).status == 0;
}

// The folder holds exactly the names of `expected`, each a file equal by cmp
// to the file it maps to: no short copy and no temporary file stays.
void ExpectExactly(const fs::path& out, const std::map<std::string, fs::path>& expected) {
    std::map<std::string, fs::path> left;
    for (const auto& entry : fs::directory_iterator(out)) left[entry.path().filename()] = entry.path();
    std::string names;
    for (const auto& [name, path] : left) names += " " + name;
    ASSERT_EQ(left.size(), expected.size()) << names;
    for (const auto& [name, bytes] : expected) {
        ASSERT_TRUE(left.count(name)) << name << " missing:" << names;
        EXPECT_TRUE(SameBytes(left[name], bytes)) << name << " differs from " << bytes;
    }
}

// A stop signal at any point of a large file's copy ends the run as the
// signal ends it: the files extracted before it are whole under their names,
// the one being copied is nowhere (or the user's own file stays, when it was
// to be overwritten), and no temporary file stays.
// The signal goes once big.bin's copy has reached its point, which it keeps
// until the run ends; more.bin comes after big.bin, so the run cannot end
// for seconds after that (every write is slowed), however late a busy
// machine lets the test look.
TEST(QcliExtractOutput, AStopSignalLeavesOnlyWholeFiles) {
    for (const char* tool : {"genisoimage", "strace", "cmp", "timeout"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    MakeImages(dir.path(), true);
    testsupport::WriteTextFile(dir / "users.bin", "the user's own big.bin\n");
    struct Case {
        int signo;
        uintmax_t at;  // bytes of big.bin written when the signal comes
        bool overUsersFile;
    };
    const Case cases[] = {
        {SIGINT, 1 * kMiB, false},
        {SIGTERM, 20 * kMiB, false},
        {SIGINT, 39 * kMiB, false},
        {SIGTERM, 1 * kMiB, true},
        {SIGINT, 39 * kMiB, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signo)) + " at " + std::to_string(c.at / kMiB) + " MiB" +
                     (c.overUsersFile ? ", over the user's file" : ""));
        const fs::path out = dir / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        std::map<std::string, fs::path> expected = {{"a.txt", dir / "src/a.txt"}};
        if (c.overUsersFile) {
            fs::copy_file(dir / "users.bin", out / "big.bin");
            expected["big.bin"] = dir / "users.bin";
        }
        std::vector<std::string> args = {"src.iso", "-x", "out"};
        if (c.overUsersFile) args.insert(args.begin() + 1, "-py");
        args.insert(args.begin(), qclitest::QcliBinary());
        EXPECT_EQ(testsupport::RunSlowedAndStop(dir.path(), args,
                                                {"QUARNELL_CONFIG_DIR=" + (dir / ".config").string(),
                                                 "ASAN_OPTIONS=detect_leaks=0"},
                                                c.signo, [&] { return testsupport::LargestEntrySize(out) >= c.at; }),
                  c.signo);
        // On a busy machine the last megabytes may be written and renamed
        // before the signal lands: then big.bin is whole, and so is each
        // file after it that is there, in their order.
        if (SameBytes(out / "big.bin", dir / "src/big.bin")) {
            expected["big.bin"] = dir / "src/big.bin";
            for (const char* later : {"more.bin", "z.txt"}) {
                if (!fs::exists(out / later)) break;
                expected[later] = dir / "src" / later;
            }
        }
        ExpectExactly(out, expected);
    }
}

// The size of the largest temporary file (".NAME.PID-RANDOM.part") in a
// folder, 0 while it has none.
uintmax_t LargestPartSize(const fs::path& folder) {
    std::error_code error;
    uintmax_t largest = 0;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename();
        if (name.front() != '.' || !name.ends_with(".part")) continue;
        const uintmax_t size = fs::file_size(entry.path(), error);
        if (!error) largest = std::max(largest, size);
    }
    return largest;
}

// A run killed where no handler sees it (SIGKILL, SIGQUIT) as it writes over
// the user's file leaves its temporary file; the next run into that folder
// removes it and leaves only whole files.
TEST(QcliExtractOutput, AKilledRunsTemporaryFileGoesWithTheNextRun) {
    for (const char* tool : {"genisoimage", "strace", "cmp", "timeout"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    MakeImages(dir.path());
    testsupport::WriteTextFile(dir / "users.bin", "the user's own big.bin\n");
    for (const int signo : {SIGKILL, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signo));
        const fs::path out = dir / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        fs::copy_file(dir / "users.bin", out / "big.bin");
        const std::vector<std::string> args = {qclitest::QcliBinary(), "src.iso", "-py", "-x", "out"};
        EXPECT_EQ(testsupport::RunSlowedAndStop(dir.path(), args,
                                                {"QUARNELL_CONFIG_DIR=" + (dir / ".config").string(),
                                                 "ASAN_OPTIONS=detect_leaks=0"},
                                                signo, [&] { return LargestPartSize(out) >= kMiB; }),
                  signo);
        ASSERT_GE(LargestPartSize(out), kMiB);
        const auto r = RunQcli(dir.path(), "src.iso -py -x out");
        EXPECT_EQ(r.status, 0) << r.output;
        ExpectExactly(out, {{"a.txt", dir / "src/a.txt"}, {"big.bin", dir / "src/big.bin"}, {"z.txt", dir / "src/z.txt"}});
    }
}

// Where a file cannot be named by one link (no /proc to name an unnamed
// file by, or a name that something took meanwhile), what was written takes
// the careful way under a temporary name: every file whole, the overwritten
// one replaced, nothing else left.
TEST(QcliExtractOutput, AFileTheLinkCannotNameIsStillWrittenWhole) {
    for (const char* tool : {"genisoimage", "strace", "cmp"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    MakeImages(dir.path());
    testsupport::WriteTextFile(dir / "users.bin", "the user's own a.txt\n");
    struct Case {
        const char* fault;  // strace's inject for the first link: a.txt's, or its temporary name's
        const char* args;
        bool overUsersFile;
    };
    const Case cases[] = {
        {"linkat:error=ENOENT:when=1", "src.iso -x out", false},
        {"linkat:error=EPERM:when=1", "src.iso -py -x out", true},
        {"linkat:error=EEXIST:when=1", "src.iso -py -x out", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.args);
        const fs::path out = dir / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        if (c.overUsersFile) fs::copy_file(dir / "users.bin", out / "a.txt");
        const auto r = RunQcli(dir.path(), c.args, "",
                               "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=linkat -e inject=" +
                                   std::string(c.fault) + " env");
        EXPECT_EQ(r.status, 0) << r.output;
        ExpectExactly(out, {{"a.txt", dir / "src/a.txt"}, {"big.bin", dir / "src/big.bin"}, {"z.txt", dir / "src/z.txt"}});
    }
}

// An exFAT folder served through FUSE takes no unnamed files: every file is
// written under a temporary name there and renamed, new or over the user's
// file, and nothing else stays.
TEST(QcliExtractOutput, AFolderWithoutUnnamedFilesGetsWholeFiles) {
    for (const char* tool : {"genisoimage", "mkfs.exfat", "mount.exfat-fuse", "losetup", "cmp"}) REQUIRE_TOOL(tool);
    if (geteuid() != 0) GTEST_SKIP() << "loop devices and /dev/fuse need root";
    ScratchDir dir;
    MakeImages(dir.path());
    testsupport::WriteTextFile(dir / "users.bin", "the user's own big.bin\n");
    const fs::path image = dir / "exfat.img", mount = dir / "exfat";
    fs::create_directories(mount);
    const auto made = RunCommand("truncate -s 128M " + ShellQuote(image.string()) + " && mkfs.exfat " +
                                 ShellQuote(image.string()) + " >/dev/null && losetup -f --show " +
                                 ShellQuote(image.string()));
    ASSERT_EQ(made.status, 0) << made.output;
    struct Detach {
        std::string device;
        fs::path mount;
        ~Detach() {
            RunCommand("fusermount -u " + ShellQuote(mount.string()) + "; losetup -d " + ShellQuote(device));
        }
    } detach{made.output.substr(0, made.output.find('\n')), mount};
    const auto mounted = RunCommand("mount.exfat-fuse " + ShellQuote(detach.device) + " " + ShellQuote(mount.string()));
    ASSERT_EQ(mounted.status, 0) << mounted.output;
    const fs::path out = mount / "out";
    const std::map<std::string, fs::path> whole = {
        {"a.txt", dir / "src/a.txt"}, {"big.bin", dir / "src/big.bin"}, {"z.txt", dir / "src/z.txt"}};
    auto r = RunQcli(dir.path(), "src.iso -x exfat/out");
    EXPECT_EQ(r.status, 0) << r.output;
    ExpectExactly(out, whole);
    fs::remove(out / "big.bin");
    fs::copy_file(dir / "users.bin", out / "big.bin");
    r = RunQcli(dir.path(), "src.iso -py -x exfat/out");
    EXPECT_EQ(r.status, 0) << r.output;
    ExpectExactly(out, whole);
}

// An overwrite whose new copy fails (the image is cut inside big.bin) keeps
// the user's file as it was and says which file was not extracted; one whose
// copy succeeds replaces it with the image's file.
TEST(QcliExtractOutput, AnOverwriteReplacesTheOldFileOnlyWithAWholeCopy) {
    for (const char* tool : {"genisoimage", "cmp"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    MakeImages(dir.path());
    testsupport::WriteTextFile(dir / "users.bin", "the user's own big.bin\n");
    struct Case {
        const char* args;
        bool usersFile;
        int status;
        const char* said;
        const char* bigIs;  // what out/big.bin holds after; "" for nothing
    };
    const Case cases[] = {
        {"cut.iso -py -x out", true, 1, "'\\big.bin' could not be extracted", "users.bin"},
        {"cut.iso -py -x out", false, 1, "'\\big.bin' could not be extracted", ""},
        {"src.iso -py -x out", true, 0, "", "src/big.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args) + (c.usersFile ? " over the user's file" : ""));
        const fs::path out = dir / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        if (c.usersFile) fs::copy_file(dir / "users.bin", out / "big.bin");
        const auto r = RunQcli(dir.path(), c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        std::map<std::string, fs::path> expected = {{"a.txt", dir / "src/a.txt"}, {"z.txt", dir / "src/z.txt"}};
        if (*c.bigIs) expected["big.bin"] = dir / c.bigIs;
        ExpectExactly(out, expected);
    }
}

}  // namespace
