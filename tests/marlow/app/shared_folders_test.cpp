// A volume whose folders are reached through many names (20 directory hard
// links on each of six levels, made by debugfs): every walk of Marlow (the
// export engine, the search, the export wizard's tree) enters each folder
// once, and the wizard's Cancel ends its walk. What is saved is checked
// against debugfs.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QLabel>
#include <filesystem>
#include <fstream>
#include <set>

#include "marlow/app/export_wizard.h"
#include "marlow/app/search_core.h"
#include "marlow/app/tree_export.h"
#include "marlow/devices/export_manager.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/app/qt_helpers.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/marlow/devices/export_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLevels = 7;  // /top and six folders below it

class SharedFolders : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("MARLOW_CONFIG_DIR", config_.path().c_str(), 1);
        for (const char* tool : {"mke2fs", "debugfs"}) ASSERT_TRUE(testsupport::RequireTool(tool));
        dir_ = testsupport::BuildCachedFixture(fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/app/shared_folders.sh",
                                               "shared-folders", "", "the shared-folder volume");
        ASSERT_FALSE(dir_.empty());
        manager_ = devicetest::MakeManager();
        TStorageWithPartitions* device = devicetest::OpenByPath(*manager_, dir_ / "shared.img");
        ASSERT_NE(device, nullptr);
        partition_ = devicetest::OpenVolume(*manager_, *device, 0);
        ASSERT_NE(partition_, nullptr);
        top_ = exporttest::RootRecords(*manager_, partition_).at("top");
    }
    void TearDown() override { ::unsetenv("MARLOW_CONFIG_DIR"); }

    static fs::path Target(const std::string& name) {
        const fs::path dir = fs::path(QUARNELL_TEST_SCRATCH) / "shared-folders" / name;
        fs::remove_all(dir);
        return dir;
    }
    // What debugfs reads from the level's f.txt through a path of other names.
    std::string DebugfsLevel(int level) {
        std::string path = "/top";
        for (int i = 0; i < level; ++i) path += i % 2 == 0 ? "/n20" : "/n07";
        return testsupport::RunCommand("debugfs -R " + testsupport::ShellQuote("cat " + path + "/f.txt") + " " +
                                       testsupport::ShellQuote((dir_ / "shared.img").string()) + " 2>/dev/null")
            .output;
    }
    // The saved tree: on each level f.txt and one folder (under whichever
    // of its 20 names the walk met first), and nothing else.
    void ExpectSavedOnce(const fs::path& target) {
        fs::path folder = target / "top";
        for (int level = 0; level < kLevels; ++level) {
            std::vector<fs::path> entries{fs::directory_iterator(folder), fs::directory_iterator()};
            ASSERT_EQ(entries.size(), level + 1 < kLevels ? 2u : 1u) << folder;
            std::ifstream in(folder / "f.txt");
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), DebugfsLevel(level)) << folder;
            for (const fs::path& e : entries)
                if (fs::is_directory(e)) folder = e;
        }
    }

    testsupport::ScratchDir config_;
    fs::path dir_;
    std::unique_ptr<TDeviceManager> manager_;
    TStorage* partition_ = nullptr;
    TFileRecord top_{};
};

TEST_F(SharedFolders, ExportAndSearchEnterEachFolderOnce) {
    // The export engine.
    const fs::path target = Target("engine");
    const std::vector<TChosenItem> list = ChosenAtRoot({top_});
    TExportManager manager(nullptr, nullptr);
    manager.SetExportClass([this](TExportError e, TExportProgress p) {
        return std::make_unique<TExportFile>(std::move(e), std::move(p), *manager_);
    });
    ASSERT_TRUE(manager.Open({target.string(), true, true}));
    manager.SetList(&list, 0);
    manager.Run();
    EXPECT_EQ(manager.Exporter()->FilesExported, uint64_t{kLevels});
    EXPECT_EQ(manager.Exporter()->FoldersExported, uint64_t{kLevels});
    ExpectSavedOnce(target);

    // The search: one match per folder.
    TSearchParams params;
    params.Mask = u"f.txt";
    int matches = 0;
    TSearchCore core(params, *manager_, [&](const TChosenItem&) { ++matches; });
    TFileRecord root;
    InitFileRecord(root, -1, -1);
    core.SearchPartition(partition_, u"\\", root);
    EXPECT_EQ(matches, kLevels);

    // The wizard's tree.
    std::vector<TChosenItem> chosen = ChosenAtRoot({top_});
    TTreeExport tree(*manager_, kDefaultMaxFolderDepth, &chosen, nullptr);
    tree.Fill();
    EXPECT_EQ(tree.FilesFound(), kLevels);
    EXPECT_EQ(tree.FoldersFound(), kLevels);
    EXPECT_FALSE(tree.Cut());
}

TEST_F(SharedFolders, WizardSavesEachFolderOnceAndCancelEndsItsWalk) {
    {
        TfmExport wizard(nullptr, *manager_, 0, ChosenAtRoot({top_}));
        wizard.show();
        ASSERT_TRUE(PumpUntil([&] { return wizard.CurrentPage() == kPageChoose; }));
        wizard.btnNext->click();
        // The walk runs on a worker: Cancel is live before it ends.
        EXPECT_TRUE(wizard.btnCancel->isEnabled());
        wizard.btnCancel->click();
        ASSERT_TRUE(PumpUntil([&] { return !wizard.isVisible(); }));
        EXPECT_EQ(wizard.result(), QDialog::Rejected);
        EXPECT_FALSE(wizard.Tree()->Filled());
    }
    TfmExport wizard(nullptr, *manager_, 0, ChosenAtRoot({top_}));
    wizard.show();
    ASSERT_TRUE(PumpUntil([&] { return wizard.CurrentPage() == kPageChoose; }));
    wizard.btnNext->click();
    ASSERT_TRUE(PumpUntil([&] { return wizard.CurrentPage() == kPageFolder; }));
    const fs::path target = Target("wizard");
    wizard.cbOutputFolder->setEditText(QString::fromStdString(target.string()));
    wizard.btnNext->click();
    ASSERT_EQ(wizard.CurrentPage(), kPageFileList);
    EXPECT_EQ(wizard.lbTotalFileCount->text().toStdString(), "Total Recoverable Files: 7 (" + SizeToText(56) + ")");
    wizard.btnNext->click();
    ASSERT_EQ(wizard.CurrentPage(), kPageResult);
    EXPECT_EQ(wizard.lbRecoveredResult->text().toStdString(), "7 Files and 7 Folders were recovered");
    ExpectSavedOnce(target);
}

}  // namespace
