// Xbox DVD images: images laid out by the test's own builder are opened, read
// and extracted; images written by the engine, new and in place, are walked
// by the test's independent checker; damaged tables fail cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "byteio/engine_error.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/xbox_fixtures.h"
#include "volumefs/xbox_record.h"

namespace fs = std::filesystem;
using namespace xboxfixtures;

namespace {

// Gives printable text that repeats after 50 characters, so data read from a wrong offset or file
// is likely to differ. It holds no zero byte, and seeds that are equal modulo 50 give the same
// text.
std::string Pattern(size_t n, int seed) {
    std::string text(n, '\0');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('A' + (i * 13 + seed) % 50);
    return text;
}

// Names of 10 and 11 characters, mixed case, an empty file and folder, a
// hidden file, nested folders, and a folder whose table passes one sector.
Node SampleTree() {
    std::vector<Node> many;
    // Each name has 30 characters, so an entry takes 44 bytes: 46 fit the first sector and 14 go
    // to the second. File sizes run from 0 to 59 * 37 = 2183 bytes, on both sides of one sector.
    for (int i = 0; i < 60; ++i)
        many.push_back(File("entry_" + std::to_string(100 + i) + "_with_a_long_name.dat", Pattern(i * 37, i)));
    return Folder("", {
                          File("Readme.TXT", Pattern(3000, 1)),
                          File("tenchars.x", Pattern(10, 2)),
                          File("elevenchars", Pattern(2048, 3)),
                          File("empty", ""),
                          File("secret.dat", "hidden bytes", true),
                          File("beta", Pattern(5, 4)),
                          File("Alpha", Pattern(6, 5)),
                          Folder("EmptyDir", {}),
                          Folder("Sub", {Folder("deep", {File("x.bin", Pattern(5000, 6))}), File("z", "z")}),
                          Folder("many", std::move(many)),
                      });
}

// The expected listing of a builder tree, as the checker lists images.
void Expect(const Node& n, const std::string& path, Check& out) {
    if (n.folder) {
        // The root's path is empty while walking, so that joining with "/" gives "/name"; only its
        // listing is spelled "/".
        out.folders.insert(path.empty() ? "/" : path);
        for (const Node& c : n.children) Expect(c, path + "/" + c.name, out);
        return;
    }
    out.files[path] = n.data;
    if (n.hidden) out.hidden.insert(path);
}

Check Expected(const Node& root) {
    Check c;
    Expect(root, "", c);
    return c;
}

// `at` must already exist. The hidden flag is not carried to the host, so a test that needs it
// sets it on the engine's node.
void WriteHostTree(const Node& n, const fs::path& at) {
    for (const Node& c : n.children) {
        if (c.folder) {
            fs::create_directories(at / c.name);
            WriteHostTree(c, at / c.name);
        } else {
            std::ofstream(at / c.name, std::ios::binary) << c.data;
        }
    }
}

// The loaded tree, each file read back through ReadData.
Check Loaded(QuarnellNodeTree* root) {
    Check c;
    // Builds paths the same way as Expect and, like it, records hidden marks for files only, so
    // the two listings can be compared directly.
    std::function<void(QuarnellNodeObject*, const std::string&)> walk = [&](QuarnellNodeObject* node,
                                                                            const std::string& path) {
        if (node->IsDirectory()) {
            c.folders.insert(path.empty() ? "/" : path);
            for (QuarnellNodeObject* child : static_cast<QuarnellNodeTree*>(node)->children)
                walk(child, path + "/" + child->name.Text());
            return;
        }
        std::string data(node->size, '\0');
        EXPECT_EQ(static_cast<QuarnellNodeFile*>(node)->ReadData(data.data(), 0, uint32_t(data.size())), 0) << path;
        c.files[path] = data;
        if (node->isoFlags & kIsoHidden) c.hidden.insert(path);
    };
    walk(root, "");
    return c;
}

// Compares folders, hidden marks and files, but not faults or table sectors. Equal counts plus
// each path of `a` being found in `b` mean the file sets are the same. Contents are compared as a
// bool, so a mismatch prints the path and not the bytes.
void ExpectSameTree(const Check& a, const Check& b) {
    EXPECT_EQ(a.folders, b.folders);
    EXPECT_EQ(a.hidden, b.hidden);
    ASSERT_EQ(a.files.size(), b.files.size());
    for (const auto& [path, data] : a.files) {
        ASSERT_TRUE(b.files.count(path)) << path;
        EXPECT_TRUE(b.files.at(path) == data) << path;
    }
}

QuarnellNodeObject* FindNode(QuarnellNodeTree* dir, std::initializer_list<const char*> path) {
    QuarnellNodeObject* node = dir;
    for (const char* part : path) {
        // Tested before each step, so a part that was not found, or a file in the middle of the
        // path, gives null instead of a bad cast.
        if (!node || !node->IsDirectory()) return nullptr;
        node = static_cast<QuarnellNodeTree*>(node)->FindChild(part);
    }
    return node;
}

// `end` is not included, and the image must reach that far.
bool AllZero(const Bytes& image, uint32_t first, uint32_t end) {
    for (size_t at = size_t(first) * kSector; at < size_t(end) * kSector; ++at)
        if (image[at] != 0) return false;
    return true;
}

TEST(XboxImage, BuiltImagesOpenReadAndExtract) {
    struct Row {
        const char* name;
        BuildOptions options;
    };
    const Row rows[] = {
        {"right chains, exact table sizes", {Shape::kRightChain, false, true}},
        {"left chains, tables in whole sectors", {Shape::kLeftChain, true, true}},
        // Nothing at sector 16: the plain-image container takes the header.
        {"no descriptor at 16", {Shape::kRightChain, true, false}},
    };
    const Node tree = SampleTree();
    const Check expected = Expected(tree);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::ScratchDir dir;
        const Bytes bytes = BuildImage(tree, row.options);
        const Check built = CheckImage(bytes, false);
        // The builder's output is checked first, so a fault here points to the fixtures and not to
        // the engine.
        ASSERT_EQ(built.faults, "");
        // Makes sure the sample still has a table over two sectors; without one the jump across a
        // sector tail would go untested.
        ASSERT_GT(built.tableSectors.at("/many"), 1u);
        const fs::path image = dir / "game.iso";
        testsupport::WriteFileBytes(image, bytes);

        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        EXPECT_TRUE(c.xboxFound && c.xboxOn);
        EXPECT_FALSE(c.iso9660On || c.udfOn);
        EXPECT_STREQ(c.root->name.Text(), "XBOX DVD");
        EXPECT_STREQ(c.volumeLabel, "XBOX DVD");
        // An intact image must load without any diagnostic, so each one kept is a failure.
        for (const auto& d : c.loadDiagnostics.Kept()) ADD_FAILURE() << d.path << ": " << d.reason;
        ExpectSameTree(expected, Loaded(c.root));

        const fs::path out = dir / "out";
        fs::create_directories(out);
        ASSERT_EQ(c.root->Extract(out.c_str(), 1, nullptr, nullptr), 0);
        Check extracted = ListHostTree(out.string());
        // The host listing has no hidden marks, so they are copied over to let the comparison
        // cover the rest.
        extracted.hidden = expected.hidden;
        ExpectSameTree(expected, extracted);
    }
}

// Saves a new Xbox image of `c` and checks it from the outside.
Check SaveAndCheck(QuarnellControl& c, const fs::path& image) {
    EXPECT_EQ(c.WriteImage(image.c_str(), nullptr, nullptr), 0);
    const Bytes bytes = testsupport::ReadFileBytes(image);
    Check check = CheckImage(bytes, true);
    EXPECT_EQ(check.faults, "");
    return check;
}

TEST(XboxImage, EngineWritesTablesTheCheckerAccepts) {
    testsupport::ScratchDir dir;
    const Node tree = SampleTree();
    const Check expected = Expected(tree);
    const fs::path source = dir / "source";
    fs::create_directories(source);
    WriteHostTree(tree, source);

    QuarnellControl c;
    ASSERT_EQ(c.NewImage(), 0);
    for (const Node& n : tree.children) ASSERT_EQ(c.root->AddHostPath((source / n.name).c_str(), nullptr), 0);
    // The host file carries no hidden mark, so it is set on the node before saving.
    FindNode(c.root, {"secret.dat"})->isoFlags |= kIsoHidden;
    // Xbox stands alone: the other volumes' switches are dropped.
    c.xboxOn = true;
    // Switched on only so that the checks after the save can show they were turned off.
    c.udfOn = c.hfsPlusOn = c.pspOn = true;
    const Check written = SaveAndCheck(c, dir / "new.iso");
    EXPECT_FALSE(c.iso9660On || c.udfOn || c.hfsPlusOn || c.pspOn);
    ExpectSameTree(expected, written);
    // Sixty entries of 44 bytes do not fit one sector, which holds 46.
    EXPECT_EQ(written.tableSectors.at("/many"), 2u);

    // What we wrote opens, and a changed copy saved as a new image carries
    // the opened image's data along.
    QuarnellControl reopened;
    ASSERT_EQ(reopened.OpenImage((dir / "new.iso").c_str(), 0, nullptr, nullptr), 0);
    ExpectSameTree(expected, Loaded(reopened.root));
    ASSERT_EQ(FindNode(reopened.root, {"Readme.TXT"})->Rename("Renamed.txt"), 0);
    reopened.SetModified(true);
    Check changed = expected;
    // The data must be copied to the new name before the old one is erased.
    changed.files["/Renamed.txt"] = changed.files["/Readme.TXT"];
    changed.files.erase("/Readme.TXT");
    ExpectSameTree(changed, SaveAndCheck(reopened, dir / "copy.iso"));
}

TEST(XboxImage, ImageIsPaddedToWholeBlocksOf32Sectors) {
    testsupport::ScratchDir dir;
    // Header area up to 264, 735 sectors of data, one of the root's table:
    // the used end is 1000.
    testsupport::WriteTextFile(dir / "big.bin", Pattern(735 * kSector, 7));
    QuarnellControl c;
    ASSERT_EQ(c.NewImage(), 0);
    ASSERT_EQ(c.root->AddHostPath((dir / "big.bin").c_str(), nullptr), 0);
    c.xboxOn = true;
    SaveAndCheck(c, dir / "padded.iso");
    const Bytes image = testsupport::ReadFileBytes(dir / "padded.iso");
    // 1000 used sectors fill 31 blocks and part of another, so the size is 32 * 32 = 1024.
    EXPECT_EQ(image.size(), 1024u * kSector);
    EXPECT_EQ(Find(image, "/big.bin").sector, 264u);
    // The root's table follows the data: 264 + 735 = 999.
    EXPECT_EQ(Find(image, "/").sector, 999u);
    EXPECT_TRUE(AllZero(image, 1000, 1024));
}

TEST(XboxImage, TableLayoutEdges) {
    auto names = [](size_t count, size_t length) {
        std::vector<volumefs::XboxEntry> out;
        for (size_t i = 0; i < count; ++i) {
            volumefs::XboxEntry e;
            // The number has six digits, so `length` must be at least 6. Numbers from 100000 up
            // keep the digit count equal, which makes the entries the same size and already
            // sorted.
            e.name = std::to_string(100000 + i) + std::string(length - 6, 'n');
            e.sector = uint32_t(300 + i);
            out.push_back(e);
        }
        return out;
    };
    auto named = [](std::initializer_list<const char*> list) {
        std::vector<volumefs::XboxEntry> out;
        for (const char* n : list) out.push_back(volumefs::XboxEntry{300, 1, 0, n});
        return out;
    };
    // '_' lies after the letters once they are upper-cased.
    const std::vector<std::string> caseOrder = {"A", "a1", "b", "B1", "_"};
    struct Row {
        const char* name;
        std::vector<volumefs::XboxEntry> entries;
        bool built;
        // Zero means the size is not compared. The empty folder is still covered by its sector
        // count of 0.
        uint32_t size;
        uint32_t sectors;
        std::vector<std::string> order;
    };
    // For the two large rows: 42-character names take 56 bytes, 36 of them fill 2016, and the
    // other 24 end at 2048 + 1344 = 3392. With 255-character names an entry takes 272 bytes, so
    // 128 sectors hold 896; the next would start at 262144, which is 65536 units of four and one
    // more than a link can hold.
    const Row rows[] = {
        {"10-character name: 24 bytes, no padding", named({"abcdefghij"}), true, 24, 1, {"abcdefghij"}},
        {"11-character name: 25 bytes and 3 of 0xFF", named({"abcdefghijk"}), true, 28, 1, {"abcdefghijk"}},
        {"ASCII letters compare upper-cased", named({"b", "_", "B1", "A", "a1"}), true, 0, 1, caseOrder},
        // 56-byte entries: 36 fill a sector, the rest go to the next one.
        {"table over 2 KiB", names(60, 42), true, 2048 + 24 * 56, 2, {}},
        {"empty folder", {}, true, 0, 0, {}},
        // 272-byte entries at 7 a sector pass 16-bit offsets long before 1000.
        {"offsets past 16 bits", names(1000, 255), false, 0, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> table;
        uint32_t size = 0;
        ASSERT_EQ(volumefs::BuildXboxTable(row.entries, kSector, table, size), row.built);
        // After a refused build the output is not looked at.
        if (!row.built) continue;
        if (row.size) {
            EXPECT_EQ(size, row.size);
        }
        EXPECT_EQ(table.size(), size_t(row.sectors) * kSector);
        std::vector<std::string> order;
        EXPECT_EQ(CheckTable(table, size, &order), "");
        EXPECT_EQ(order.size(), row.entries.size());
        if (!row.order.empty()) {
            EXPECT_EQ(order, row.order);
        }
        // The table is handed over in whole sectors, so the bytes from its size to the sector's
        // end must be fill.
        for (size_t at = size; at < table.size(); ++at) ASSERT_EQ(table[at], 0xFF) << at;
    }
}

class XboxInPlace : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(extra / "added");
        testsupport::WriteTextFile(extra / "new.txt", Pattern(9000, 8));
        testsupport::WriteTextFile(extra / "added" / "one.txt", "one\n");
    }

    // Adds, deletes and renames through the engine (two rounds of different
    // edits), and does the same to the expected listing.
    void Edit(QuarnellControl& c, Check& expected, int round) {
        const char* folder = round == 0 ? "Sub" : "EmptyDir";
        const fs::path added = round == 0 ? extra / "new.txt" : extra / "added";
        const char* gone = round == 0 ? "/Sub/z" : "/Sub/deep/x.bin";
        const char* from = round == 0 ? "beta" : "gamma";
        const char* to = round == 0 ? "gamma" : "Delta";
        auto* dir = static_cast<QuarnellNodeTree*>(FindNode(c.root, {folder}));
        ASSERT_NE(dir, nullptr);
        ASSERT_EQ(dir->AddHostPath(added.c_str(), nullptr), 0);
        QuarnellNodeObject* victim =
            round == 0 ? FindNode(c.root, {"Sub", "z"}) : FindNode(c.root, {"Sub", "deep", "x.bin"});
        ASSERT_NE(victim, nullptr);
        ASSERT_EQ(victim->Parent()->RemoveChild(victim), 0);
        ASSERT_EQ(FindNode(c.root, {from})->Rename(to), 0);
        c.SetModified(true);

        const std::string base = std::string("/") + folder + "/";
        if (round == 0) {
            expected.files[base + "new.txt"] = Pattern(9000, 8);
        } else {
            expected.folders.insert(base + "added");
            expected.files[base + "added/one.txt"] = "one\n";
        }
        expected.files.erase(gone);
        // Copied before the erase below, as the old entry holds the only copy of the expected
        // data.
        expected.files[std::string("/") + to] = expected.files[std::string("/") + from];
        expected.files.erase(std::string("/") + from);
    }

    // Must stay declared before `extra`, whose initial value is made from it; members are
    // initialised in order of declaration.
    testsupport::ScratchDir scratch;
    fs::path extra = scratch / "extra";
};

TEST_F(XboxInPlace, AddDeleteRenameKeepAnXboxImage) {
    const Node tree = SampleTree();
    Check expected = Expected(tree);
    Bytes bytes = BuildImage(tree, {Shape::kLeftChain, true, false});
    // A file whose data lie inside the area the layout claims from sector 16.
    const size_t entry = EntryOffset(bytes, "/", "Alpha");
    // Both places are looked up before the entry is changed, since Find would afterwards lead to
    // sector 20.
    const Placed alpha = Find(bytes, "/Alpha");
    std::memcpy(&bytes[20 * kSector], &bytes[size_t(alpha.sector) * kSector], alpha.size);
    // Byte 4 of an entry starts its little-endian sector number, so 20, 0, 0, 0 points the file at
    // sector 20.
    bytes[entry + 4] = 20;
    bytes[entry + 5] = bytes[entry + 6] = bytes[entry + 7] = 0;
    const Placed readme = Find(bytes, "/Readme.TXT");
    const fs::path image = scratch / "game.iso";
    testsupport::WriteFileBytes(image, bytes);

    // The second round updates an image the engine has already updated, so its own layout must
    // also be accepted as a starting point.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            Edit(c, expected, round);
            ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);
        }
        const Bytes after = testsupport::ReadFileBytes(image);
        // The built image had no descriptors at 16 and 17 and no mark at 33, so the strict check
        // passes only if the update wrote them.
        const Check check = CheckImage(after, true);
        EXPECT_EQ(check.faults, "");
        ExpectSameTree(expected, check);
        // This range includes sector 20, so the old bytes of "Alpha" must be cleared and not just
        // left unused.
        EXPECT_TRUE(AllZero(after, 18, 32));
        EXPECT_TRUE(AllZero(after, 34, 232));
        // Data of the opened image stay where they were; what lay in the
        // claimed area moved out of it.
        EXPECT_EQ(Find(after, "/Readme.TXT").sector, readme.sector);
        EXPECT_GE(Find(after, "/Alpha").sector, 264u);

        QuarnellControl reopened;
        ASSERT_EQ(reopened.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        ExpectSameTree(expected, Loaded(reopened.root));
    }
}

// An update in place must not turn an opened Xbox image into another kind: the call returns its
// own error and the file keeps each byte.
TEST_F(XboxInPlace, XboxSwitchedOffIsRefused) {
    const fs::path image = scratch / "game.iso";
    testsupport::WriteFileBytes(image, BuildImage(SampleTree()));
    const Bytes before = testsupport::ReadFileBytes(image);
    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    c.xboxOn = false;
    c.iso9660On = true;
    c.SetModified(true);
    EXPECT_EQ(c.UpdateImage(nullptr, nullptr), kErrInPlaceXboxVolume);
    EXPECT_TRUE(testsupport::ReadFileBytes(image) == before);
}

// Damage written into a built image: what it costs and what stays.
TEST(XboxImage, HostileTablesFailCleanly) {
    const Node tree = SampleTree();
    // `lost` and `kept` are read only when the open succeeds, so rows that expect an error leave
    // them null.
    struct Row {
        const char* name;
        std::function<void(Bytes&)> damage;
        int openResult;
        const char* lost;  // left out of the tree
        const char* kept;  // still loaded
    };
    auto put16 = [](Bytes& b, size_t at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    // Damage to a folder's table costs the whole folder, while a bad data position costs only that
    // file; damage to the root's table fails the open. In the table's-end row, "deep" takes 20
    // bytes and "z" 16, so 36 - 2 = 34 cuts off the name of "z", which lies at byte 34. Cutting
    // one byte would only have removed padding.
    const Row rows[] = {
        {"subtree loop",
         [&](Bytes& b) {
             const size_t e = EntryOffset(b, "/Sub", "z");
             // The table starts on a sector boundary and fits one sector, so the remainder is the
             // entry's offset in it. "z" is at 20, and 20 / 4 = 5 as its right link leads back to
             // itself.
             put16(b, e + 2, uint16_t(e % kSector / 4));
         },
         0, "/Sub", "/Readme.TXT"},
        {"subtree offset past the table", [&](Bytes& b) { put16(b, EntryOffset(b, "/Sub", "z") + 2, 0xFFFF); }, 0,
         "/Sub", "/many"},
        {"entry across the table's end",
         [&](Bytes& b) { put32(b, EntryOffset(b, "/", "Sub") + 8, Find(b, "/Sub").size - 2); }, 0, "/Sub", "/EmptyDir"},
        // An entry at the last 8 bytes of the first sector whose name length
        // byte (in the next sector) makes it reach past the boundary.
        {"entry across a sector boundary",
         [&](Bytes& b) {
             // The first entry's right link becomes 2040 / 4 = 510. That offset lies in the fill
             // after the 46th entry, which ends at 2024.
             put16(b, EntryOffset(b, "/many", "entry_100_with_a_long_name.dat") + 2, (kSector - 8) / 4);
             // Clears the left link of the made-up entry, which would otherwise read as 0xFFFF
             // from the fill.
             put16(b, size_t(Find(b, "/many").sector) * kSector + kSector - 8, 0);
         },
         0, "/many", "/Sub/deep/x.bin"},
        {"folder whose table is an ancestor's",
         [&](Bytes& b) { put32(b, EntryOffset(b, "/Sub", "deep") + 4, Find(b, "/").sector); }, 0, "/Sub/deep",
         "/Sub/z"},
        {"data past the image",
         [&](Bytes& b) { put32(b, EntryOffset(b, "/Sub", "z") + 4, uint32_t(b.size() / kSector)); }, 0, "/Sub/z",
         "/Sub/deep/x.bin"},
        {"name of length 0", [&](Bytes& b) { b[EntryOffset(b, "/Sub", "z") + 13] = 0; }, 0, "/Sub", "/Alpha"},
        {"root table loops",
         [&](Bytes& b) {
             const size_t e = EntryOffset(b, "/", "Readme.TXT");
             // The same self-link as above, but in the root's table, so there is no parent tree
             // left to load.
             put16(b, e + 2, uint16_t(e % kSector / 4));
         },
         kErrInvalidDirectory, nullptr, nullptr},
        {"root table outside the image", [&](Bytes& b) { put32(b, 32 * kSector + 20, 0x7FFFFFFF); },
         kErrInvalidFileEntry, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::ScratchDir dir;
        // Each row damages a fresh image, so the effects do not add up. The bytes are kept to
        // compare with the file at the end.
        Bytes bytes = BuildImage(tree);
        row.damage(bytes);
        const fs::path image = dir / "bad.iso";
        testsupport::WriteFileBytes(image, bytes);
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), row.openResult);
        if (row.openResult != 0) {
            EXPECT_FALSE(c.HasImage());
            continue;
        }
        const Check loaded = Loaded(c.root);
        // The path may name a file or a folder, so both listings are searched.
        EXPECT_FALSE(loaded.files.count(row.lost) || loaded.folders.count(row.lost)) << row.lost;
        EXPECT_TRUE(loaded.files.count(row.kept) || loaded.folders.count(row.kept)) << row.kept;
        // What was left out must be reported, so a partial tree is not taken for a complete one.
        EXPECT_FALSE(c.loadDiagnostics.Empty());
        // What the loader left out is not lost for good by a save in place.
        c.SetModified(true);
        EXPECT_EQ(c.UpdateImage(nullptr, nullptr), kErrDamagedImage);
        EXPECT_TRUE(testsupport::ReadFileBytes(image) == bytes);
    }
}

}  // namespace
