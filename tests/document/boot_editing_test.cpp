// The boot steps of an image document tell its observers what they changed,
// in order, once the change is done: the boot image set, the nodes a
// multi-boot menu places and replaces, and nothing at all for a step that
// fails before it changes anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "document/boot_editing.h"
#include "document/image_document.h"
#include "document/multi_boot_editor.h"
#include "document/save_job.h"
#include "tests/volumefs/boot_fixtures.h"
#include "tests/document/recording_observer.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using documenttest::Recorder;

class BootEditingTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        ASSERT_EQ(document_.New(), kErrSuccess);
        document_.AddObserver(&recorder_);
        testsupport::WriteTextFile(dir_ / "entry.img", "entry image");
    }
    void TearDown() override { document_.RemoveObserver(&recorder_); }

    // A menu of one entry booting the host file.
    void AddEntry(MultiBootEditor& editor, const fs::path& host) {
        _CORVIN_BOOT_ITEM item;
        item.Kind = kBootItemImage;
        item.FromHostFile = 1;
        item.HotKey = 'E';
        _CORVIN_BOOT_ITEM::SetText(item.Description, "entry");
        _CORVIN_BOOT_ITEM::SetText(item.ImagePath, host.string());
        editor.Add(item);
    }

    testsupport::ScratchDir dir_;
    fs::path work_ = dir_ / "work";
    ImageDocument document_;
    BootEditing boot_{document_, work_.string()};
    Recorder recorder_;
};

TEST_F(BootEditingTest, BootOptionTellsOnlyWhenTheImageChanged) {
    struct Case {
        const char* name;
        std::string file;
        const char* segment;
        BootOptionOutcome outcome;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"refused segment", (dir_ / "entry.img").string(), "7G0", {kTextBadLoadSegment, 0}, {}},
        {"missing file", (dir_ / "missing.img").string(), "7C0", {kTextNoBootFile, 0}, {}},
        {"set", (dir_ / "entry.img").string(), "7C0", {0, 0}, {"properties", "modified"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.told.clear();
        BootOptionRequest request;
        request.imageFile = c.file;
        request.expert = true;
        request.loadSegment = c.segment;
        request.mediaType = 0;
        const BootOptionOutcome outcome = boot_.SetBootOption(request);
        EXPECT_EQ(outcome.textId, c.outcome.textId);
        EXPECT_EQ(outcome.code, c.outcome.code);
        EXPECT_EQ(recorder_.told, c.told);
    }
    EXPECT_TRUE(boot_.IsBootable());
}

TEST_F(BootEditingTest, ApplyTellsPlacedAndReplacedNodesInOrder) {
    MultiBootEditor editor(work_.string());
    AddEntry(editor, dir_ / "entry.img");
    ASSERT_EQ(boot_.ApplyMultiBoot(editor).code, 0);
    EXPECT_EQ(recorder_.told, (std::vector<std::string>{"added \\mboot", "added \\mboot\\0.bin", "added \\mboot.mbt",
                                                         "added \\mboot.bin", "properties", "modified"}));
    ASSERT_TRUE(document_.Node("\\mboot\\0.bin").has_value());
    EXPECT_EQ(document_.Node("\\mboot\\0.bin")->size, 11u);

    // Applied again, each file is replaced: gone first, then back.
    recorder_.told.clear();
    ASSERT_EQ(boot_.ApplyMultiBoot(editor).code, 0);
    EXPECT_EQ(recorder_.told,
              (std::vector<std::string>{"removed \\mboot\\0.bin", "added \\mboot\\0.bin", "removed \\mboot.mbt",
                                        "added \\mboot.mbt", "removed \\mboot.bin", "added \\mboot.bin",
                                        "properties"}));
}

TEST_F(BootEditingTest, FailuresBeforeAnyChangeTellNothing) {
    MultiBootEditor editor(work_.string());
    AddEntry(editor, dir_ / "missing.img");
    const MultiBootApplyResult missingEntry = boot_.ApplyMultiBoot(editor);
    EXPECT_NE(missingEntry.code, 0);
    EXPECT_EQ(missingEntry.entry, 0);
    testsupport::WriteTextFile(dir_ / "bad.mbi", "not a project");
    EXPECT_NE(boot_.ApplyMultiBootFile((dir_ / "bad.mbi").string()).code, 0);
    EXPECT_TRUE(recorder_.told.empty());
    EXPECT_FALSE(document_.IsBootable());
    EXPECT_FALSE(document_.IsModified());
    EXPECT_EQ(boot_.FileNode("\\mboot.bin"), nullptr);
}

// Save As of a disc with a boot entry the engine cannot size names that
// entry first: No writes nothing, Yes writes the copy without it.
// UEFI firmware takes several seconds to start a disc without KVM, and far
// longer on a busy machine.
constexpr int kUefiSeconds = 240;

class LackingAnswer : public DocumentPrompts {
public:
    explicit LackingAnswer(bool go) : go_(go) {}
    bool AskPassword(uint32_t, char*, size_t) override { return false; }
    bool ConfirmCopyLacksBootEntries(const std::vector<std::string>& entries) override {
        asked = entries;
        return go_;
    }
    std::vector<std::string> asked;

private:
    bool go_;
};

// An entry that cannot be sized is named whether it is a later one or the
// initial one; the copy keeps the others: the UEFI entry of a disc whose
// first entry is the unsizable one is copied whole and boots under OVMF.
TEST(BootSaveAs, NamesTheEntriesTheCopyLacks) {
    testsupport::ScratchDir dir;
    const char* marker = "QUARNELL-COPY-KEPT-UEFI";
    const fs::path second = dir / "unsizable.iso";
    ASSERT_TRUE(bootfixtures::MakeUnsizableEntryDisc(dir / "root", second));
    const fs::path first = dir / "first.iso";
    ASSERT_TRUE(bootfixtures::MakeUnsizableFirstEntryDisc(dir / "first", first, marker));
    testsupport::WriteTextFile(dir / "added.txt", "added\n");
    struct Case {
        const char* name;
        fs::path source;
        size_t lacking;  // the entry named, counted from 0 in xorriso's report
        std::string kept;  // platform of the one entry the copy keeps
    };
    for (const Case& test : {Case{"second", second, 1, "BIOS"}, Case{"first", first, 0, "UEFI"}}) {
        SCOPED_TRACE(test.name);
        const auto before = bootfixtures::ReportElTorito(test.source);
        ASSERT_EQ(before.images.size(), 2u);
        const std::string named = "entry " + std::to_string(test.lacking + 1) + " (BIOS, hard disk emulation, sector " +
                                  std::to_string(before.images[test.lacking].lba) + ")";
        for (const bool go : {false, true}) {
            SCOPED_TRACE(go);
            LackingAnswer prompts(go);
            ImageDocument document(&prompts);
            ASSERT_EQ(document.OpenOrNew(test.source.string()), kErrSuccess);
            EXPECT_EQ(document.BootEntriesUnsized(), std::vector<std::string>{named});
            // Unchanged, a new image is the opened file copied whole: nothing to ask.
            EXPECT_TRUE(document.BootEntriesCopyLacks(SaveTarget::Iso).empty());
            ASSERT_EQ(document.AddHostFiles((dir / "added.txt").string(), {}).code, kErrSuccess);
            ASSERT_TRUE(document.IsModified());
            const fs::path copy = dir / (std::string(test.name) + (go ? "-yes.iso" : "-no.iso"));
            EXPECT_EQ(SaveJob(document, SaveTarget::Iso, copy.string()).Run(), go ? kErrSuccess : kErrCancelled);
            EXPECT_EQ(prompts.asked, std::vector<std::string>{named});
            EXPECT_EQ(fs::exists(copy), go);
            if (!go) continue;
            const auto after = bootfixtures::ReportElTorito(copy);
            if (test.kept != "UEFI") {
                ASSERT_EQ(after.images.size(), 1u);
                EXPECT_EQ(after.images[0].platform, test.kept);
                continue;
            }
            // The initial entry stays, marked not bootable and naming no
            // sector; the UEFI image after it is whole.
            ASSERT_EQ(after.images.size(), 2u);
            EXPECT_FALSE(after.images[0].bootable);
            EXPECT_EQ(after.images[0].lba, 0u);
            EXPECT_EQ(after.images[1].platform, "UEFI");
            EXPECT_TRUE(after.images[1].bootable);
            const auto fat = testsupport::ReadFileBytes(dir / "first" / "boot" / "efi.img");
            EXPECT_EQ(bootfixtures::ReadBytes(copy, uint64_t(after.images[1].lba) * 2048, fat.size()), fat);
            // Opened again, the copy holds nothing left to name.
            ImageDocument reopened(&prompts);
            ASSERT_EQ(reopened.OpenOrNew(copy.string()), kErrSuccess);
            EXPECT_TRUE(reopened.IsBootable());
            EXPECT_TRUE(reopened.BootEntriesUnsized().empty());
            EXPECT_FALSE(reopened.HasUnkeptBootRecord());
            std::string console;
            EXPECT_TRUE(bootfixtures::BootsInQemu(bootfixtures::BootMedia{copy, {}, {}}, bootfixtures::BootConsole{},
                                                  marker, kUefiSeconds, console, bootfixtures::kOvmfFirmware))
                << console;
        }
    }
}

}  // namespace
