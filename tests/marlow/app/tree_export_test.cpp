// The export selection tree over the ext4 volume of the export disk:
// checked sizes, the depth limit, and the records it
// hands back (whole folders where everything below is checked).
#include <gtest/gtest.h>

#include "marlow/app/tree_export.h"
#include "marlow/devices/export_stream.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/app/qt_helpers.h"
#include "tests/marlow/devices/export_fixtures.h"

using namespace exporttest;

namespace {

// Sizes in bytes of hello.txt, docs\big.bin and the one file inside docs\deep. The fourth file,
// docs\empty.txt, adds nothing to a sum but does count as a file.
constexpr int64_t kHello = 10, kBig = 1300000, kLeaf = 5;

class TreeExport : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests use volume_ and root_
    // without checking them again.
    void SetUp() override {
        ASSERT_TRUE(BuildExportDisk(disk_));
        volume_ = OpenExportVolume(disk_, kExt);
        ASSERT_NE(volume_.partition, nullptr);
        root_ = RootRecords(*volume_.manager, volume_.partition);
    }
    // The child of `parent` shown under `name`.
    static QModelIndex Child(const TTreeExport& tree, const QModelIndex& parent, const QString& name) {
        // The search covers one level only and gives an invalid index when the name is missing. An
        // invalid parent stands for the top level.
        for (int r = 0; r < tree.rowCount(parent); ++r)
            if (tree.data(tree.index(r, 0, parent), Qt::DisplayRole).toString() == name) return tree.index(r, 0, parent);
        return {};
    }
    // Gives each record as its path from the export root, joined with backslashes, so a collected
    // child of docs reads "docs\deep" and a whole folder just "docs".
    static std::vector<std::string> Names(const std::vector<TChosenItem>& list) {
        std::vector<std::string> out;
        for (const TChosenItem& r : list) out.push_back(WideToUtf8(JoinedFolder(r.Folder, RecordName(r.Record))));
        return out;
    }
    ExportDisk disk_;
    OpenedVolume volume_;
    std::map<std::string, TFileRecord> root_;
};

// A folder past the depth limit stays closed; one whose path is too long to
// save is opened all the same, so that its files are in the chosen count.
TEST_F(TreeExport, OnlyTheDepthLimitLeavesFoldersClosed) {
    struct Case {
        const char* what;
        int maxDepth;
        size_t docsNameLength;  // 0: the record's own name
        int64_t checked;
        int folders;
        uint64_t files;  // chosen: the export counts each one, saved or not
    };
    // Lengths are in UTF-16 units: a docs name of 255 plus the separator plus "deep" makes 260,
    // and 256 makes 261. At depth 1 docs is opened but deep is not, so deep still counts as a
    // folder while its file and its 5 bytes are absent.
    const Case cases[] = {
        {"everything opened", 32, 0, kHello + kBig + kLeaf, 2, 4},
        {"deep lies past the depth", 1, 0, kHello + kBig, 2, 3},
        {"deep's path is 260 units", 32, 255, kHello + kBig + kLeaf, 2, 4},
        {"deep's path is 261 units", 32, 256, kHello + kBig + kLeaf, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFileRecord docs = root_.at("docs");
        // Pads the name in front, so 255 becomes 251 times "p" and then "docs". Only this copy of
        // the record changes, not the volume, and root_ stays as it was for the next case.
        if (c.docsNameLength > 0) SetRecordName(docs, std::u16string(c.docsNameLength - 4, u'p') + u"docs");
        // The tree is given the address of this list, so the list is declared first and outlives
        // it.
        std::vector<TChosenItem> chosen = ChosenAtRoot({root_.at("hello.txt"), docs});
        TTreeExport tree(*volume_.manager, c.maxDepth, &chosen, nullptr);
        tree.Fill();
        EXPECT_EQ(tree.CheckedSize(), c.checked);
        EXPECT_EQ(tree.FoldersFound(), c.folders);
        EXPECT_EQ(tree.CheckedFiles(), c.files);
        // A closed folder is still handed over whole.
        std::vector<TChosenItem> list;
        ASSERT_TRUE(tree.CollectChecked(&list));
        EXPECT_EQ(list.size(), 2u);
    }
}

TEST_F(TreeExport, CheckMarksMoveTheSizeAndDecideTheRecords) {
    std::vector<TChosenItem> chosen = ChosenAtRoot({root_.at("hello.txt"), root_.at("docs")});
    TTreeExport tree(*volume_.manager, kDefaultMaxFolderDepth, &chosen, nullptr);
    tree.Fill();
    EXPECT_EQ(tree.FilesFound(), 4);
    const QModelIndex docs = Child(tree, {}, "docs");
    // The records were handed over with hello.txt first, so finding docs in row 0 shows that the
    // tree does its own sorting.
    ASSERT_EQ(tree.index(0, 0), docs) << "folders sort first";
    const QModelIndex big = Child(tree, docs, "big.bin");
    const QModelIndex deep = Child(tree, docs, "deep");
    ASSERT_TRUE(big.isValid() && deep.isValid());
    std::vector<TChosenItem> list;

    // With one child unchecked, docs can no longer be handed over whole. It turns partially
    // checked, and its remaining children are collected one by one in its place.
    tree.setData(big, Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_EQ(tree.CheckedSize(), kHello + kLeaf);
    EXPECT_EQ(tree.data(docs, Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    tree.CollectChecked(&list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"docs\\deep", "docs\\empty.txt", "hello.txt"}));

    tree.setData(big, Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(tree.CheckedSize(), kHello + kBig + kLeaf);
    EXPECT_EQ(tree.data(docs, Qt::CheckStateRole).toInt(), Qt::Checked);
    // The same list is passed again without being cleared. The exact comparison below therefore
    // also requires CollectChecked to replace the old contents instead of appending to them.
    tree.CollectChecked(&list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"docs", "hello.txt"}));

    // Unchecking a folder reaches everything below it: deep follows, and the size drops to the 10
    // bytes of hello.txt.
    tree.setData(docs, Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_EQ(tree.CheckedSize(), kHello);
    EXPECT_EQ(tree.data(deep, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    tree.CollectChecked(&list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"hello.txt"}));
    EXPECT_FALSE(tree.CollectChecked(nullptr));
}

TEST_F(TreeExport, CollectedTreePathsExportIntoTheirFolders) {
    std::vector<TChosenItem> chosen = ChosenAtRoot({root_.at("docs")});
    TTreeExport tree(*volume_.manager, kDefaultMaxFolderDepth, &chosen, nullptr);
    tree.Fill();
    // docs is the only chosen item here, so row 0 at the top is docs itself.
    tree.setData(Child(tree, tree.index(0, 0), "big.bin"), Qt::Unchecked, Qt::CheckStateRole);
    std::vector<TChosenItem> list;
    tree.CollectChecked(&list);
    const auto target = std::filesystem::path(QUARNELL_TEST_SCRATCH) / "tree-export-paths";
    // The scratch folder outlives a test run, and files left from an earlier one would show up in
    // the comparison at the end.
    std::filesystem::remove_all(target);
    TExportFile exporter(nullptr, nullptr, *volume_.manager);
    ASSERT_EQ(exporter.Open({target.string(), true, true}), 0);
    // docs is only partly checked, so it is not in the list itself. Its folder on the host has to
    // come from the Folder of each exported item.
    for (const TChosenItem& r : list) EXPECT_EQ(exporter.ExportItem(r), 0);
    // Whole trees are compared, so a missing file, a changed one or a big.bin exported in spite of
    // its mark fails the test.
    auto expected = ReadHostTree(disk_.dir / "ref/ext/docs");
    expected.erase("big.bin");
    EXPECT_EQ(ReadHostTree(target / "docs"), expected);
}

}  // namespace
