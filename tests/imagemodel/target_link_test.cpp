// Links standing where a save, a conversion, a copy (all through StagedFile)
// or an extraction (HostFolder::OpenRoot) writes, at the last name or at a
// folder on the way: followed only when nobody but the writer or root can
// have put them there or can swap them, and a link put under the name during
// a save is replaced, never followed. The
// rows need two other users' ids, so they run only as root: the links are
// given their owners with lchown and the writer runs as a plain user in a
// forked child (setresuid).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "byteio/engine_error.h"
#include "imagemodel/host_target.h"
#include "byteio/staged_file.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

// Ids no account of a test machine uses: the writer and another user.
constexpr uid_t kWriter = 60711;
constexpr uid_t kOther = 60712;
constexpr uid_t kRoot = 0;

void MakeFolder(const fs::path& path, uid_t owner, mode_t mode) {
    fs::create_directories(path);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

void MakeLink(const fs::path& at, const fs::path& to, uid_t owner) {
    fs::create_symlink(to, at);
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0);
}

// What a writer made of a target: the exit code of the child that ran it.
enum Outcome { kWritten = 0, kRefused = 10, kOtherFailure = 11 };

// Runs work as user `as` (in a forked child unless it is root) and gives
// its outcome.
template <typename Work>
int RunAs(uid_t as, Work work) {
    if (as == kRoot) return work();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(as, as, as) != 0 || ::setresuid(as, as, as) != 0) ::_exit(12);
        ::_exit(work());
    }
    int status = 0;
    testsupport::WaitChild(child, &status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A save of "new" to target, as every staged writer does it.
int SaveText(const std::string& target, std::string* refused) {
    StagedFile staged(target);
    if (!staged.Prepare()) {
        if (refused) *refused = staged.RefusedLink();
        return staged.RefusedLink().empty() ? kOtherFailure : kRefused;
    }
    const int fd = ::open(staged.TempPath().c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0 || ::write(fd, "new", 3) != 3) return kOtherFailure;
    ::close(fd);
    return staged.Commit() == kErrSuccess ? kWritten : kOtherFailure;
}

// An extraction root opened at target, and one file made in it.
int ExtractInto(const std::string& target) {
    HostFolder root;
    const int opened = root.OpenRoot(target);
    if (opened == kErrTargetLink) return kRefused;
    if (opened != 0) return kOtherFailure;
    HostFileOutput out;
    if (out.Create(root, "extracted", true) != 0 || out.Commit() != 0) return kOtherFailure;
    return kWritten;
}

struct LinkRow {
    const char* what;
    uid_t writer;
    uid_t linkOwner;
    uid_t folderOwner;
    mode_t folderMode;
    bool followed;
};

}  // namespace

TEST(TargetLinks, OnlyLinksNobodyElseCanPlaceOrSwapAreFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the rows give links to other users' ids";
    const LinkRow rows[] = {
        {"own link in own folder", kWriter, kWriter, kWriter, 0755, true},
        {"own link in a sticky shared folder", kWriter, kWriter, kRoot, 01777, true},
        {"another user's link in a sticky shared folder", kWriter, kOther, kRoot, 01777, false},
        {"another user's link, written by root", kRoot, kOther, kRoot, 01777, false},
        {"own link in a shared folder without the sticky bit", kWriter, kWriter, kRoot, 0777, false},
        {"own link in a folder its group may change", kWriter, kWriter, kWriter, 0775, false},
        {"root's link in root's folder", kWriter, kRoot, kRoot, 0755, true},
        {"own link in another user's folder", kWriter, kWriter, kOther, 0755, false},
    };
    for (const LinkRow& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::SharedScratchDir scratch{"links"};
        // The writer's own files, which a planted link would aim at.
        const fs::path home = scratch / "home";
        MakeFolder(home, row.writer, 0700);
        testsupport::WriteTextFile(home / "victim", "old");
        MakeFolder(home / "victim-folder", row.writer, 0700);
        ASSERT_EQ(::chown((home / "victim").c_str(), row.writer, row.writer), 0);
        const fs::path shared = scratch / "shared";
        MakeFolder(shared, row.folderOwner, row.folderMode);
        MakeLink(shared / "out.iso", home / "victim", row.linkOwner);
        MakeLink(shared / "out", home / "victim-folder", row.linkOwner);

        std::string refused;
        const int saved = RunAs(row.writer, [&] { return SaveText((shared / "out.iso").string(), &refused); });
        EXPECT_EQ(saved, row.followed ? kWritten : kRefused);
        EXPECT_EQ(testsupport::ReadTextFile(home / "victim"), row.followed ? "new" : "old");
        EXPECT_TRUE(fs::is_symlink(shared / "out.iso"));
        if (row.writer == kRoot && !row.followed) { EXPECT_EQ(refused, (shared / "out.iso").string()); }
        // Nothing was staged beside either name.
        EXPECT_EQ(std::distance(fs::directory_iterator(home), {}), 2);

        const int extracted = RunAs(row.writer, [&] { return ExtractInto((shared / "out").string()); });
        EXPECT_EQ(extracted, row.followed ? kWritten : kRefused);
        EXPECT_EQ(fs::exists(home / "victim-folder" / "extracted"), row.followed);

        // The same link standing as a folder on the way, not at the last name.
        testsupport::WriteTextFile(home / "victim", "old");
        MakeLink(shared / "via", home, row.linkOwner);
        refused.clear();
        const int savedVia =
            RunAs(row.writer, [&] { return SaveText((shared / "via" / "victim").string(), &refused); });
        EXPECT_EQ(savedVia, row.followed ? kWritten : kRefused);
        EXPECT_EQ(testsupport::ReadTextFile(home / "victim"), row.followed ? "new" : "old");
        if (row.writer == kRoot && !row.followed) { EXPECT_EQ(refused, (shared / "via").string()); }
        const int extractedVia = RunAs(row.writer, [&] { return ExtractInto((shared / "via" / "made").string()); });
        EXPECT_EQ(extractedVia, row.followed ? kWritten : kRefused);
        EXPECT_EQ(fs::exists(home / "made" / "extracted"), row.followed);
    }
}

TEST(TargetLinks, AChainIsCheckedAtEveryLinkAndALoopIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the chain holds another user's link";
    testsupport::SharedScratchDir scratch{"links"};
    MakeFolder(scratch / "home", kRoot, 0700);
    testsupport::WriteTextFile(scratch / "home" / "victim", "old");
    MakeFolder(scratch / "shared", kRoot, 01777);
    MakeLink(scratch / "shared" / "planted", scratch / "home" / "victim", kOther);
    MakeLink(scratch / "home" / "mine.iso", scratch / "shared" / "planted", kRoot);
    std::string refused;
    EXPECT_EQ(SaveText((scratch / "home" / "mine.iso").string(), &refused), kRefused);
    EXPECT_EQ(refused, (scratch / "shared" / "planted").string());
    EXPECT_EQ(testsupport::ReadTextFile(scratch / "home" / "victim"), "old");

    fs::create_symlink("loop-b", scratch / "home" / "loop-a");
    fs::create_symlink("loop-a", scratch / "home" / "loop-b");
    EXPECT_EQ(SaveText((scratch / "home" / "loop-a").string(), nullptr), kRefused);
}

// Needs no second user: the link is put there between the check and the
// rename, as another program (or user) would swap it in.
TEST(TargetLinks, ALinkSwappedInDuringTheSaveIsReplacedNotFollowed) {
    testsupport::ScratchDir dir;
    testsupport::WriteTextFile(dir / "victim", "old");
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "over an existing image" : "a new image");
        const fs::path target = dir / "out.iso";
        fs::remove(target);
        if (existed) testsupport::WriteTextFile(target, "previous");
        StagedFile staged(target.string());
        ASSERT_TRUE(staged.Prepare());
        testsupport::WriteTextFile(staged.TempPath(), "new");
        fs::remove(target);
        fs::create_symlink(dir / "victim", target);
        ASSERT_EQ(staged.Commit(), kErrSuccess);
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(testsupport::ReadTextFile(target), "new");
        EXPECT_EQ(testsupport::ReadTextFile(dir / "victim"), "old");
    }
    // The user's own link as the extraction root, named with a trailing slash.
    fs::create_symlink(dir.path(), dir / "root-link");
    HostFolder root;
    EXPECT_EQ(root.OpenRoot((dir / "root-link/").string()), 0) << "own link in own folder";
}
