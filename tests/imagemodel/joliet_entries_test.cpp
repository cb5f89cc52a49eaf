// The Joliet tree read into light entries against the same tree loaded into
// nodes: on tool-made images, some with records changed to flags and extent
// chains tools make only for rare files, and on damaged trees, both reads
// give the same result, the same reports and the same entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/joliet_entries.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/tree_beside.h"
#include "tests/support/fixtures.h"
#include "volumefs/iso_layout.h"
#include "volumefs/iso_record.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Extents in directory records count sectors of this size, so a byte offset in the image is the
// extent times 2048.
constexpr size_t kSector = 2048;
// The root folder's own directory record sits at this offset within its volume descriptor, which
// gives a path lookup a place to start without any parent folder.
constexpr size_t kRootRecordAt = 156;

// Writes a number the way ISO 9660 stores it twice: little-endian in the first four bytes,
// big-endian in the next four. 0xFFFFF0 becomes F0 FF FF 00 00 FF FF F0. Both halves are changed
// together, so a reader of either one meets the same value.
void PutBoth32(Bytes& image, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        image[at + i] = static_cast<uint8_t>(value >> (8 * i));
        image[at + 7 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Reads four little-endian bytes, so on a field stored in both orders it sees the first half only.
// The top byte is widened to unsigned before the shift, since a byte of 0x80 or more would
// otherwise reach the sign bit of an int.
uint32_t Le32(const Bytes& image, size_t at) {
    return image[at] | image[at + 1] << 8 | image[at + 2] << 16 | uint32_t{image[at + 3]} << 24;
}

// Volume descriptors start at sector 16, one to a sector, and a type byte of 255 ends them. The
// first of type 2 is taken. A result of 0 can mean "none" because no descriptor lies below byte
// 32768.
size_t JolietDescriptorAt(const Bytes& image) {
    for (size_t at = 16 * kSector; at + kSector <= image.size() && image[at] != 255; at += kSector)
        if (image[at] == 2) return at;
    return 0;
}

// Where the Joliet record of `path` ("sub/a.txt") lies in the image; 0 when
// there is none.
size_t JolietRecordAt(const Bytes& image, const std::string& path) {
    const size_t descriptor = JolietDescriptorAt(image);
    if (descriptor == 0) return 0;
    size_t record = descriptor + kRootRecordAt;
    size_t from = 0;
    // One round for each part of the path. For "sub/a.txt", of 9 characters, the parts start at 0
    // and 4; the second finds no slash, so it ends at 9, and the next start, 10, ends the loop.
    while (from <= path.size()) {
        const size_t slash = std::min(path.find('/', from), path.size());
        const std::string part = path.substr(from, slash - from);
        const size_t start = Le32(image, record + volumefs::kIsoRecordExtentAt) * kSector;
        const size_t bytes = Le32(image, record + volumefs::kIsoRecordDataLengthAt);
        // A folder whose extent leaves the image counts as not found, as a subspan past the end
        // would be undefined.
        if (start + bytes > image.size()) return 0;
        volumefs::IsoRecordWalker walker(std::span<const uint8_t>(image).subspan(start, bytes), kSector);
        volumefs::IsoRecord rec;
        size_t found = 0;
        // The walker's offset already lies behind the record it has just returned, so taking the
        // record's length off gives the record's first byte.
        while (!found && walker.Next(rec) == volumefs::IsoRecordWalker::Step::Record)
            if (volumefs::JolietIdentifierToName(rec.identifier) == part) found = start + walker.offset() - rec.length;
        if (!found) return 0;
        record = found;
        from = slash + 1;
    }
    return record;
}

// The check is an EXPECT because an ASSERT returns without a value, which a function that returns
// an offset can't do.
size_t RecordOrFail(const Bytes& image, const std::string& path) {
    const size_t at = JolietRecordAt(image, path);
    EXPECT_NE(at, 0u) << path;
    return at;
}

// Records too short to use from the end of the record at `last` on, the
// last of them running past the sector: the folder's walk breaks there.
void BreakWalkAfter(Bytes& image, size_t last) {
    // A record's first byte is its length, so this is where the next record would begin.
    size_t at = last + image[last];
    const size_t sectorEnd = (at / kSector + 1) * kSector;
    // Each false record claims 255 bytes and a name of 250, which leaves no room for the fixed
    // fields before the name. From offset 300 of a sector they lie at 300, 555 and so on to 1830,
    // where 1830 + 255 passes 2048. That last one gets its length byte only, so nothing is written
    // beyond the sector.
    for (;; at += 255) {
        image[at] = 255;
        if (at + 255 > sectorEnd) break;
        image[at + volumefs::kIsoRecordNameLengthAt] = 250;
    }
}

// One entry as either read shows it, copied into plain values so that the two kinds of tree can be
// compared. The defaulted comparison takes in every field, so a field added here must be filled by
// both SeeNodes and SeeEntries.
struct Seen {
    std::string path;
    bool directory = false;
    uint64_t size = 0;
    uint32_t startSector = 0, dataStart = 0, isoFlags = 0;
    std::vector<std::tuple<uint32_t, uint32_t, uint8_t>> extents;
    Bytes record;
    bool operator==(const Seen&) const = default;
};

// Extents and record bytes are printed as counts only: two entries that differ just in their
// contents print the same text in a failure.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    os << s.path << (s.directory ? "/" : "") << " size " << s.size << " at " << s.startSector << "/" << s.dataStart
       << " flags " << s.isoFlags << " extents " << s.extents.size() << " record of " << s.record.size();
    return os;
}

std::vector<std::tuple<uint32_t, uint32_t, uint8_t>> ExtentList(const std::vector<DataExtent>& extents) {
    std::vector<std::tuple<uint32_t, uint32_t, uint8_t>> out;
    for (const DataExtent& e : extents) out.emplace_back(e.sector, e.bytes, e.extAttrLength);
    return out;
}

// Lists a folder before its children, and the children in the order the tree holds them.
// SeeEntries walks the same way, because the test compares the two lists index by index and so
// checks the order too.
void SeeNodes(const QuarnellNodeObject& node, const std::string& path, std::vector<Seen>& out) {
    // The root's record lies in the volume descriptor: only the entries' are read again.
    Bytes record;
    if (node.Parent()) record.assign(node.isoRecord.data(), node.isoRecord.data() + node.isoRecord.size());
    out.push_back(Seen{path, node.IsDirectory(), node.size, node.startSector, NodeDataStart(&node), node.isoFlags,
                       ExtentList(node.Extras().extents), record});
    if (!node.IsDirectory()) return;
    for (const QuarnellNodeObject* child : static_cast<const QuarnellNodeTree&>(node).children)
        SeeNodes(*child, path + "/" + child->name.Text(), out);
}

void SeeEntries(QuarnellControl& control, const JolietEntry& entry, const std::string& path, std::vector<Seen>& out) {
    // An entry without an extent list has a null pointer, which is shown as an empty list to match
    // a node with no extents.
    Seen seen{path, entry.IsDirectory(), entry.size, entry.startSector, entry.dataStart, entry.isoFlags,
              ExtentList(entry.extents ? *entry.extents : std::vector<DataExtent>()), {}};
    // The record's bytes are fetched through the control. Every entry but the root must have one;
    // for the root the call has to return false.
    EXPECT_EQ(JolietTree::RecordOf(control, entry, seen.record), entry.Parent() != nullptr) << path;
    out.push_back(std::move(seen));
    for (const JolietEntry* child : entry.children) {
        EXPECT_EQ(child->Parent(), &entry) << path;
        SeeEntries(control, *child, path + "/" + child->name.Text(), out);
    }
}

using Reports = std::vector<std::tuple<int, uint32_t, std::string, std::string>>;

// Only the reports the list kept can be copied here, so the test compares the total counts
// separately.
Reports ReportsOf(const QuarnellControl& control) {
    Reports out;
    for (const LoadDiagnostic& d : control.loadDiagnostics.Kept()) out.emplace_back(d.code, d.sector, d.path, d.reason);
    return out;
}

// A control that reads the opened image's Joliet records as the pairing with
// the loaded tree reads them; `stopAfter` entries stop the read.
struct JolietReader {
    QuarnellControl control;
    explicit JolietReader(QuarnellControl& opened, bool stop) {
        control.imageFile = opened.imageFile;
        control.sectorSize = opened.sectorSize;
        control.sectorMask = opened.sectorMask;
        control.volumeSpaceSize = opened.volumeSpaceSize;
        // The Joliet descriptor's sector takes the place of the primary one, so whatever this
        // control reads by that field refers to the Joliet tree.
        control.pvdSector = opened.svdSector;
        control.jolietOn = 1;
        control.rockRidgeFound = false;
        // The first call of the watcher asks for the stop. The lambda holds this object's address,
        // so a reader must stay where it was built.
        if (stop) control.loadWatcher = [this](uint64_t) { control.cancelRequested = true; };
    }
    // The file is borrowed from the opened control, which goes on using it, so the pointer is
    // dropped before CloseImage runs.
    ~JolietReader() {
        control.imageFile = nullptr;
        control.CloseImage();
    }
};

struct Case {
    const char* name;
    const char* maker;
    // The source: a tree of folders and files, or one folder of many.
    bool many;
    // Edits the image's bytes before it is opened; null leaves the image as the tool made it.
    std::function<void(Bytes&)> change;
    int result;
    // Whether the reads report damage.
    bool damaged;
};

void MakeTree(const fs::path& src, bool many) {
    // With `many` set only "all" is created; without it, every folder but "all".
    for (const char* folder : {"all", "docs/deep", "sub", "empty-folder"})
        if (many == (folder == std::string_view("all"))) fs::create_directories(src / folder);
    if (many) {
        for (int i = 0; i < 600; ++i) testsupport::WriteTextFile(src / "all" / ("f" + std::to_string(i)), "");
        return;
    }
    testsupport::WriteTextFile(src / "empty.dat", "");
    testsupport::WriteTextFile(src / "data.bin", std::string(3000, 'd'));
    // pa.bin and pb.bin sort next to each other, which the case of two extents relies on; their
    // 5000 and 2100 bytes add up to the 7100 it expects.
    testsupport::WriteTextFile(src / "pa.bin", std::string(5000, 'a'));
    testsupport::WriteTextFile(src / "pb.bin", std::string(2100, 'b'));
    testsupport::WriteTextFile(src / "hid.txt", "hidden\n");
    testsupport::WriteTextFile(src / "assoc.txt", "associated\n");
    testsupport::WriteTextFile(src / "docs" / "deep" / "inner.txt", "inner\n");
    // Long names fill the folder's records past one sector.
    for (int i = 0; i < 20; ++i)
        testsupport::WriteTextFile(src / "docs" / (std::string(50, 'L') + std::to_string(i) + ".text"), "long name\n");
    // e.txt sorts last, so what follows its record in "sub" is free for BreakWalkAfter to fill.
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
        testsupport::WriteTextFile(src / "sub" / name, std::string(100, name[0]));
}

}  // namespace

TEST(JolietEntries, ReadLikeTheNodeTreeOnMadeAndDamagedImages) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("xorriso");
    const auto setFlag = [](const char* path, uint8_t flag) {
        // The flag is added with OR, so the flags the tool set stay.
        return [path, flag](Bytes& image) { image[RecordOrFail(image, path) + volumefs::kIsoRecordFlagsAt] |= flag; };
    };
    const std::vector<Case> cases = {
        {"plain", "genisoimage -quiet -J", false, nullptr, kErrSuccess, false},
        {"with Rock Ridge", "genisoimage -quiet -R -J", false, nullptr, kErrSuccess, false},
        {"other maker", "xorriso -as mkisofs -quiet -R -J", false, nullptr, kErrSuccess, false},
        {"hidden", "genisoimage -quiet -R -J", false, setFlag("hid.txt", volumefs::kIsoFlagHidden), kErrSuccess, false},
        {"associated", "xorriso -as mkisofs -quiet -R -J", false, setFlag("assoc.txt", volumefs::kIsoFlagAssociated),
         kErrSuccess, false},
        // pa.bin and pb.bin, next to each other, become one file of two extents.
        {"two extents", "genisoimage -quiet -R -J", false,
         [](Bytes& image) {
             const size_t first = RecordOrFail(image, "pa.bin"), second = RecordOrFail(image, "pb.bin");
             // The records of one file in several extents must follow each other directly. An
             // ASSERT leaves only this lambda, so the loop below checks for a fatal failure
             // itself.
             ASSERT_EQ(first + image[first], second);
             // The flag says that more extents follow, so it goes on the first record and not on
             // the last.
             image[first + volumefs::kIsoRecordFlagsAt] |= volumefs::kIsoFlagMultiExtent;
             const size_t nameAt = volumefs::kIsoRecordNameAt;
             // Both names have the same length, so the copy fits and no record length changes.
             std::memcpy(&image[second + nameAt], &image[first + nameAt], image[first + volumefs::kIsoRecordNameLengthAt]);
         },
         kErrSuccess, false},
        {"loop", "genisoimage -quiet -R -J", false,
         [](Bytes& image) {
             // Entering "docs" now leads back to the root's own records.
             const size_t root = JolietDescriptorAt(image) + kRootRecordAt;
             PutBoth32(image, RecordOrFail(image, "docs") + volumefs::kIsoRecordExtentAt,
                       Le32(image, root + volumefs::kIsoRecordExtentAt));
         },
         kErrSuccess, true},
        {"data past the end", "genisoimage -quiet -R -J", false,
         [](Bytes& image) { PutBoth32(image, RecordOrFail(image, "data.bin") + volumefs::kIsoRecordExtentAt, 0xFFFFF0); },
         kErrSuccess, true},
        {"folder of no size", "xorriso -as mkisofs -quiet -R -J", false,
         [](Bytes& image) { PutBoth32(image, RecordOrFail(image, "empty-folder") + volumefs::kIsoRecordDataLengthAt, 0); },
         kErrSuccess, true},
        // The folder's files load before its walk breaks: all go with it.
        {"broken after its files", "genisoimage -quiet -R -J", false,
         [](Bytes& image) { BreakWalkAfter(image, RecordOrFail(image, "sub/e.txt")); }, kErrSuccess, true},
        {"root past the end", "genisoimage -quiet -R -J", false,
         [](Bytes& image) { PutBoth32(image, JolietDescriptorAt(image) + kRootRecordAt + volumefs::kIsoRecordExtentAt, 0xFFFFF0); },
         kErrInvalidDirectory, true},
        {"stopped", "genisoimage -quiet -R -J", true, nullptr, kErrCancelled, false},
    };
    testsupport::ScratchDir dir;
    MakeTree(dir / "tree", false);
    MakeTree(dir / "many", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = dir / "case.iso";
        // The image is made anew for each case, so no change carries over into the next.
        const auto made = testsupport::RunCommand(std::string(c.maker) + " -o " + testsupport::ShellQuote(image.string()) +
                                                  " " + testsupport::ShellQuote((dir / (c.many ? "many" : "tree")).string()));
        ASSERT_EQ(made.status, 0) << made.output;
        Bytes bytes = testsupport::ReadFileBytes(image);
        if (c.change) {
            c.change(bytes);
            if (::testing::Test::HasFatalFailure()) return;
            testsupport::WriteFileBytes(image, bytes);
        }
        const size_t descriptor = JolietDescriptorAt(bytes);
        ASSERT_NE(descriptor, 0u);
        // Taken after the change, so a damaged root record reaches both reads: 33 fixed bytes and
        // a name of one byte.
        const Bytes rootRecord(bytes.begin() + descriptor + kRootRecordAt, bytes.begin() + descriptor + kRootRecordAt + 34);

        QuarnellControl opened;
        ASSERT_EQ(opened.OpenImage(image.c_str(), 0, nullptr, nullptr), kErrSuccess);
        const bool stop = c.result == kErrCancelled;
        // Each read has its own control, so neither the reports nor a stop request of one can show
        // up in the other.
        JolietReader asNodes(opened, stop), asEntries(opened, stop);
        asNodes.control.root = new QuarnellNodeTree(&asNodes.control, nullptr, "");
        const int nodesRead = asNodes.control.root->LoadIsoRecord(rootRecord.data(), 1);
        JolietTree tree;
        const int entriesRead = tree.Read(asEntries.control, rootRecord.data());

        EXPECT_EQ(nodesRead, c.result);
        EXPECT_EQ(entriesRead, nodesRead);
        EXPECT_EQ(ReportsOf(asEntries.control), ReportsOf(asNodes.control));
        EXPECT_EQ(asEntries.control.loadDiagnostics.Count(), asNodes.control.loadDiagnostics.Count());
        // Damage changed what loads, never made the test's reads alike.
        EXPECT_EQ(asNodes.control.loadDiagnostics.Empty(), !c.damaged);
        // A read that fails must leave no root behind, and there is nothing further to compare.
        if (nodesRead != kErrSuccess) {
            EXPECT_EQ(tree.Root(), nullptr);
            continue;
        }
        ASSERT_NE(tree.Root(), nullptr);
        std::vector<Seen> nodes, entries;
        SeeNodes(*asNodes.control.root, "", nodes);
        // Records are read through the opened control, not the one that read the tree: an entry's
        // record must be reachable from either.
        SeeEntries(opened, *tree.Root(), "", entries);
        // Must hold before the loop, which indexes both lists by the size of one.
        ASSERT_EQ(entries.size(), nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(entries[i], nodes[i]);
        // Two reads that both lost nearly everything would also agree; this rules that out.
        EXPECT_GT(nodes.size(), 10u);
        if (std::string(c.name) == "two extents") {
            const auto pa = std::find_if(entries.begin(), entries.end(), [](const Seen& s) { return s.path == "/pa.bin"; });
            ASSERT_NE(pa, entries.end());
            EXPECT_EQ(pa->size, 5000u + 2100u);
            EXPECT_EQ(pa->extents.size(), 2u);
        }
    }
}
