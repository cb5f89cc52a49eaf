// An in-place save stopped at any write, as a killed process stops, and a
// second program that wants the same image while one is saving: the image
// always reopens as its complete old or complete new self.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "byteio/engine_error.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "platform/file_lock.h"
#include "tests/support/fixtures.h"
#include "imagemodel/inplace_update.h"
#include "volumefs/update_journal.h"
#include "imagemodel/update_session.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

constexpr uint32_t kNoKill = 0xFFFFFFFF;

// Passes writes through until write number killAt (1-based), where the
// process ends on the spot: before that write reaches the journal, or just
// after it reached the image.
class KillingFile : public CorvinFile {
public:
    KillingFile(CorvinFile* inner, uint32_t killAt, bool afterWrite, const fs::path& countFile)
        : inner_(inner), killAt_(killAt), after_(afterWrite), countFile_(countFile) {}
    ~KillingFile() override { std::ofstream(countFile_) << writes_; }

    bool Open(const char* path, const char* mode) override { return inner_->Open(path, mode); }
    uint32_t Read(void* buffer, uint32_t bytes) override { return inner_->Read(buffer, bytes); }
    uint32_t Write(const void* buffer, uint32_t bytes) override {
        if (++writes_ == killAt_ && !after_) _exit(0);
        const uint32_t done = inner_->Write(buffer, bytes);
        if (writes_ == killAt_) _exit(0);
        return done;
    }
    int Seek(uint32_t low, int32_t high, int origin) override { return inner_->Seek(low, high, origin); }
    uint64_t Tell() override { return inner_->Tell(); }
    void Close() override { inner_->Close(); }
    bool IsOpen() override { return inner_->IsOpen(); }

private:
    CorvinFile* inner_;
    uint32_t killAt_;
    bool after_;
    fs::path countFile_;
    uint32_t writes_ = 0;
};

// A second program: runs body in a child process that first reports through
// the ready pipe, then waits until Finish (or the test's end) lets it go.
class OtherProgram {
public:
    template <typename Body>
    explicit OtherProgram(Body body) {
        if (pipe(ready_) != 0 || pipe(done_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready_[0]);
            close(done_[1]);
            alarm(60);  // never outlives a test that went wrong
            char byte = body() ? 'y' : 'n';
            (void)!write(ready_[1], &byte, 1);
            (void)!read(done_[0], &byte, 1);  // also ends when the test process does
            _exit(0);
        }
        close(ready_[1]);
        close(done_[0]);
    }
    ~OtherProgram() { Finish(); }

    // What the body answered.
    bool Ready() {
        char byte = 0;
        return pid_ > 0 && read(ready_[0], &byte, 1) == 1 && byte == 'y';
    }
    void Finish() {
        if (pid_ <= 0) return;
        close(done_[1]);
        close(ready_[0]);
        int status = 0;
        testsupport::WaitChild(pid_, &status);
        pid_ = -1;
    }

private:
    int ready_[2] = {-1, -1};
    int done_[2] = {-1, -1};
    pid_t pid_ = -1;
};

class SaveInterruptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("xorriso");
        const fs::path tree = scratch / "tree";
        fs::create_directories(tree / "dir");
        testsupport::WriteTextFile(tree / "a.txt", std::string(5000, 'a'));
        testsupport::WriteTextFile(tree / "dir" / "b.txt", "bee\n");
        testsupport::WriteTextFile(tree / "old1.bin", std::string(300000, 'o'));
        testsupport::WriteTextFile(tree / "old2.bin", std::string(120000, 'p'));
        image = scratch / "image.iso";
        ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote(image.string()) + " " +
                             ShellQuote(tree.string()) + " 2>/dev/null")
                      .status,
                  0);
        std::string added(400000, 0);
        for (size_t i = 0; i < added.size(); ++i) added[i] = char('A' + i % 23);
        testsupport::WriteTextFile(scratch / "added.bin", added);
        original = ReadFileBytes(image);
    }

    // The edit under test: a deleted file whose sectors the new file may
    // reuse, a new file that grows the image, a new folder.
    void Edit(QuarnellControl& c) {
        ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), kErrSuccess);
        QuarnellNodeObject* old = c.root->FindChild("old1.bin");
        ASSERT_NE(old, nullptr);
        ASSERT_EQ(c.root->RemoveChild(old), kErrSuccess);
        ASSERT_EQ(c.root->AddHostPath((scratch / "added.bin").c_str(), nullptr), kErrSuccess);
        ASSERT_EQ(c.root->AddNewFolder(nullptr, "made"), kErrSuccess);
    }

    // Runs the edit and its save in a child process that ends at write
    // killAt; answers the writes the save made (when it was not killed).
    uint32_t SaveInChild(uint32_t killAt, bool afterWrite) {
        const fs::path countFile = scratch / "writes";
        fs::remove(countFile);
        const pid_t pid = fork();
        if (pid == 0) {
            QuarnellControl c;
            Edit(c);
            InPlaceUpdateHooks hooks;
            hooks.wrapWrites = [&](CorvinFile* journaled) {
                return std::unique_ptr<CorvinFile>(std::make_unique<KillingFile>(journaled, killAt, afterWrite, countFile));
            };
            const int rc = UpdateImageInPlace(&c, nullptr, nullptr, nullptr, &hooks);
            _exit(rc == kErrSuccess ? 0 : 1);
        }
        int status = 0;
        testsupport::WaitChild(pid, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        uint32_t writes = 0;
        std::ifstream(countFile) >> writes;
        return writes;
    }

    testsupport::ScratchDir scratch;
    fs::path image;
    std::vector<uint8_t> original;
};

TEST_F(SaveInterruptionTest, AKillAtAnyWriteReopensAsTheOldImage) {
    // A whole save first, to learn how many writes there are; then the old
    // image is put back and each write in turn is where the process dies.
    const uint32_t writes = SaveInChild(kNoKill, false);
    ASSERT_GT(writes, 3u);
    const std::vector<uint8_t> saved = ReadFileBytes(image);
    ASSERT_NE(saved, original);
    {
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), kErrSuccess);
        EXPECT_FALSE(c.interruptedUpdateUndone);
        EXPECT_NE(c.root->FindChild("added.bin"), nullptr);
        EXPECT_EQ(c.root->FindChild("old1.bin"), nullptr);
    }

    for (bool after : {false, true}) {
        for (uint32_t kill = 1; kill <= writes; ++kill) {
            SCOPED_TRACE(testing::Message() << "killed " << (after ? "after" : "before") << " write " << kill);
            testsupport::WriteFileBytes(image, original);
            SaveInChild(kill, after);
            ASSERT_TRUE(fs::exists(UpdateJournalPath(image.string())));
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), kErrSuccess);
            EXPECT_TRUE(c.interruptedUpdateUndone);
            ASSERT_EQ(ReadFileBytes(image), original);
            EXPECT_FALSE(fs::exists(UpdateJournalPath(image.string())));
        }
    }
}

TEST_F(SaveInterruptionTest, AnotherProgramHoldingTheImageStopsTheSave) {
    // A reader in another process has the image open.
    const std::string path = image.string();
    OtherProgram reader([&] {
        QuarnellControl c;
        const bool opened = c.OpenImage(path.c_str(), 0, nullptr, nullptr) == kErrSuccess;
        // The control must live on while the other side tries: it holds the lock.
        static QuarnellControl* keep;
        keep = new QuarnellControl();
        return opened && keep->OpenImage(path.c_str(), 0, nullptr, nullptr) == kErrSuccess;
    });
    ASSERT_TRUE(reader.Ready());

    QuarnellControl editor;
    Edit(editor);
    EXPECT_EQ(UpdateImageInPlace(&editor, nullptr, nullptr, nullptr, nullptr), kErrImageBusy);
    EXPECT_EQ(ReadFileBytes(image), original);
    EXPECT_FALSE(fs::exists(UpdateJournalPath(path)));

    // Once the reader is gone the same save goes through.
    reader.Finish();
    EXPECT_EQ(UpdateImageInPlace(&editor, nullptr, nullptr, nullptr, nullptr), kErrSuccess);
}

TEST_F(SaveInterruptionTest, OpeningWaitsForAnUpdateElsewhereThenGivesUp) {
    const std::string path = image.string();
    OtherProgram editor([&] {
        static platform::FileLock lock;
        return lock.Exclusive(path) == platform::FileLock::Result::kHeld;
    });
    ASSERT_TRUE(editor.Ready());
    QuarnellControl c;
    EXPECT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), kErrImageBusy);
    EXPECT_FALSE(c.HasImage());
    editor.Finish();
    EXPECT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), kErrSuccess);
}

}  // namespace
