// Opening UDF images that genisoimage and mkudffs made: the tree, the data
// and the partition kinds must be what 7z and udfinfo see; damaged and
// hostile copies fail cleanly or lose only the damaged entries.
#include <gtest/gtest.h>

#include <cstring>

#include "byteio/engine_error.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/iso_tree_support.h"
#include "tests/volumefs/udf_fixtures.h"
#include "imagemodel/udf_reader.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using namespace udffixtures;

namespace {

// Byte offsets into an image are divided by this to get a block number, and extent lengths of one
// block use it too. It fits the images made with 2048-byte blocks, not the 512-byte volume that
// one test opens.
constexpr size_t kSector = 2048;

// Takes the path one component at a time. For "a/b" the first slash is at 1, so "a" is looked up
// and the search resumes at 2; "b" has no slash after it and ends the walk. A missing component
// gives null, which callers must check before they use the result, also after a cast to a file
// node.
QuarnellNodeObject* Find(QuarnellNodeTree* dir, const std::string& path) {
    QuarnellNodeObject* node = dir;
    size_t from = 0;
    while (node && from <= path.size()) {
        const size_t slash = path.find('/', from);
        const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        // Must come before the cast below: a path that goes on past a file, such as
        // "readme.txt/x", gives null here instead of treating the file node as a folder.
        if (!node->IsDirectory()) return nullptr;
        node = static_cast<QuarnellNodeTree*>(node)->FindChild(part.c_str());
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return node;
}

class UdfOpen : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies can rely on both tools.
        // Tests that need a further tool ask for it themselves.
        if (!testsupport::RequireTool("genisoimage") || !testsupport::RequireTool("mkudffs")) GTEST_SKIP();
    }
    // Loops pass the same name for every case, so the bytes of one case take the place of the last
    // one's. The control that had the earlier file open is local to the loop body and is gone by
    // then.
    fs::path Save(const Bytes& image, const std::string& name) {
        const fs::path path = dir_ / name;
        testsupport::WriteFileBytes(path, image);
        return path;
    }
    testsupport::ScratchDir dir_;
};

// Three trees are compared: what 7z extracts, what the loader extracts and the folder the image
// was made from. The checks on single nodes before that tell a wrong tree from wrong data.
TEST_F(UdfOpen, GenisoimageTreeReadsAndExtractsLike7z) {
    REQUIRE_TOOL("7z");
    const fs::path source = UdfTree(dir_ / "src");
    const fs::path image = GenisoimageUdf(source, dir_ / "g.iso");
    const fs::path theirs = dir_ / "theirs";
    // The -tudf switch matters because the image is a bridge: without it 7z could pick the ISO
    // 9660 tree. The UTF-8 locale keeps the names 7z writes comparable with those of the source.
    ASSERT_EQ(RunCommand("LC_ALL=C.UTF-8 7z x -tudf -y -o" + ShellQuote(theirs.string()) + " " + ShellQuote(image.string()) +
                         " >/dev/null 2>&1").status, 0);

    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_TRUE(control.udfFound);
    ASSERT_EQ(control.udfPartitions.size(), 1u);
    EXPECT_EQ(control.udfPartitions[0].kind, uint32_t{kUdfPartitionPhysical});
    // Exact long names exist only in the UDF tree.
    ASSERT_NE(Find(control.root, "docs/" + std::string(150, 'x') + "-long.text"), nullptr);
    EXPECT_NE(Find(control.root, "a/b/c/d/e/f/level7.txt"), nullptr);
    // A folder without children leaves no file behind to prove that it was read, so its node is
    // looked up and its kind checked.
    auto* folder = Find(control.root, "empty-folder");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->IsDirectory());

    // A read across block boundaries from an odd offset.
    auto* csv = static_cast<QuarnellNodeFile*>(Find(control.root, "docs/numbers.csv"));
    ASSERT_NE(csv, nullptr);
    const Bytes expected = testsupport::ReadFileBytes(source / "docs" / "numbers.csv");
    ASSERT_EQ(csv->size, expected.size());
    Bytes piece(5000);
    // Starts on the last byte of the first block: 1 byte there, 4096 from the next two blocks and
    // 903 from the fourth make up the 5000. A slip at either edge shifts the data and shows in the
    // comparison.
    ASSERT_EQ(csv->ReadData(piece.data(), 2047, 5000), 0);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), expected.begin() + 2047));
    // A read that passes the end of the data fails.
    EXPECT_NE(csv->ReadData(piece.data(), csv->size - 10, 11), 0);

    const fs::path ours = dir_ / "ours";
    fs::create_directories(ours);
    ASSERT_EQ(control.root->Extract(ours.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(isotest::DiffTrees(ours, theirs), "");
    EXPECT_EQ(isotest::DiffTrees(ours, source), "");
}

// Each media type makes mkudffs lay out another kind of partition map. The volume is opened, its
// label is checked in the three places that carry it, and the root is counted against udfinfo.
TEST_F(UdfOpen, MkudffsVolumesOfEveryPartitionKind) {
    struct Case {
        const char* media;
        uint32_t kind;  // of the map the tree is read through
    };
    const Case cases[] = {
        {"hd", kUdfPartitionPhysical},
        {"cdrw", kUdfPartitionSparable},
        {"cdr", kUdfPartitionVirtual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media);
        const std::string label = std::string("Vol-") + c.media;
        const fs::path image = Mkudffs(c.media, 2048, label, dir_ / (std::string(c.media) + ".img"), 2048);
        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        EXPECT_FALSE(control.iso9660On);
        EXPECT_TRUE(control.udfFound);
        EXPECT_STREQ(control.volumeLabel, label.c_str());
        // Only the first label.size() characters are compared, so nothing is claimed about what
        // follows the label in this field.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(control.pvdTexts), label.size()), label);
        EXPECT_STREQ(control.root->name.Text(), label.c_str());
        // Everything udfinfo counts lies in the root (mkudffs may add a file).
        const std::string info = RunCommand("udfinfo " + ShellQuote(image.string()) + " 2>/dev/null").output;
        // The newline in front keeps a key from matching the end of a longer one, and the 2 skips
        // that newline and the equals sign: in "\nnumfiles=3" the number starts 10 characters on.
        // An absent key gives -1, so if both are absent the expected count is -3, which no child
        // count can equal.
        const auto count = [&info](const std::string& key) {
            const size_t at = info.find("\n" + key + "=");
            return at == std::string::npos ? -1 : std::stoi(info.substr(at + key.size() + 2));
        };
        // The root is itself one of the directories udfinfo counts, hence the minus one: 0 files
        // and 1 directory mean an empty root.
        EXPECT_EQ(control.root->children.Count(), count("numfiles") + count("numdirs") - 1);
        bool kindFound = false;
        // One match is enough, because a volume can have several maps; a virtual partition, for
        // one, lies on top of a physical one.
        for (const UDFPartition& p : control.udfPartitions) kindFound |= p.kind == c.kind;
        EXPECT_TRUE(kindFound);
    }
}

// Checks the block translation by itself, with numbers that can be worked out by hand: first the
// remapped packet, a packet left alone and the first block past the end, then the same limits for
// a virtual partition.
TEST_F(UdfOpen, SparingTableAndVatTranslateBlocks) {
    // A sparing entry for the packet at 96 (32 blocks) mapped to sector 5000.
    Bytes cdrw = testsupport::ReadFileBytes(Mkudffs("cdrw", 2048, "spared", dir_ / "cdrw.img", 2048));
    const auto tables = FindSectorTags(cdrw, 0);
    ASSERT_FALSE(tables.empty());
    // Every copy of the sparing table gets the same entry, so the result does not depend on which
    // copy the loader uses.
    for (size_t at : tables) {
        // The first map entry starts at byte 56 with the original block, followed by the
        // replacement at 60. The original has to be the start of a packet: 96 is 3 x 32.
        PutLe32(cdrw, at + 56, 96);
        PutLe32(cdrw, at + 60, 5000);
        // The CRC in the tag covers the edited bytes, so the tag is renewed after the edits;
        // otherwise the table would be rejected as damaged.
        Retag(cdrw, at);
    }
    QuarnellControl spared;
    ASSERT_EQ(spared.OpenImage(Save(cdrw, "spared.img").c_str(), 0, nullptr, nullptr), 0);
    uint32_t reference = 0;
    // The translation takes an index into udfPartitions, so the sparable map is found by its kind.
    // The assertion after the loop stops the test when there is none, before the index is used.
    while (reference < spared.udfPartitions.size() && spared.udfPartitions[reference].kind != kUdfPartitionSparable)
        ++reference;
    ASSERT_LT(reference, spared.udfPartitions.size());
    const UDFPartition& p = spared.udfPartitions[reference];
    EXPECT_EQ(p.sparing.packetLength, 32);
    uint32_t sector = 0;
    // Block 100 is 4 blocks into the packet at 96, so it lands on 5000 + 4.
    ASSERT_EQ(volumefs::UdfLogicalToPhysical(&spared, &sector, 100, reference), 0);
    EXPECT_EQ(sector, 5004u);
    // Block 130 belongs to the packet 128 to 159, which has no entry, so it is simply counted from
    // the partition's start.
    ASSERT_EQ(volumefs::UdfLogicalToPhysical(&spared, &sector, 130, reference), 0);
    EXPECT_EQ(sector, p.start + 130);
    // Valid blocks run from 0 to length - 1, which makes the length itself the first one to be
    // refused.
    EXPECT_EQ(volumefs::UdfLogicalToPhysical(&spared, &sector, p.length, reference), kErrUdfInvalidAddress);

    QuarnellControl vat;
    const fs::path cdr = Mkudffs("cdr", 2048, "vat", dir_ / "cdr.img", 2048);
    ASSERT_EQ(vat.OpenImage(cdr.c_str(), 0, nullptr, nullptr), 0);
    for (uint32_t r = 0; r < vat.udfPartitions.size(); ++r) {
        // The same volume also has a map that is not virtual, and only the virtual one has a table
        // to test.
        if (vat.udfPartitions[r].kind != kUdfPartitionVirtual) continue;
        const auto entries = uint32_t(vat.udfPartitions[r].vat.size());
        ASSERT_GT(entries, 0u);
        // The length of a virtual partition is its number of table entries, not a number of blocks
        // on the medium. That makes `entries` the first address out of range below.
        EXPECT_EQ(vat.udfPartitions[r].length, entries);
        EXPECT_EQ(volumefs::UdfLogicalToPhysical(&vat, &sector, 0, r), 0);
        EXPECT_EQ(volumefs::UdfLogicalToPhysical(&vat, &sector, entries, r), kErrUdfInvalidAddress);
    }
    // Another reference than the table holds.
    EXPECT_EQ(volumefs::UdfLogicalToPhysical(&vat, &sector, 0, 9), kErrReadImageFile);
}

// Damaged UDF-only volumes fail with the loader's code and leave no image.
TEST_F(UdfOpen, DamagedUdfOnlyVolumesFail) {
    // Read once and copied for each case, so that no patch builds on another.
    const Bytes sound = testsupport::ReadFileBytes(Mkudffs("hd", 2048, "plain", dir_ / "hd.img", 600));
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything; all they
        // need must come from the image passed in. A patch that leaves out Retag does so to have
        // the tag itself fail.
        void (*patch)(Bytes&);
        int code;
    };
    const Case cases[] = {
        {"five partition maps", [](Bytes& b) { for (size_t at : FindSectorTags(b, 6)) { PutLe32(b, at + 268, 5); Retag(b, at); } },
         kErrUdfTooManyPartitions},
        {"no partition map", [](Bytes& b) { for (size_t at : FindSectorTags(b, 6)) { PutLe32(b, at + 268, 0); Retag(b, at); } },
         kErrUdfMissingPartition},
        {"map table overruns the descriptor",
         [](Bytes& b) { for (size_t at : FindSectorTags(b, 6)) { b[at + 441] = 250; Retag(b, at); } }, kErrUdfMissingPartition},
        {"no anchor", [](Bytes& b) { for (size_t at : FindSectorTags(b, 2)) std::memset(&b[at], 0, kSector); },
         kErrUdfNoAnchor},
        {"logical volume checksum", [](Bytes& b) { for (size_t at : FindSectorTags(b, 6)) b[at + 4] ^= 1; }, 253},
        {"a block size that is not 2048 x 2^n",
         [](Bytes& b) { for (size_t at : FindSectorTags(b, 6)) { PutLe32(b, at + 212, 1000); Retag(b, at); } }, kErrLoadUdf},
        {"file set of length 0",
         [](Bytes& b) { for (size_t at : FindSectorTags(b, 6)) { PutLe32(b, at + 248, 0); Retag(b, at); } }, kErrUdfFileSetId},
        {"a pointer to itself ends the sequence walk",
         [](Bytes& b) {
             // The terminator that ends the first sequence becomes a volume descriptor pointer
             // (tag 3) whose next extent is one sector long and is the sector it stands in. A walk
             // that followed such pointers without a limit would never return.
             const size_t at = FindSectorTags(b, 8).front();
             PutLe16(b, at, 3);
             PutLe32(b, at + 20, kSector);
             PutLe32(b, at + 24, uint32_t(at / kSector));
             // 496 is the 512-byte descriptor without its 16-byte tag. It is set before Retag,
             // since the CRC has to match the length stated here.
             PutLe16(b, at + 10, 496);
             Retag(b, at);
         },
         kErrLoadUdf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = sound;
        c.patch(image);
        QuarnellControl control;
        EXPECT_EQ(control.OpenImage(Save(image, "bad.img").c_str(), 0, nullptr, nullptr), c.code);
        // A failed open must leave nothing half loaded: neither an image nor partitions from
        // descriptors read before the error.
        EXPECT_FALSE(control.HasImage());
        EXPECT_TRUE(control.udfPartitions.empty());
    }
    // 512-byte blocks put the anchor where a 2048-byte sector search finds
    // none: it is found at 256 blocks of that size.
    const fs::path small = Mkudffs("hd", 512, "small", dir_ / "512.img", 4096);
    QuarnellControl control;
    EXPECT_EQ(control.OpenImage(small.c_str(), 0, nullptr, nullptr), 0);
    // With 512-byte blocks, block 256 is at byte 131072, which is 2048-byte sector 64 and not 256.
    // The block size must then be the one the anchor was found with.
    EXPECT_EQ(control.udfBlockSize, 512u);
    EXPECT_STREQ(control.volumeLabel, "small");
}

// Damage to one entry costs only that entry; damage to the volume falls back
// to the ISO 9660 tree of the bridge image.
TEST_F(UdfOpen, HostileBridgeImagesLoseOnlyWhatIsDamaged) {
    // Each case opens successfully. What differs is which tree is used: damage inside the UDF tree
    // leaves out one entry with one warning, while damage to the volume's descriptors gives the
    // ISO 9660 tree and no warning.
    const fs::path source = UdfTree(dir_ / "src");
    const Bytes sound = testsupport::ReadFileBytes(GenisoimageUdf(source, dir_ / "g.iso"));
    struct Case {
        const char* what;
        void (*patch)(Bytes&);
        bool udfTree;
        const char* missing;  // left out of the UDF tree, and warned about
    };
    const Case cases[] = {
        {"a folder that names the root", [](Bytes& b) {
             const size_t fid = FindIdentifier(b, "a");
             const auto fileSets = FindSectorTags(b, 256);
             // The root's address in the file set descriptor (byte 400) overwrites the address in
             // the folder's identifier (byte 20). Folder "a" now leads back to the root, and a
             // loader that entered it would go round for ever.
             std::memcpy(&b[fid + 20], &b[fileSets.at(0) + 400], 16);
             Retag(b, fid);
         }, true, "a"},
        {"an indirect entry that names itself", [](Bytes& b) {
             const size_t fid = FindIdentifier(b, "readme.txt");
             const size_t entry = EntryOf(b, fid);
             // The block number as the identifier gives it, counted within the partition. `entry`
             // is a byte offset in the image, so it cannot stand in for this number in the fields
             // below.
             const uint32_t block = Le32(b, fid + 24);
             std::memset(&b[entry], 0, kSector);
             PutLe16(b, entry, 259);
             PutLe16(b, entry + 2, 2);
             PutLe32(b, entry + 12, block);
             // 36 bytes after the 16-byte tag reach byte 52: the ICB tag up to 36 and then the
             // 16-byte address of the next entry, which is set to this very block.
             PutLe16(b, entry + 10, 36);
             PutLe32(b, entry + 36, kSector);
             PutLe32(b, entry + 40, block);
             Retag(b, entry);
         }, true, "readme.txt"},
        {"an extent past the image", [](Bytes& b) {
             const size_t entry = EntryOf(b, FindIdentifier(b, "readme.txt"));
             // Allocation descriptors follow the 176 fixed bytes and the extended attributes,
             // whose length is at 168. The 4 skips the extent's length to reach its block number:
             // without attributes that is byte 180.
             PutLe32(b, entry + 176 + Le32(b, entry + 168) + 4, 0x7FFFFFF0);
             Retag(b, entry);
         }, true, "readme.txt"},
        {"an entry with allocation descriptors past its end", [](Bytes& b) {
             const size_t entry = EntryOf(b, FindIdentifier(b, "readme.txt"));
             // The field at 172 is the length of the allocation descriptors. 65536 bytes cannot
             // fit in a 2048-byte entry, so trusting it would mean reading far beyond the block.
             PutLe32(b, entry + 172, 0x10000);
             Retag(b, entry);
         }, true, "readme.txt"},
        {"a broken logical volume descriptor", [](Bytes& b) { for (size_t at : FindSectorTags(b, 6)) b[at + 100] ^= 1; },
         false, nullptr},
        {"five partition maps", [](Bytes& b) { for (size_t at : FindSectorTags(b, 6)) { PutLe32(b, at + 268, 5); Retag(b, at); } },
         false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = sound;
        c.patch(image);
        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(Save(image, "bad.iso").c_str(), 0, nullptr, nullptr), 0);
        // Only the UDF tree holds the long name as it is.
        auto* longName = Find(control.root, "docs/" + std::string(150, 'x') + "-long.text");
        // The name is compared as well, so a lookup that succeeds with a shortened name does not
        // count as the UDF tree. When nothing is found the left side is false, as the fallback
        // cases expect.
        EXPECT_EQ(longName && std::string(longName->name.Text()) == std::string(150, 'x') + "-long.text", c.udfTree);
        ASSERT_NE(Find(control.root, "docs/numbers.csv"), nullptr);
        if (!c.udfTree) {
            EXPECT_TRUE(control.udfPartitions.empty());
        }
        // What was left out is the one warning; a UDF tree that could not be
        // used at all leaves none behind it.
        if (c.missing) {
            EXPECT_EQ(Find(control.root, c.missing), nullptr);
            ASSERT_EQ(control.loadDiagnostics.Count(), 1u);
            // Warnings give the path from the root with backslashes, so folder "a" is reported as
            // "\a".
            EXPECT_EQ(control.loadDiagnostics.Kept()[0].path, std::string("\\") + c.missing);
        } else {
            EXPECT_TRUE(control.loadDiagnostics.Empty());
        }
        const fs::path out = dir_ / "out";
        // Emptied for every case, or files from the case before would still lie there when this
        // one extracts.
        fs::remove_all(out);
        fs::create_directories(out);
        EXPECT_EQ(control.root->Extract(out.c_str(), 0, nullptr, nullptr), 0);
    }
}

// Three edits are made to one image, each followed by its own Retag: a file whose data lies inside
// its entry, a file named ".." and a name with a NUL in it. The first must read as before; the
// other two must get harmless names.
TEST_F(UdfOpen, EmbeddedDataAndDotDotNames) {
    const fs::path source = UdfTree(dir_ / "src");
    Bytes image = testsupport::ReadFileBytes(GenisoimageUdf(source, dir_ / "g.iso"));
    // readme.txt's data moved into its file entry.
    const size_t fid = FindIdentifier(image, "readme.txt");
    const size_t entry = EntryOf(image, fid);
    const std::string text = "Read me first.\n";
    const size_t ads = 176 + Le32(image, entry + 168);
    // The low three bits of the ICB flags tell how the data is stored; 3 means inside the entry,
    // where the allocation descriptors would be. The other bits are kept.
    PutLe16(image, entry + 34, uint16_t((Le16(image, entry + 34) & ~7) | 3));
    // For embedded data this field holds the number of data bytes, here 15. The file's own size
    // field is not touched, so the text must be as long as the original.
    PutLe32(image, entry + 172, uint32_t(text.size()));
    std::memcpy(&image[entry + ads], text.data(), text.size());
    // The CRC has to reach the end of the embedded text. Without extended attributes this is 176 +
    // 15 - 16 = 175.
    PutLe16(image, entry + 10, uint16_t(ads + text.size() - 16));
    Retag(image, entry);
    // "ab" renamed "..".
    const size_t ab = FindIdentifier(image, "ab");
    // The name follows the 38 fixed bytes and the implementation use area, whose length is at 36.
    // Its first byte is 8 or 16, the bits per character.
    const size_t name = ab + 38 + Le16(image, ab + 36);
    const size_t unit = image[name] == 8 ? 1 : 2;
    // With 8-bit names this writes bytes 1 and 2, with 16-bit names bytes 2 and 4, the low halves
    // of big-endian characters whose high halves are already zero. The new name has the length of
    // "ab", so no length field changes.
    image[name + unit] = image[name + 2 * unit] = '.';
    Retag(image, ab);
    // A NUL inside "empty.dat".
    const size_t empty = FindIdentifier(image, "empty.dat");
    const size_t emptyName = empty + 38 + Le16(image, empty + 36);
    // The fourth character, the "t", becomes NUL, which is why the node is later looked up as
    // "emp_y.dat".
    image[emptyName + 4 * (image[emptyName] == 8 ? 1 : 2)] = 0;
    Retag(image, empty);

    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(Save(image, "e.iso").c_str(), 0, nullptr, nullptr), 0);
    auto* readme = static_cast<QuarnellNodeFile*>(Find(control.root, "readme.txt"));
    ASSERT_NE(readme, nullptr);
    // Embedded data has no extent of its own, so the start sector is that of the file entry.
    EXPECT_EQ(readme->startSector, entry / kSector);
    std::string read(text.size(), '\0');
    ASSERT_EQ(readme->ReadData(read.data(), 0, uint32_t(read.size())), 0);
    EXPECT_EQ(read, text);
    EXPECT_NE(Find(control.root, "emp_y.dat"), nullptr);

    // Extraction goes one level below "out", so that a file written through ".." would end up in a
    // folder the test can look into.
    const fs::path out = dir_ / "out" / "inner";
    fs::create_directories(out);
    ASSERT_EQ(control.root->Extract(out.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(isotest::EntriesBelow(dir_ / "out").front(), "inner");
    // The name ".." gets an underscore in front. The data must still be that of "ab", since only
    // the name was changed.
    EXPECT_EQ(testsupport::ReadFileBytes(out / "_.."), testsupport::ReadFileBytes(source / "ab"));
    EXPECT_EQ(testsupport::ReadFileBytes(out / "readme.txt"), Bytes(text.begin(), text.end()));
}

TEST_F(UdfOpen, CopiedFileKeepsItsDataAfterTheOriginalGoes) {
    const fs::path source = UdfTree(dir_ / "src");
    const fs::path image = GenisoimageUdf(source, dir_ / "g.iso");
    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    auto* original = Find(control.root, "docs/numbers.csv");
    ASSERT_NE(original, nullptr);
    QuarnellNodeObject* copy = nullptr;
    ASSERT_EQ(control.root->AddCopyOf(original, &copy), 0);
    ASSERT_NE(copy, nullptr);
    // The copy shares the data run with the original instead of having its own, so the run must be
    // counted at least twice while both nodes exist.
    EXPECT_GE(copy->dataRun->references, 2u);
    auto* docs = static_cast<QuarnellNodeTree*>(Find(control.root, "docs"));
    ASSERT_EQ(docs->RemoveChild(original), 0);
    // Work left over from the removal is finished before the copy is read, so a data run released
    // too early would show in the extraction. `original` must not be used from here on.
    control.DrainBackgroundWork();
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    ASSERT_EQ(copy->Extract(out.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(out / "numbers.csv"), testsupport::ReadFileBytes(source / "docs" / "numbers.csv"));
}

}  // namespace

namespace {

// Save As writes the tree read from UDF, with the data read through the UDF
// allocation descriptors: with UDF kept on, a new UDF bridge that 7z reads
// back; with UDF off, ISO 9660 with Rock Ridge alone.
TEST_F(UdfOpen, SaveAsWritesTheUdfTreeWithAndWithoutUdf) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("7z");
    const fs::path source = UdfTree(dir_ / "src");
    const fs::path image = GenisoimageUdf(source, dir_ / "g.iso");
    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    // Unchanged, the image would be copied whole.
    control.SetModified(true);
    const fs::path bridge = dir_ / "bridge.iso";
    ASSERT_EQ(control.WriteImage(bridge.c_str(), nullptr, nullptr), 0);
    const fs::path fromUdf = dir_ / "from-udf";
    ASSERT_EQ(RunCommand("7z x -tudf -y -o" + ShellQuote(fromUdf.string()) + " " + ShellQuote(bridge.string()) +
                         " >/dev/null 2>&1").status, 0);
    // Every name whole, the one of 160 characters too (one byte each).
    EXPECT_EQ(isotest::DiffTrees(fromUdf, source), "");
    // The same control is saved a second time, so the first save must have left the tree and its
    // link to the source image usable. Rock Ridge is needed now, because it alone carries the long
    // names once UDF is off.
    control.udfOn = false;
    control.rockRidgeOn = true;
    const fs::path saved = dir_ / "saved.iso";
    ASSERT_EQ(control.WriteImage(saved.c_str(), nullptr, nullptr), 0);
    const fs::path out = dir_ / "out";
    // The -osirrox switch comes before -extract because xorriso refuses to copy files to disk
    // until it is turned on.
    ASSERT_EQ(RunCommand("xorriso -osirrox on -indev " + ShellQuote(saved.string()) + " -extract / " +
                         ShellQuote(out.string()) + " >/dev/null 2>&1").status, 0);
    EXPECT_EQ(isotest::DiffTrees(out, source), "");
}

}  // namespace

// 2.01 volumes keep every file in an extended file entry; no tool writes
// extended allocation descriptors, so one file's are rewritten as such.
// Both read back byte for byte.
TEST_F(UdfOpen, ExtendedEntriesAndExtendedDescriptors) {
    // The same checks run on the volume as udfclient wrote it and on a copy where the descriptors
    // of "big.bin" are rewritten, so a failure in the second round alone points to the extended
    // descriptors.
    REQUIRE_TOOL("udfclient");
    const fs::path source = ToolSource(dir_ / "src");
    const Bytes image = testsupport::ReadFileBytes(
        UdfclientVolume("--udfrev=0x0201", 2048, 24ull << 20, source, dir_ / "efe.img"));
    for (const Bytes& bytes : {image, WithExtendedAds(image, "big.bin")}) {
        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(Save(bytes, "in.img").c_str(), 0, nullptr, nullptr), 0);
        for (const char* path : {"note.txt", "big.bin", "sub/inner.txt"}) {
            SCOPED_TRACE(path);
            auto* file = static_cast<QuarnellNodeFile*>(Find(control.root, path));
            ASSERT_NE(file, nullptr);
            const Bytes expected = testsupport::ReadFileBytes(source / path);
            // Stops the test on a wrong size, before a buffer of the expected length is read and
            // compared.
            ASSERT_EQ(file->size, expected.size());
            Bytes data(expected.size());
            ASSERT_EQ(file->ReadData(data.data(), 0, uint32_t(data.size())), 0);
            EXPECT_EQ(data, expected);
        }
    }
}
