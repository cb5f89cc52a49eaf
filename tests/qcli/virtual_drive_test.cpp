// qcli -mnt, -umnt, -sdrv and -vlist end to end: each test has its own
// runtime folder, so qcli starts a private drive service there, and the
// folder's guard stops it again. Mounting needs root (loop devices and
// /dev/fuse are root's); those tests are skipped with the reason otherwise.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "common/byte_order.h"
#include "containers/corvin_file.h"
#include "containers/uif_writer.h"
#include "optical/qvd_protocol.h"
#include "optical/qvd_socket.h"
#include "optical/virtual_drive.h"
#include "tests/qcli/qcli_run.h"
#include "tests/support/cd_images.h"
#include "tests/support/qvd_runtime.h"

namespace {

using qclitest::RunQcli;
using qclitest::Contains;
using testsupport::RunCommand;
using testsupport::ShellQuote;

constexpr uid_t kNobody = 65534;

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Loop devices and FUSE mounts whose backing lies under a folder.
std::string LeftOver(const std::string& folder) {
    // grep exits with 1 when nothing matches, which is the wanted outcome here, so || true keeps
    // that from looking like a failed command. -F takes the folder name literally, so a dot in it
    // matches only a dot.
    const auto loops = RunCommand("losetup -l -n -O BACK-FILE | grep -F " + ShellQuote(folder) + " || true");
    const auto mounts = RunCommand("grep -F " + ShellQuote(folder) + " /proc/self/mounts || true");
    return loops.output + mounts.output;
}

// The drive line of -vlist for a 1-based position: path, letter and device.
struct Listed {
    // The letter keeps its colon, as in "D:", and device is empty when the line names no loop
    // device.
    std::string path, letter, device;
};

bool FindListed(const std::string& output, int position, Listed& found) {
    // "[1] /t/x.iso (D: /dev/loop3)" gives "/t/x.iso", "D:" and "/dev/loop3". An empty drive
    // matches as well, with "No Media" and its padding as the path and no device. The dot never
    // matches a line break, so a match stays on one line.
    const std::regex line("\\[" + std::to_string(position) + "\\] (.*) \\(([A-Z?]:)(?: (/dev/loop[0-9]+))?\\)\n");
    std::smatch m;
    if (!std::regex_search(output, m, line)) return false;
    // The match only points into output, so the pieces are copied into strings of their own;
    // callers may therefore pass the output of a temporary run. Without a match, found keeps its
    // old values.
    found = {m[1], m[2], m[3]};
    return true;
}

class VirtualDriveCommands : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: runtime_ goes first, then dir_, which holds the
    // images a drive may still be serving. Keep this order.
    testsupport::ScratchDir dir_;
    testsupport::QvdRuntime runtime_;
};

TEST_F(VirtualDriveCommands, ArgumentErrorsStopTheOptions) {
    // 12x and 3a begin with digits, so a parser that stops at the first other character would
    // accept them. "-mnt j:" has a well-formed letter but lacks its image.
    struct Case {
        const char* args;
        const char* printed;
    } cases[] = {
        {"NULL -mnt x a.iso -vlist", "Error: invalid id. It must be a number or drive letter\n"},
        {"NULL -umnt 12x -vlist", "Error: invalid id. It must be a number or drive letter\n"},
        {"NULL -mnt j:", "Error: Uncompleted command -mnt\n"},
        {"NULL -sdrv 3a -vlist", "Error: invalid number\n"},
        {"NULL -sdrv", "Error: Uncompleted command -sdrv\n"},
    };
    for (const Case& c : cases) {
        const auto run = RunQcli(dir_.path(), c.args);
        EXPECT_EQ(run.status, 1) << c.args;
        EXPECT_TRUE(Contains(run.output, c.printed)) << c.args << "\n" << run.output;
        // The option loop stopped: -vlist never ran, no service was started.
        EXPECT_FALSE(Contains(run.output, "virutal")) << c.args;
        // A pid of 0 means that no service runs in this test's runtime folder.
        EXPECT_EQ(runtime_.ServicePid(), 0) << c.args;
    }
}

TEST_F(VirtualDriveCommands, WithoutTheServiceEachCommandSaysWhy) {
    const auto run = RunQcli(dir_.path(), "NULL -mnt 1 a.iso -vlist", "", "QUARNELL_QVDD=/nonexistent/qvdd");
    EXPECT_EQ(run.status, 1);
    // One message comes from -mnt and one from -vlist: unlike a malformed argument, a missing
    // service does not end the option loop.
    EXPECT_EQ(CountOf(run.output, "You haven't installed CorvinDisc Virtual CD/DVD Manager yet, the drive service "
                                  "/nonexistent/qvdd is missing \n."),
              2)
        << run.output;
    EXPECT_FALSE(Contains(run.output, "Unknown command"));

    // A runtime folder that others can enter is not trusted with the socket.
    chmod(runtime_.path().c_str(), 0711);
    // Mode 0711 gives others just the search bit, yet that is enough to reach a socket whose name
    // they know.
    const auto open = RunQcli(dir_.path(), "NULL -vlist");
    EXPECT_EQ(open.status, 1);
    EXPECT_TRUE(Contains(open.output, runtime_.path() + " is open to other users")) << open.output;
    EXPECT_EQ(runtime_.ServicePid(), 0);
}

TEST_F(VirtualDriveCommands, MountsIsoAndBinCueOnReadOnlyLoopDevices) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root: loop devices and /dev/fuse are root's";
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("bchunk");
    REQUIRE_TOOL("losetup");
    REQUIRE_TOOL("blockdev");
    std::filesystem::create_directories(dir_ / "src");
    std::vector<uint8_t> noise(150000);
    // i * 7 alone repeats every 256 bytes and would make all 2048-byte sectors alike. Adding i /
    // 251 makes neighbouring sectors differ, so cmp notices one served twice or out of order.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 7 + i / 251);
    testsupport::WriteFileBytes(dir_ / "src/noise.bin", noise);
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir_.path().string()) + " && xorriso -as mkisofs -quiet -o x.iso src 2>/dev/null").status, 0);

    // A BIN/CUE of the ISO as a Mode 1 track and an audio track after it.
    const auto iso = testsupport::ReadFileBytes(dir_ / "x.iso");
    const uint32_t dataSectors = static_cast<uint32_t>(iso.size() / 2048);
    // Each 2048-byte block becomes a 2352-byte raw sector, so the drive has to strip the framing
    // again to serve the ISO's bytes.
    auto bin = cdimages::Frame(iso, 1);
    for (uint32_t i = 0; i < 100 * 2352; ++i) bin.push_back(static_cast<uint8_t>(i % 253));
    testsupport::WriteFileBytes(dir_ / "d.bin", bin);
    uint32_t m, s, f;
    // A CUE index counts from the start of the file, so no 150 frames are added: 400 data sectors
    // would put the audio track at 00:05:25.
    cdimages::Msf(dataSectors, m, s, f);
    char cue[256];
    std::snprintf(cue, sizeof(cue),
                  "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                  "  TRACK 02 AUDIO\n    INDEX 01 %02u:%02u:%02u\n",
                  m, s, f);
    testsupport::WriteTextFile(dir_ / "d.cue", cue);
    // bchunk writes the data track as out01.iso, an outside tool's reading to compare the second
    // drive with.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir_.path().string()) + " && bchunk d.bin d.cue out >/dev/null").status, 0);
    testsupport::WriteTextFile(dir_ / "junk.iso", "no image");

    const auto created = RunQcli(dir_.path(), "NULL -sdrv 2");
    EXPECT_EQ(created.status, 0);
    EXPECT_TRUE(Contains(created.output, "Creating virtual drives ... Ok")) << created.output;
    // Kept now because the end of the test waits for this very process to go.
    const pid_t service = runtime_.ServicePid();
    ASSERT_GT(service, 0);
    // One run mounts by number and by lower-case letter; letters start at D:, so e: is drive 2.
    // The image names are relative here, yet -vlist must show full paths.
    ASSERT_EQ(RunQcli(dir_.path(), "NULL -mnt 1 x.iso -mnt e: d.cue").status, 0);

    const auto listed = RunQcli(dir_.path(), "NULL -vlist");
    ASSERT_EQ(listed.status, 0);
    Listed first, second;
    ASSERT_TRUE(FindListed(listed.output, 1, first)) << listed.output;
    ASSERT_TRUE(FindListed(listed.output, 2, second)) << listed.output;
    EXPECT_EQ(first.path, (dir_ / "x.iso").string());
    EXPECT_EQ(first.letter, "D:");
    EXPECT_EQ(second.path, (dir_ / "d.cue").string());
    EXPECT_EQ(second.letter, "E:");
    // With an empty device name, cmp below would get a single file and compare it with standard
    // input.
    ASSERT_FALSE(first.device.empty());
    ASSERT_FALSE(second.device.empty());
    // The ISO's bytes exactly; bchunk's data track at the start of the disc.
    EXPECT_EQ(RunCommand("cmp " + ShellQuote((dir_ / "x.iso").string()) + " " + first.device).status, 0);
    // Only the ISO's length is compared, because this device goes on after the data track.
    EXPECT_EQ(RunCommand("cmp -n " + std::to_string(iso.size()) + " " + ShellQuote((dir_ / "out01.iso").string()) +
                         " " + second.device).status,
              0);
    for (const std::string& device : {first.device, second.device})
        EXPECT_EQ(RunCommand("blockdev --getro " + device).output, "1\n") << device;
    EXPECT_TRUE(Contains(RunCommand("cat /proc/self/mounts").output, "fuse.qvdd"));

    // What a drive serves is never saved in place, so it never serves a mix.
    testsupport::WriteTextFile(dir_ / "other.txt", "other\n");
    // Read before the attempt, so that the comparison afterwards shows the refused save wrote
    // nothing.
    const auto served = testsupport::ReadFileBytes(dir_ / "x.iso");
    const auto save = RunQcli(dir_.path(), "x.iso -a other.txt");
    EXPECT_EQ(save.status, 1);
    EXPECT_TRUE(Contains(save.output, "attached to a virtual drive")) << save.output;
    EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "x.iso"), served);

    // A failed mount leaves the drive as it was.
    const auto failed = RunQcli(dir_.path(), "NULL -mnt 1 junk.iso");
    // Drive 1 already holds x.iso, so the failure must not cost it that image or its loop device.
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(Contains(failed.output, "Failed to mount CD/DVD image!")) << failed.output;
    Listed still;
    ASSERT_TRUE(FindListed(RunQcli(dir_.path(), "NULL -vlist").output, 1, still));
    EXPECT_EQ(still.device, first.device);

    // Unmounting frees the loop device.
    ASSERT_EQ(RunQcli(dir_.path(), "NULL -umnt d:").status, 0);
    // The kernel's own list is asked, since -vlist shows only what the service believes.
    EXPECT_FALSE(Contains(RunCommand("losetup -l -n -O BACK-FILE").output, (dir_ / "x.iso").string()));
    EXPECT_TRUE(Contains(RunQcli(dir_.path(), "NULL -vlist").output, "[1] No Media   (D:)\n"));
    // Only two drives were made, so number 3 has to fail.
    EXPECT_EQ(RunQcli(dir_.path(), "NULL -umnt 3").status, 1);

    // Drive 2 still holds d.cue, so going to zero drives also has to detach a mounted image.
    const auto disabled = RunQcli(dir_.path(), "NULL -sdrv 0");
    EXPECT_TRUE(Contains(disabled.output, "Disabling virtual drives ... Ok")) << disabled.output;
    EXPECT_TRUE(testsupport::QvdRuntime::WaitGone(service));
    // Checked only after the process is gone, as it may still be releasing mounts and loop devices
    // until then.
    EXPECT_EQ(LeftOver(dir_.path().string()) + LeftOver(runtime_.path()), "");
    EXPECT_FALSE(std::filesystem::exists(runtime_.Socket()));
}

TEST_F(VirtualDriveCommands, ProtectedUifIsMountedOnlyWithItsPassword) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root: loop devices and /dev/fuse are root's";
    REQUIRE_TOOL("xorriso");
    std::filesystem::create_directories(dir_ / "src");
    testsupport::WriteTextFile(dir_ / "src/readme.txt", std::string(70000, 'r'));
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir_.path().string()) + " && xorriso -as mkisofs -quiet -o x.iso src 2>/dev/null").status, 0);
    {
        CorvinFile source, output;
        ASSERT_TRUE(source.Open((dir_ / "x.iso").c_str(), "rb"));
        ASSERT_TRUE(output.Create((dir_ / "locked.uif").c_str()));
        UIFSaveOptions options;
        InitUIFSaveOptions(options);
        options.scheme = 1;
        options.flags = 1;
        std::snprintf(options.password, sizeof options.password, "%s", "hidden");
        ASSERT_EQ(WriteUIFImage(&source, &output, options), 1) << options.result;
        // qcli is another process, so the image must be completely written before it opens the
        // file.
        output.Close();
    }
    ASSERT_EQ(RunQcli(dir_.path(), "NULL -sdrv 1").status, 0);

    // Standard input supplies one password per line, and each is wrong; after the third prompt
    // qcli has to give up.
    const auto wrong = RunQcli(dir_.path(), "NULL -mnt 1 locked.uif", "wrong\nworse\nworst");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(Contains(wrong.output, "Verifying locked.uif :")) << wrong.output;
    EXPECT_EQ(CountOf(wrong.output, "Please enter the password: "), 3) << wrong.output;
    EXPECT_FALSE(Contains(wrong.output, "Mounted"));
    EXPECT_TRUE(Contains(RunQcli(dir_.path(), "NULL -vlist").output, "[1] No Media   (D:)\n"));

    const auto right = RunQcli(dir_.path(), "NULL -mnt d: locked.uif", "hidden");
    EXPECT_EQ(right.status, 0) << right.output;
    EXPECT_TRUE(Contains(right.output, "Mounted locked.uif!\n")) << right.output;
    Listed drive;
    ASSERT_TRUE(FindListed(RunQcli(dir_.path(), "NULL -vlist").output, 1, drive));
    EXPECT_EQ(drive.path, (dir_ / "locked.uif").string());
    // The device must deliver the plain ISO, byte for byte as it was before it was packed with a
    // password.
    EXPECT_EQ(RunCommand("cmp " + ShellQuote((dir_ / "x.iso").string()) + " " + drive.device).status, 0);
    // The service is stopped with the image still mounted, so its own shutdown has to clean up.
    EXPECT_TRUE(runtime_.StopService());
    EXPECT_EQ(LeftOver(dir_.path().string()) + LeftOver(runtime_.path()), "");
}

// The service's drives through the client itself: at most 15, letters from
// D: that stay unique, and the count kept across a restart.
TEST_F(VirtualDriveCommands, DrivesKeepUniqueLettersAndTheirCount) {
    // The client runs inside the test process here, so it needs these settings in this process's
    // environment, not on a qcli command line.
    setenv("QUARNELL_QVDD", (std::string(QUARNELL_BIN_DIR) + "/qvdd").c_str(), 1);
    setenv("QUARNELL_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    ASSERT_EQ(VirtualDriveInitialize(), 1) << VirtualDriveProblem();
    // The count goes in as a wish and comes back as what was granted: 20 is cut to 15.
    uint32_t count = 20;
    ASSERT_TRUE(VirtualDriveSetCount(count));
    EXPECT_EQ(count, kQvdMaxDrives);
    _Array<unsigned int> drives;
    ASSERT_EQ(VirtualDriveList(drives), 1);
    ASSERT_EQ(drives.Count(), 15);

    uint8_t info[kQvdDriveInfoBytes];
    const auto query = [&](uint32_t id) {
        std::memset(info, 0, sizeof(info));
        // The record starts with its own size. The rest is cleared first, so a value left by the
        // query before cannot pass for an answer.
        PutLe32(info, sizeof(info));
        return VirtualDriveQuery(id, info);
    };
    ASSERT_TRUE(query(drives[14]));
    // Fifteen letters from D: on end at R: D is the first, so index 14 is D + 14.
    EXPECT_EQ(info[kDriveInfoLetter], 'R');
    EXPECT_EQ(ReadLe32(info + kDriveInfoPath), 0u);  // no media
    // The cases run in order on the second drive, each building on the last. 's' is free and
    // stored in upper case; K belongs to the eighth drive and C lies below D:, so both leave S in
    // place. 0 takes the letter away, and E, given up by the first case, can be taken again.
    struct Case {
        uint8_t letter;
        bool ok;
        uint8_t after;
    } cases[] = {{'s', true, 'S'}, {'K', false, 'S'}, {'C', false, 'S'}, {0, true, 0}, {'E', true, 'E'}, {'Z', true, 'Z'}};
    for (const Case& c : cases) {
        ASSERT_TRUE(query(drives[1]));
        info[kDriveInfoLetter] = c.letter;
        EXPECT_EQ(VirtualDriveSetInfo(info), c.ok) << c.letter << " status " << VirtualDriveLastStatus();
        // info still holds the letter that was asked for, so the drive is queried again to see
        // what the service kept.
        ASSERT_TRUE(query(drives[1]));
        EXPECT_EQ(info[kDriveInfoLetter], c.after) << c.letter;
    }
    EXPECT_FALSE(query(999));
    EXPECT_FALSE(VirtualDriveUnmount(999));

    // A new service makes as many drives as the last one had.
    ASSERT_TRUE(runtime_.StopService());
    // No count is set after this start, so the 15 drives can only come from what the last service
    // saved.
    ASSERT_EQ(VirtualDriveInitialize(), 1) << VirtualDriveProblem();
    ASSERT_EQ(VirtualDriveList(drives), 1);
    EXPECT_EQ(drives.Count(), 15);
    // Read before the count goes to zero, since that ends the service and its pid is still needed
    // for the wait.
    const pid_t service = runtime_.ServicePid();
    count = 0;
    EXPECT_TRUE(VirtualDriveSetCount(count));
    EXPECT_TRUE(testsupport::QvdRuntime::WaitGone(service));
    unsetenv("QUARNELL_QVDD");
    unsetenv("QUARNELL_CONFIG_DIR");
}

TEST_F(VirtualDriveCommands, PeersOfAnotherUserAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "a peer of another uid needs root to be made";
    ASSERT_EQ(RunQcli(dir_.path(), "NULL -sdrv 1").status, 0);
    ASSERT_GT(runtime_.ServicePid(), 0);
    // Open the way to the socket so that only the service's own check is left.
    chmod(runtime_.path().c_str(), 0711);
    // Connecting to a Unix socket needs write permission on the socket file as well as search
    // permission on its folder.
    chmod(runtime_.Socket().c_str(), 0666);
    // The child leaves only through _exit, so it never runs the fixture's destructors, which would
    // stop the service under the parent.
    const pid_t child = fork();
    if (child == 0) {
        // The group changes first: once the uid is given up, the process may no longer change its
        // gid.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        const int fd = QvdConnect(runtime_.Socket());
        if (fd < 0) _exit(3);
        uint8_t request[kQvdRequestHeader];
        // The request is well formed, so a missing answer comes from who is asking, not from what
        // was sent.
        PutQvdRequestHeader(request, {QvdRequestKind::List, 0, kQvdListBytes});
        uint8_t answer[kQvdAnswerHeader];
        const bool answered = QvdSendAll(fd, request) && QvdReadAll(fd, answer, sizeof(answer));
        _exit(answered ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(testsupport::WaitChild(child, &status), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: no uid change, 3: no connection";
    // Our own requests are still answered.
    QvdAnswer answer;
    // Turning a peer away must not end the service or block the requests after it.
    EXPECT_TRUE(QvdExchange(runtime_.Socket(), QvdRequestKind::List, {}, kQvdListBytes, answer));
    EXPECT_EQ(answer.status, 0);
}

TEST_F(VirtualDriveCommands, WithoutRootDrivesAreCountedButNotMounted) {
    if (geteuid() != 0) GTEST_SKIP() << "running qcli as another user needs root";
    REQUIRE_TOOL("setpriv");
    // The runtime and settings folders of the other user.
    const std::string config = runtime_.path() + "/config";
    std::filesystem::create_directories(config);
    // The other user has to create the socket and the settings in these folders. config was made
    // by root, so it needs a chown of its own.
    ASSERT_EQ(chown(runtime_.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(config.c_str(), kNobody, kNobody), 0);
    // The command runs from the runtime folder, which the other user owns. --clear-groups drops
    // root's extra groups, and /dev/null keeps a prompt from waiting for input.
    const auto run = RunCommand("cd " + ShellQuote(runtime_.path()) + " && setpriv --reuid=65534 --regid=65534 --clear-groups env XDG_RUNTIME_DIR=" +
                                ShellQuote(runtime_.path()) + " QUARNELL_CONFIG_DIR=" + ShellQuote(config) + " " +
                                ShellQuote(qclitest::QcliBinary()) + " NULL -sdrv 2 -vlist -mnt 2 /tmp/a.iso </dev/null");
    // Only the last option fails: making and listing drives works without root. The image need not
    // exist, as the error expected is the one about root.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.output, "Creating virtual drives ... Ok")) << run.output;
    EXPECT_TRUE(Contains(run.output, "[2] No Media   (E:)")) << run.output;
    EXPECT_TRUE(Contains(run.output, "Error: mounting an image needs root")) << run.output;
    EXPECT_TRUE(runtime_.StopService());
}

}  // namespace
