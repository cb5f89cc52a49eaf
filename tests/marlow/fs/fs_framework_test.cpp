// The framework's lookups, tree enumeration, link table, fast index, record
// lists and names, on a fake reader whose tree is built by hand.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "marlow/base/dir_list_ex.h"
#include "marlow/fs/exfat/exfat_reader.h"
#include "marlow/fs/ext2/ext2_reader.h"
#include "marlow/fs/fat/fat_reader.h"
#include "marlow/fs/fast_index.h"
#include "marlow/fs/file_system.h"
#include "marlow/fs/fs_link.h"
#include "marlow/base/fs_text.h"
#include "marlow/fs/ntfs/ntfs_reader.h"
#include "marlow/storage/partition_types.h"
#include "marlow/base/wide_text.h"

namespace {

// A reader over a tree given in advance; counts the folders it is asked to list.
class FakeReader : public FileSystem {
public:
    // The null storage is enough because the overrides below work on the tree or return constants.
    // The root record must carry the tree's root node, since lookups and listings that start from
    // it go through that node.
    FakeReader() : FileSystem(nullptr), tree_(this) {
        RootRecord.Attributes = kAttrDirectory;
        RootRecord.Node = tree_.Root;
        SetRecordName(RootRecord, u"\\");
        ClusterSize = 4096;
    }
    // A null parent puts the node directly under the root. The raw node is handed to the tree, and
    // the returned pointer lets a test add children or compare nodes.
    TTreeNode* Add(TTreeNode* parent, const std::u16string& name, bool folder, int64_t id) {
        auto* n = new TTreeNode;
        n->Name = name;
        n->Attributes = folder ? kAttrDirectory : kAttrNormal;
        n->Id = id;
        return tree_.AddChild(parent, n);
    }
    TTreeNode* Root() { return tree_.Root; }

    TFileSystem_Tree* GetTree() override { return &tree_; }
    int GetFsCode() override { return 0; }
    bool Mount() override { return true; }
    bool Scan() override { return true; }
    bool IsSectorUsed(int64_t) override { return false; }
    int64_t GetFileFirstSector(const TFileRecord&) override { return -1; }
    int32_t FindFirst(std::u16string_view path, TFileRecord& result) override {
        return tree_.FindFirstByPath(path, result);
    }
    // Listings are counted here and not in FindFirst, so a test can tell whether a path lookup
    // went as far as listing a folder.
    int32_t FindFirstIn(const TFileRecord& folder, TFileRecord& result, const std::u16string*) override {
        ++listings;
        return tree_.FindFirstRecord(folder, result);
    }
    bool FindNext(int32_t h, TFileRecord& r) override { return tree_.FindNext(h, r); }
    void FindClose(int32_t h) override { tree_.FindClose(h); }
    // Files in this tree have no content: opening fails with -1, and the other file calls answer
    // as for an empty or closed file.
    int32_t OpenFile(const TFileRecord&, int32_t) override { return -1; }
    uint32_t ReadFile(int32_t, void*, uint32_t) override { return 0; }
    bool CloseFile(int32_t& h) override { h = -1; return false; }
    int64_t SeekFile(int32_t, int64_t, int) override { return 0; }
    bool IsEof(int32_t) override { return true; }
    int64_t GetFileSize(int32_t) override { return 0; }

    int listings = 0;
    TFileSystem_Tree tree_;
};

class TreeFixture : public ::testing::Test {
protected:
    // Siblings are delivered newest first, so the order of these calls is part of what the tests
    // expect: Sub comes before report.txt, and TWIN before twin. The ids differ, so a test can
    // tell which record it got.
    void SetUp() override {
        docs_ = r_.Add(nullptr, u"Docs", true, 10);
        r_.Add(docs_, u"report.txt", false, 11);
        sub_ = r_.Add(docs_, u"Sub", true, 12);
        r_.Add(nullptr, u"readme", false, 13);
        // Two names that differ in case only: the one delivered first wins.
        r_.Add(nullptr, u"twin", false, 14);
        r_.Add(nullptr, u"TWIN", false, 15);
    }
    FakeReader r_;
    TTreeNode* docs_ = nullptr;
    TTreeNode* sub_ = nullptr;
};

// Lists a folder's names in the order of delivery. FindFirstIn already fills the first record,
// hence the do loop, and a handle of -1 means there is nothing to walk or close.
std::vector<std::u16string> Names(FileSystem& reader, const TFileRecord& folder) {
    std::vector<std::u16string> names;
    TFileRecord rec;
    const int32_t h = reader.FindFirstIn(folder, rec, nullptr);
    if (h == -1) return names;
    do names.push_back(RecordName(rec));
    while (reader.FindNext(h, rec));
    reader.FindClose(h);
    return names;
}

TEST_F(TreeFixture, FindPathTable) {
    struct Case {
        std::u16string path;
        bool acceptFiles;
        bool found;
        int64_t id;
    };
    // The table covers the root, letter case, a trailing backslash, files when only folders are
    // wanted, empty and missing components, the length limit and relative names.
    const Case cases[] = {
        {u"\\", false, true, 0},            // the root record itself
        {u"\\Docs", false, true, 10},
        {u"\\docs\\", false, true, 10},     // trailing backslash, other case
        {u"\\DOCS\\sub", false, true, 12},
        {u"\\Docs\\report.txt", false, false, 0},  // a file, files not accepted
        {u"\\Docs\\report.txt", true, true, 11},
        {u"\\\\", false, false, 0},         // an empty component
        {u"\\Docs\\missing\\Sub", false, false, 0},
        {u"\\" + std::u16string(260, u'a'), true, false, 0},  // 261 units
        {u"readme", true, true, 13},        // a relative name: one lookup in the start folder
        {u"\\twin", true, true, 15},        // newest first: TWIN is delivered before twin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path));
        TFileRecord rec;
        const int before = r_.listings;
        EXPECT_EQ(r_.FindPath(c.path, rec, nullptr, c.acceptFiles), c.found);
        // The id is compared on success alone, so the 0 in the failing rows is a filler; for the
        // root row it is the id to expect.
        if (c.found) {
            EXPECT_EQ(rec.Id, c.id);
        }
        // A path longer than 260 units has to be refused before any folder is listed, which the
        // unchanged counter shows.
        if (c.path.size() > 260) {
            EXPECT_EQ(r_.listings, before);
        }
    }
}

TEST_F(TreeFixture, EnumerationDeliversDotDotFirstThenNewestChild) {
    TFileRecord docs;
    ASSERT_TRUE(r_.FindPath(u"\\Docs", docs, nullptr, false));
    // Sub was added after report.txt and so precedes it, while ".." comes ahead of both.
    EXPECT_EQ(Names(r_, docs), (std::vector<std::u16string>{u"..", u"Sub", u"report.txt"}));
    // An empty folder: ".." only.
    TFileRecord sub;
    ASSERT_TRUE(r_.FindPath(u"\\Docs\\Sub", sub, nullptr, false));
    EXPECT_EQ(Names(r_, sub), std::vector<std::u16string>{u".."});
    // ".." leads to the parent's node; the root's ".." to none.
    TFileRecord up;
    ASSERT_TRUE(r_.FindInFolder(sub, u"..", up, false));
    EXPECT_EQ(up.Node, docs_);
    EXPECT_EQ(up.Attributes, kAttrDirectory);
    ASSERT_TRUE(r_.FindInFolder(r_.RootRecord, u"..", up, false));
    EXPECT_EQ(up.Node, nullptr);
    EXPECT_TRUE(IsDotEntry(up));
    // GetNodePath and FindNode are inverse to each other, though FindNode also takes other letter
    // case and a trailing backslash.
    EXPECT_EQ(r_.tree_.GetNodePath(sub_), u"\\Docs\\Sub");
    EXPECT_EQ(r_.tree_.FindNode(u"\\docs\\SUB\\"), sub_);
    // Lookups close the enumerations they open, even when they stop at a match halfway; a leaked
    // one would be counted here.
    EXPECT_EQ(r_.tree_.OpenEnumerations(), 0u);
}

TEST_F(TreeFixture, HandlesThatAreNotLiveDoNothing) {
    TFileRecord rec;
    const int32_t h = r_.FindFirstIn(r_.RootRecord, rec, nullptr);
    r_.FindClose(h);
    // The values stand for a failed search, zero, a handle already closed and a number not handed
    // out so far. Closing any of them again must have no effect.
    for (int32_t bad : {-1, 0, h, h + 1000}) {
        EXPECT_FALSE(r_.FindNext(bad, rec)) << bad;
        r_.FindClose(bad);
    }
    // A new enumeration never gets the number of a closed one.
    EXPECT_NE(r_.FindFirstIn(r_.RootRecord, rec, nullptr), h);
}

TEST_F(TreeFixture, BaseAnswersOfSlotsReadersDoNotOverride) {
    EXPECT_EQ(r_.GetBlockSize(), 4096u);
    // Starting from 7 shows that the base class writes zero into the result when it fails, rather
    // than leaving it untouched.
    int64_t bytes = 7;
    EXPECT_FALSE(r_.GetFreeSpace(bytes));
    EXPECT_EQ(bytes, 0);
    TFileRecord rec;
    ASSERT_TRUE(r_.FindPath(u"\\Docs", rec, nullptr, false));
    struct Tag : TItemTag {
        int value = 42;
    };
    // The tag is handed over by unique_ptr and read back as a plain pointer. The static_cast below
    // holds because the tag stored for this record is a Tag.
    r_.SetItemTag(rec, std::make_unique<Tag>());
    EXPECT_EQ(static_cast<Tag*>(r_.GetItemTag(rec))->value, 42);
}

TEST(LoopRule, AFolderWithTheIdentityOfAnAncestorIsALoop) {
    FakeReader r;
    r.Root()->Id = 2;
    TTreeNode* a = r.Add(nullptr, u"a", true, 20);
    TTreeNode* b = r.Add(a, u"b", true, 21);
    TTreeNode* back = r.Add(b, u"to-a", true, 20);
    TTreeNode* root = r.Add(b, u"to-root", true, 2);
    TTreeNode* file = r.Add(b, u"file", false, 21);
    // The node itself doesn't count, only what lies above it: b has id 21, but its ancestors have
    // 20 and 2. For `back` the walk passes b and finds 20 at a.
    EXPECT_FALSE(TFileSystem_Tree::IsLoopFolder(b, 21));
    EXPECT_TRUE(TFileSystem_Tree::IsLoopFolder(back, 20));
    EXPECT_TRUE(TFileSystem_Tree::IsLoopFolder(root, 2));
    EXPECT_TRUE(TFileSystem_Tree::IsLoopFolder(file, 21));  // its parent b has that identity
}

TEST(LinkTable, ExamplesResolve) {
    struct Case {
        // The links are added in this order. The prefix is the part of an absolute target that
        // stands for the volume's own root, and an empty `expected` means that the path can't be
        // resolved.
        std::vector<std::pair<std::u16string, std::u16string>> links;
        std::u16string prefix;
        std::u16string path;
        std::u16string expected;
    };
    // Relative targets start from the folder that holds the link: for \dir\link, "..\other" climbs
    // from \dir to the root and gives \other. An absolute target loses the prefix first, so
    // /mnt/vol/real/dir becomes \real\dir, and the rest of the path is appended.
    const Case cases[] = {
        {{{u"\\a", u"\\b"}, {u"\\b", u"\\a"}}, u"\\", u"\\a\\x\\", u""},          // a cycle
        {{{u"\\dir\\link", u"other"}}, u"\\", u"\\dir\\link\\f", u"\\dir\\other\\f"},
        {{{u"\\dir\\link", u"..\\other"}}, u"\\", u"\\dir\\link\\f", u"\\other\\f"},
        {{{u"\\a\\b", u"\\a"}}, u"\\", u"\\a\\b\\", u""},                         // leads to its ancestor
        {{{u"\\a\\b", u"\\c"}}, u"\\", u"\\x\\y\\", u"\\x\\y\\"},                 // no link matches
        {{{u"\\l", u"/mnt/vol/real/dir"}}, u"/mnt/vol", u"\\L\\f", u"\\real\\dir\\f"},  // absolute, case ignored
        {{{u"\\d\\l", u"./x/../y"}}, u"/", u"\\d\\l\\", u"\\d\\y\\"},
        {{{u"\\l", u"/"}}, u"/", u"\\l\\f\\", u"\\f\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path));
        TLinkTable table(c.prefix);
        for (const auto& [link, target] : c.links) table.AddLink(link, target);
        EXPECT_EQ(table.Resolve(c.path), c.expected);
    }
    TLinkTable table(u"\\");
    table.AddLink(u"\\dir\\link", u"other");
    ASSERT_EQ(table.Count(), 1u);
    // Both sides are stored as full paths with a closing backslash; the relative target "other"
    // has been joined to \dir by then. An empty link, tried below, is not stored.
    EXPECT_EQ(table.Item(0).Link, u"\\dir\\link\\");
    EXPECT_EQ(table.Item(0).Target, u"\\dir\\other\\");
    table.AddLink(u"", u"x");
    EXPECT_EQ(table.Count(), 1u);
}

TEST(LinkTable, LongChainsEndAtTheRewriteCap) {
    TLinkTable table(u"\\");
    // Builds a chain of 300 links, from \l0 to \l300, with no cycle in it. Starting at \l0 takes
    // 300 rewrites and must give up, while \l250 takes 50 and must arrive, so the cap lies between
    // the two.
    for (int i = 0; i < 300; ++i)
        table.AddLink(u"\\l" + Utf8ToWide(std::to_string(i)), u"\\l" + Utf8ToWide(std::to_string(i + 1)));
    EXPECT_EQ(table.Resolve(u"\\l0\\"), u"");
    EXPECT_EQ(table.Resolve(u"\\l250\\"), u"\\l300\\");
}

TEST(FastIndex, AgreesWithAMultimapOnRandomKeys) {
    TFastIndex index;
    std::multimap<uint32_t, uintptr_t> model;
    // A fixed seed makes each run use the same keys, so a failure can be repeated.
    std::mt19937 random(5);
    std::vector<uint32_t> keys;
    for (int i = 0; i < 20000; ++i) {
        // Clustered and spread keys, with duplicates, and the ends of the range.
        const uint32_t key = i % 3 == 0 ? random() % 500 : (i % 3 == 1 ? random() : 0xFFFFFFF0u + random() % 16);
        // Values count from 1 because 0 has to stand for a null pointer. They are numbers dressed
        // as pointers, and the index must store them without following them.
        model.emplace(key, static_cast<uintptr_t>(i + 1));
        index.Add(key, reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)));
        keys.push_back(key);
    }
    for (int i = 0; i < 5000; ++i) {
        // Odd rounds ask for a key that was added; even rounds take an arbitrary one, which may be
        // absent.
        const uint32_t key = i % 2 ? keys[random() % keys.size()] : static_cast<uint32_t>(random());
        auto [lo, hi] = model.equal_range(key);
        // Values grow with each insertion, so the largest among equal keys is the newest. If the
        // key is absent this stays 0, which matches the null that Get returns.
        uintptr_t newest = 0;
        for (auto it = lo; it != hi; ++it) newest = std::max(newest, it->second);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(index.Get(key, nullptr)), newest) << key;
    }
    // A match test picks among equal keys.
    TFastIndex chooser;
    int r1 = 1, r2 = 2;
    chooser.Add(7, &r1);
    chooser.Add(7, &r2);
    EXPECT_EQ(chooser.Get(7, nullptr), &r2);
    // The test receives the stored pointer and the context passed to Get, and it dereferences
    // both, so the calls below pass a real context. With &r1 it rejects the newer r2 and reaches
    // r1.
    chooser.SetMatchTest([](void* stored, void* context) { return *static_cast<int*>(stored) == *static_cast<int*>(context); });
    EXPECT_EQ(chooser.Get(7, &r1), &r1);
    int none = 3;
    EXPECT_EQ(chooser.Get(7, &none), nullptr);
    EXPECT_EQ(chooser.Get(8, &r1), nullptr);
}

TEST(DirListEx, OwnsCopiesAndAnswersNothingOutside) {
    TDirListEx list;
    TFileRecord rec;
    rec.Id = 5;
    EXPECT_EQ(list.Add(rec), 0);
    rec.Id = 6;
    EXPECT_EQ(list.Add(rec), 1);
    // The same record variable was changed to 6 and added again, so an id of 5 here shows that the
    // list holds copies.
    EXPECT_EQ(list.Item(0)->Id, 5);
    EXPECT_EQ(list.Item(-1), nullptr);
    EXPECT_EQ(list.Item(2), nullptr);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(PathSplitter, KeepsEmptyPartsBetweenSeparators) {
    // With true, the leading and trailing separators yield no parts, and the doubled one inside
    // yields an empty part: "a", "", "b". With false, as below, a leading separator yields an
    // empty first part. An index past the end gives an empty string.
    tTqvFilePath a(u"\\a\\\\b\\", true);
    ASSERT_EQ(a.Count(), 3u);
    EXPECT_EQ(a.Part(1), u"");
    EXPECT_EQ(a.Part(2), u"b");
    EXPECT_EQ(a.Part(9), u"");
    tTqvFilePath b(u"\\a", false);
    ASSERT_EQ(b.Count(), 2u);
    EXPECT_EQ(b.Part(0), u"");
}

TEST(RecordNames, AreOneSafeNonEmptyComponent) {
    struct Case {
        std::string bytes;
        std::u16string expected;
    };
    // Some literals need care: "\x9f" is closed before "e" because a hex escape would take the e
    // as another digit, and the name with a NUL gives its length so that it isn't cut there.
    const Case cases[] = {
        {"plain.txt", u"plain.txt"},
        {"Gr\xc3\xbc\xc3\x9f" "e", u"Grüße"},
        {"caf\xe9", u"café"},                 // not UTF-8: Latin-1, byte by byte
        {"a/b\\c", u"a_b_c"},
        {std::string("nul\0x", 5), u"nul_x"},
        {"", u"_"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},   // a pair stays whole
    };
    // DecodeVolumeName turns the bytes into UTF-16, and MakeRecordName then replaces separators
    // and NULs with underscores and fills in an empty name.
    for (const Case& c : cases) EXPECT_EQ(MakeRecordName(DecodeVolumeName(c.bytes)), c.expected) << c.bytes;
    // An unpaired surrogate becomes U+FFFD.
    EXPECT_EQ(MakeRecordName(std::u16string{u'a', char16_t(0xD800), u'b'}), u"a\uFFFDb");
    // Cut to the field without splitting a pair.
    const std::u16string longName = std::u16string(258, u'x') + u"\U0001F600";
    // The input has 260 units and the field takes 259. A cut at 259 would keep half of the
    // surrogate pair, so the whole pair goes and 258 remain.
    EXPECT_EQ(MakeRecordName(longName), std::u16string(258, u'x'));
    TFileRecord rec;
    SetRecordName(rec, std::u16string(400, u'y'));
    EXPECT_EQ(RecordName(rec).size(), 259u);
}

}  // namespace

// A caller picks a reader from a partition's type byte; the reader must answer
// the same code, through the one code type both layers share.
TEST(ReaderCodes, MatchTheCodeOfTheirPartitionType) {
    // Null storage is enough here, as the readers are asked for their code and are not mounted.
    TFAT_Reader fat(nullptr);
    TNTFS_Reader ntfs(nullptr);
    TExt2_Reader ext(nullptr);
    TExFat_Reader exfat(nullptr);
    const struct {
        FileSystem* reader;
        uint8_t partitionType;
        TFsCode code;
    } rows[] = {{&fat, 0x0C, fsFat}, {&ntfs, 0x07, fsNtfs}, {&ext, 0x83, fsExt2}, {&exfat, 0xFA, fsExFat}};
    // The reader and the partition type are each compared with the same expected code, so a change
    // on one side alone fails.
    for (const auto& row : rows) {
        EXPECT_EQ(row.reader->GetFsCode(), row.code);
        EXPECT_EQ(PartitionTypeToFsCode(row.partitionType), row.code);
    }
}
