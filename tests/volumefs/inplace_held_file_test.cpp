// A save in place writes the file its open reached and checked, never what
// the image's name leads to later: a link another user placed at the name or
// at a folder on its way, or swapped in before or during the save, is never
// written through; and a file that another program rewrote since the open,
// even one that kept its size and modification time, is not saved over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "byteio/engine_error.h"
#include "containers/corvin_file.h"
#include "imagemodel/inplace_update.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// xorriso's image of a file, name, holding text, and of bulk.bin of bulk
// bytes when bulk is not 0.
void MakeIso(const fs::path& iso, const std::string& name, const std::string& text, size_t bulk = 0) {
    const fs::path tree = iso.string() + ".tree";
    fs::remove_all(tree);
    fs::create_directories(tree);
    testsupport::WriteTextFile(tree / name, text);
    if (bulk) testsupport::WriteFileBytes(tree / "bulk.bin", std::vector<uint8_t>(bulk, 0xB7));
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -o " + Q(iso) + " " + Q(tree) + " 2>&1").status, 0);
    fs::remove_all(tree);
}

std::string Listing(const fs::path& iso) { return RunCommand("isoinfo -R -f -i " + Q(iso) + " | sort").output; }

// A shell command run as another user (nobody).
void AsOtherUser(const std::string& command) {
    ASSERT_EQ(RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " + ShellQuote(command) + " 2>&1")
                  .status,
              0)
        << command;
}

// Passes everything through and runs a step just before the save's first
// write.
class BeforeFirstWrite : public CorvinFile {
public:
    BeforeFirstWrite(CorvinFile* inner, std::function<void()> step) : inner_(inner), step_(std::move(step)) {}
    bool Open(const char* path, const char* mode) override { return inner_->Open(path, mode); }
    uint32_t Read(void* buffer, uint32_t bytes) override { return inner_->Read(buffer, bytes); }
    uint32_t Write(const void* buffer, uint32_t bytes) override {
        if (step_) std::exchange(step_, nullptr)();
        return inner_->Write(buffer, bytes);
    }
    int Seek(uint32_t low, int32_t high, int origin) override { return inner_->Seek(low, high, origin); }
    uint64_t Tell() override { return inner_->Tell(); }
    void Close() override { inner_->Close(); }
    bool IsOpen() override { return inner_->IsOpen(); }

private:
    CorvinFile* inner_;
    std::function<void()> step_;
};

struct SaveResult {
    int code = -1;
    std::string failedPath;
};

// Opens the image at path, adds the host file added and saves in place;
// beforeSave runs between the open and the save, duringSave before its first
// write.
SaveResult OpenAddSave(const fs::path& path, const fs::path& added, const std::function<void()>& beforeSave = {},
                       const std::function<void()>& duringSave = {}) {
    SaveResult result;
    QuarnellControl c;
    if ((result.code = c.OpenImage(path.c_str(), 0, nullptr, nullptr)) != kErrSuccess) return result;
    if ((result.code = c.root->AddHostPath(added.c_str(), nullptr)) != kErrSuccess) return result;
    if (beforeSave) beforeSave();
    InPlaceUpdateHooks hooks;
    if (duringSave)
        hooks.wrapWrites = [&](CorvinFile* journaled) {
            return std::unique_ptr<CorvinFile>(std::make_unique<BeforeFirstWrite>(journaled, duringSave));
        };
    result.code = UpdateImageInPlace(&c, nullptr, nullptr, nullptr, &hooks);
    result.failedPath = c.Saving().lastFailedHostPath;
    return result;
}

class InPlaceHeldFile : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"xorriso", "isoinfo", "setpriv"}) REQUIRE_TOOL(tool);
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the links belong to another user";
        // Root's private image, and a shared sticky folder anyone may add to.
        fs::create_directories(scratch / "priv");
        ASSERT_EQ(::chmod((scratch / "priv").c_str(), 0700), 0);
        fs::create_directories(scratch / "shared");
        ASSERT_EQ(::chmod((scratch / "shared").c_str(), 01777), 0);
        // Larger than the other images: a save that cut the file it writes
        // to its own length would cut this one.
        MakeIso(victim, "keep.txt", "private\n", 1 << 20);
        before = ReadFileBytes(victim);
        testsupport::WriteTextFile(added, "added\n");
    }

    // The private image kept every byte and reads as it did.
    void ExpectVictimUntouched() {
        EXPECT_EQ(ReadFileBytes(victim), before);
        EXPECT_EQ(Listing(victim), "/bulk.bin\n/keep.txt\n");
    }

    testsupport::SharedScratchDir scratch{"held"};
    fs::path victim = scratch / "priv/victim.iso";
    fs::path added = scratch / "added.txt";
    std::vector<uint8_t> before;
};

TEST_F(InPlaceHeldFile, ALinkAnotherUserPlacedIsNeverSavedThrough) {
    struct Row {
        const char* what;
        const char* open;      // the name opened, under the scratch folder
        const char* link;      // where the link stands
        const char* to;        // what it leads to
        bool byOtherUser;      // else root makes it in a folder of root's own
        int code;
    };
    const Row rows[] = {
        {"another user's link at the image's name", "shared/att.iso", "shared/att.iso", "priv/victim.iso", true,
         kErrTargetLink},
        {"another user's link at a folder on the way", "shared/dir/victim.iso", "shared/dir", "priv", true,
         kErrTargetLink},
        {"root's own link in root's own folder", "mine/att.iso", "mine/att.iso", "priv/victim.iso", false, kErrSuccess},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::WriteFileBytes(victim, before);
        fs::remove_all(scratch / "mine");
        fs::remove(scratch / row.link);
        const std::string target = (scratch / row.to).string();
        if (row.byOtherUser) {
            AsOtherUser("ln -s " + ShellQuote(target) + " " + Q(scratch / row.link));
        } else {
            fs::create_directories(scratch / "mine");
            fs::create_symlink(target, scratch / row.link);
        }
        const SaveResult saved = OpenAddSave(scratch / row.open, added);
        EXPECT_EQ(saved.code, row.code);
        if (row.code == kErrSuccess) {
            EXPECT_EQ(Listing(victim), "/added.txt\n/bulk.bin\n/keep.txt\n");
        } else {
            EXPECT_EQ(saved.failedPath, (scratch / row.link).string());
            ExpectVictimUntouched();
        }
    }
}

TEST_F(InPlaceHeldFile, ANameSwappedForAnotherUsersLinkIsNeverWrittenThrough) {
    // The other user's own image at the name; the swap moves it away and
    // puts a link to the private image in its place.
    const fs::path name = scratch / "shared/att.iso", away = scratch / "shared/away.iso";
    const std::string swap = "mv " + Q(name) + " " + Q(away) + " && ln -s " + Q(victim) + " " + Q(name);
    struct Row {
        const char* what;
        bool duringSave;
        int code;
        const char* awayListing;  // the other user's image afterwards
    };
    const Row rows[] = {
        {"between the open and the save", false, kErrImageReplaced, "/theirs.txt\n"},
        // The save goes on into the file it opened, now under the other name.
        {"at the save's first write", true, kErrSuccess, "/added.txt\n/theirs.txt\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(name);
        fs::remove(away);
        MakeIso(name, "theirs.txt", "theirs\n");
        ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
        const auto step = [&] { AsOtherUser(swap); };
        const SaveResult saved =
            row.duringSave ? OpenAddSave(name, added, {}, step) : OpenAddSave(name, added, step);
        EXPECT_EQ(saved.code, row.code);
        ExpectVictimUntouched();
        EXPECT_EQ(Listing(away), row.awayListing);
    }
}

// Another program rewrites the image while it is open and puts its size and
// modification time back, as a copy followed by "touch -r" or an in-place
// sync that keeps times does: the save refuses and writes nothing.
TEST(InPlaceRewrittenFile, ARewriteThatKeepsSizeAndTimeIsNotSavedOver) {
    for (const char* tool : {"xorriso", "isoinfo"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    const fs::path image = dir / "open.iso", other = dir / "other.iso", stamp = dir / "stamp";
    testsupport::WriteTextFile(dir / "added.txt", "added\n");
    struct Row {
        const char* what;
        std::string rewrite;
        const char* listing;  // the image afterwards
    };
    const Row rows[] = {
        {"another image copied over it", "cp " + Q(other) + " " + Q(image), "/swap.txt\n"},
        // Its last sector (padding past the volume), so it still reads as before.
        {"one sector patched in place",
         "head -c 2048 /dev/zero | tr '\\0' x | dd of=" + Q(image) + " bs=2048 seek=$(( $(stat -c %s " + Q(image) +
             ") / 2048 - 1 )) conv=notrunc status=none",
         "/keep.txt\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MakeIso(image, "keep.txt", "kept\n");
        MakeIso(other, "swap.txt", "swap\n");
        ASSERT_EQ(fs::file_size(image), fs::file_size(other));
        std::vector<uint8_t> rewritten;
        struct stat was{}, now{};
        const auto step = [&] {
            ASSERT_EQ(::stat(image.c_str(), &was), 0);
            ASSERT_EQ(RunCommand("touch -r " + Q(image) + " " + Q(stamp) + " && " + row.rewrite + " && touch -r " +
                                 Q(stamp) + " " + Q(image))
                          .status,
                      0);
            ASSERT_EQ(::stat(image.c_str(), &now), 0);
            rewritten = ReadFileBytes(image);
        };
        EXPECT_EQ(OpenAddSave(image, dir / "added.txt", step).code, kErrImageReplaced);
        // The rewrite left nothing but the change time to notice it by.
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(now.st_size, was.st_size);
        EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
        EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
        EXPECT_EQ(ReadFileBytes(image), rewritten);
        EXPECT_EQ(Listing(image), row.listing);
    }
}

}  // namespace
