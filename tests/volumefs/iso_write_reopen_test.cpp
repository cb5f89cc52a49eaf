// Images we write, opened again by our own reader; opened images and
// generated files saved as new images.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/find_data.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/iso_tree_support.h"
#include "tests/volumefs/iso_write_support.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using namespace isowritetest;

namespace {

// HostListing and ModelListing both reduce a tree to a map of these pairs, so a single map
// comparison checks paths, kinds and sizes together. Folders carry size 0 on both sides, which
// keeps a folder's own size out of the comparison.
struct HostEntry {
    bool directory;
    uint64_t size;
    bool operator==(const HostEntry&) const = default;
};

// Keys are paths relative to root with a leading slash, as in "/sub.dir/dup3.bin"; they have to
// match the form LoadedListing gives or no entry compares equal. The root itself gets no entry.
std::map<std::string, HostEntry> HostListing(const fs::path& root) {
    std::map<std::string, HostEntry> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        bool dir = e.is_directory();
        out["/" + fs::relative(e.path(), root).string()] = {dir, dir ? 0 : e.file_size()};
    }
    return out;
}

std::map<std::string, HostEntry> ModelListing(const QuarnellNodeTree* root) {
    std::map<std::string, HostEntry> out;
    for (const auto& [path, e] : isotest::LoadedListing(root)) out[path] = {e.directory, e.directory ? 0 : e.size};
    return out;
}

// The cast checks nothing, so the node must be non-null and a file. A failed read is recorded as a
// test failure, but the buffer is still returned, zero wherever nothing was stored.
std::vector<uint8_t> ReadNode(QuarnellNodeObject* node) {
    auto* file = static_cast<QuarnellNodeFile*>(node);
    std::vector<uint8_t> data(file->size);
    EXPECT_EQ(file->ReadData(data.data(), 0, file->size), 0);
    return data;
}

// Walks down one path component at a time. Empty pieces are skipped, so a leading slash does no
// harm and "/" gives back dir itself. A missing folder, or a file used as a folder in the middle
// of the path, gives null.
QuarnellNodeObject* Find(QuarnellNodeTree* dir, const std::string& path) {
    std::stringstream parts(path);
    std::string part;
    QuarnellNodeObject* node = dir;
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        if (!node || !node->IsDirectory()) return nullptr;
        node = static_cast<QuarnellNodeTree*>(node)->FindChild(part.c_str());
    }
    return node;
}

// Extent of each named file as isoinfo lists it.
std::map<std::string, std::string> Extents(const fs::path& image, const std::vector<std::string>& names) {
    std::map<std::string, std::string> out;
    // With -R isoinfo prints the Rock Ridge names, so the callers can ask for "a.txt" and not for
    // its ISO 9660 identifier.
    std::istringstream lines(Tool("isoinfo -R -l -i " + ShellQuote(image.string())));
    std::string line;
    while (std::getline(lines, line)) {
        for (const std::string& name : names) {
            // The name has to follow the bracket directly, so a link line ending in "-> a.txt"
            // does not count as a.txt.
            size_t at = line.find("]  " + name);
            // The name must also end at a space or at the end of the line, otherwise "a.txt" would
            // match "a.txt.bak". What is kept is the text from '[' up to but not including ']',
            // which is good enough for comparing two extents.
            if (at != std::string::npos && line.size() >= at + 3 + name.size() &&
                (line.size() == at + 3 + name.size() || line[at + 3 + name.size()] == ' '))
                out[name] = line.substr(line.find('['), line.find(']') - line.find('['));
        }
    }
    return out;
}

// 3,145,805 bytes: 1,536 full sectors of 2,048 bytes and 77 bytes in a last, partly filled one.
constexpr uint32_t kGeneratedSize = 3 * 1024 * 1024 + 77;

// A null buffer makes this a control call, with the request code in the offset's place: a query
// stores the size in *state and a release answers 1. With a buffer it delivers data and stores the
// number of bytes made in *state.
uint32_t Generate(QuarnellNodeObject*, uint32_t offsetOrRequest, void* buffer, uint32_t count, uint32_t* state) {
    if (!buffer) {
        if (offsetOrRequest == kProviderQuery) *state = kGeneratedSize;
        return offsetOrRequest == kProviderRelease ? 1 : 0;
    }
    // The inner min keeps the unsigned subtraction from wrapping when the offset lies past the
    // end. Ten bytes before the end a request for 100 gives 10; at or after the end it gives 0.
    uint32_t n = std::min(count, kGeneratedSize - std::min(offsetOrRequest, kGeneratedSize));
    // Each byte depends on its file position alone (position 37 gives 259, stored as 3), so the
    // content is the same however the reads are cut into pieces.
    for (uint32_t i = 0; i < n; ++i) static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>((offsetOrRequest + i) * 7);
    *state = n;
    return 0;
}

}  // namespace

TEST(IsoWriteReopen, OurReaderSeesTheTreeWeWrote) {
    ScratchDir dir;
    const auto host = HostListing(SourceTree());
    // The third case leaves level and nameCase at their default of 0, while the Rock Ridge case
    // sets both.
    const Switches cases[] = {{"joliet", true, false, 0, 0}, {"rockridge", false, true, 2, 1}, {"both", true, true}};
    for (const Switches& s : cases) {
        SCOPED_TRACE(s.name);
        auto written = MakeImage(s);
        fs::path image = Save(*written, dir.path(), std::string(s.name) + ".iso");
        ASSERT_FALSE(image.empty());
        QuarnellControl opened;
        ASSERT_EQ(opened.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        EXPECT_EQ(opened.rockRidgeFound, s.rockRidge);
        EXPECT_EQ(opened.jolietOn, s.joliet ? 1u : 0u);
        EXPECT_STREQ(opened.volumeLabel, "TESTVOL");
        // Comparing inside EXPECT_TRUE reports a mismatch as a plain false instead of printing two
        // maps of more than 5,000 entries.
        EXPECT_TRUE(ModelListing(opened.root) == host);
        // A file of over 3 MiB, a nested file whose content occurs three times, and a tiny one.
        // The slash is cut off for the host path because appending an absolute path would replace
        // SourceTree() altogether.
        for (const std::string path : {"/big.bin", "/sub.dir/dup3.bin", "/a.txt"})
            EXPECT_EQ(ReadNode(Find(opened.root, path)), ReadFileBytes(SourceTree() / path.substr(1))) << path;
    }
}

TEST(IsoWriteReopen, OpenedImagesAreCopiedOrLaidOutAgain) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    fs::path src = dir / "src";
    fs::create_directories(src / "folder");
    WriteText(src / "a.txt", "alpha\n");
    WriteText(src / "folder" / "b.txt", std::string(70000, 'b'));
    WriteText(src / "shared1.txt", "one content, two names\n");
    // Both names lead to one inode; the Extents check further down expects them to share one
    // extent in the new image too.
    fs::create_hard_link(src / "shared1.txt", src / "shared2.txt");
    fs::create_symlink("a.txt", src / "link");
    fs::path original = dir / "original.iso";
    Tool("genisoimage -quiet -R -J -o " + ShellQuote(original.string()) + " " + ShellQuote(src.string()));

    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(original.c_str(), 0, nullptr, nullptr), 0);

    // Unchanged and saved again as ISO: the same bytes.
    fs::path copy = dir / "copy.iso";
    Recorder quick;
    ASSERT_EQ(c.WriteImage(copy.c_str(), RecordProgress, &quick), 0);
    EXPECT_TRUE(ReadFileBytes(copy) == ReadFileBytes(original));
    // The last progress report has to reach the announced total on the plain copy path as well.
    EXPECT_EQ(quick.lastWritten, quick.total);
    {  // Onto itself, copied or laid out: staged beside it, so every byte is
       // read from the old file before the new one takes the name.
        QuarnellControl own;
        ASSERT_EQ(own.OpenImage(copy.c_str(), 0, nullptr, nullptr), 0);
        ASSERT_EQ(own.WriteImage(copy.c_str(), nullptr, nullptr), 0);
        EXPECT_TRUE(ReadFileBytes(copy) == ReadFileBytes(original));
        // Setting the flag by hand changes nothing in the tree, but it makes WriteImage lay the
        // image out afresh instead of copying it. The extracted files must therefore still equal
        // src.
        own.modified = true;
        ASSERT_EQ(own.WriteImage(copy.c_str(), nullptr, nullptr), 0);
        const fs::path self = dir / "self";
        Tool("xorriso -osirrox on -indev " + ShellQuote(copy.string()) + " -extract / " + ShellQuote(self.string()));
        // Extraction may restore restrictive modes; opening them up lets the comparison read
        // everything.
        RunCommand("chmod -R u+rwx " + ShellQuote(self.string()));
        EXPECT_EQ(isotest::DiffTrees(src, self), "");
    }

    // Laid out again: the data come from the opened image, the shared
    // extent is copied once, the kept Rock Ridge entries (the link) survive.
    c.modified = true;
    fs::path again = Save(c, dir.path(), "again.iso");
    ASSERT_FALSE(again.empty());
    // Different bytes show that the layout path ran and not the plain copy.
    EXPECT_FALSE(ReadFileBytes(again) == ReadFileBytes(original));
    fs::path x = dir / "x";
    Tool("xorriso -osirrox on -indev " + ShellQuote(again.string()) + " -extract / " + ShellQuote(x.string()));
    RunCommand("chmod -R u+rwx " + ShellQuote(x.string()));
    EXPECT_EQ(isotest::DiffTrees(src, x), "");
    // An assertion, because read_symlink throws when the path is not a link.
    ASSERT_TRUE(fs::is_symlink(x / "link"));
    EXPECT_EQ(fs::read_symlink(x / "link"), "a.txt");
    auto extents = Extents(again, {"shared1.txt", "shared2.txt", "a.txt"});
    // All three names must have been found: operator[] would create empty strings for missing
    // ones, and two empty strings would pass as a shared extent.
    ASSERT_EQ(extents.size(), 3u);
    EXPECT_EQ(extents["shared1.txt"], extents["shared2.txt"]);
    EXPECT_NE(extents["shared1.txt"], extents["a.txt"]);

    // BIN output is never a plain copy of the ISO file.
    c.modified = false;
    // With modified cleared, only this switch is left to keep WriteImage from copying the file.
    c.binOutput = true;
    fs::path bin = Save(c, dir.path(), "again.bin");
    ASSERT_FALSE(bin.empty());
    // A raw CD sector takes 2,352 bytes, so a BIN file is a whole number of them.
    EXPECT_EQ(fs::file_size(bin) % 2352, 0u);
}

TEST(IsoWriteReopen, GeneratedFilesComeFromTheirProvider) {
    ScratchDir dir;
    fs::path src = dir / "src";
    fs::create_directories(src);
    WriteText(src / "plain.txt", "plain");
    auto c = MakeImage({"provider", true, true}, src);
    HostFindData find;
    std::strcpy(find.fileName, "generated.bin");
    find.sizeLow = kGeneratedSize;
    QuarnellNodeFile* generated = nullptr;
    ASSERT_EQ(c->root->AddVirtualFile(&find, &generated), 0);
    // The node has no host file behind it; the provider must be in place before Save, which takes
    // the data from it.
    generated->provider = Generate;
    fs::path image = Save(*c, dir.path(), "generated.iso");
    ASSERT_FALSE(image.empty());

    QuarnellControl opened;
    ASSERT_EQ(opened.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    QuarnellNodeObject* node = Find(opened.root, "/generated.bin");
    ASSERT_NE(node, nullptr);
    std::vector<uint8_t> expected(kGeneratedSize);
    uint32_t state = 0;
    // The expected bytes come from one single call, which is valid for any piece size the engine
    // used because the content depends only on position.
    Generate(nullptr, 0, expected.data(), kGeneratedSize, &state);
    EXPECT_TRUE(ReadNode(node) == expected);
}

TEST(IsoWriteReopen, SavingInPlaceKeepsTheSectorsOfImageFiles) {
    REQUIRE_TOOL("genisoimage");
    ScratchDir dir;
    fs::path src = dir / "src";
    fs::create_directories(src);
    WriteText(src / "a.txt", std::string(5000, 'a'));
    fs::path image = dir / "in.iso";
    // Without -R or -J the image has plain ISO 9660 names only, so a.txt is looked up as A.TXT
    // below.
    Tool("genisoimage -quiet -o " + ShellQuote(image.string()) + " " + ShellQuote(src.string()));
    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    auto* file = static_cast<QuarnellNodeFile*>(Find(c.root, "/A.TXT"));
    ASSERT_NE(file, nullptr);
    // Sectors 0 to 15 are the system area and 16 holds the primary descriptor, so file data can
    // only start later.
    ASSERT_GT(file->startSector, 16u);

    CorvinOuputControl out(&c, nullptr, nullptr);  // newImage clear: in place
    _PARENT_DIR_CONTROL parent;
    parent.childIsoName = "A.TXT;1";
    // The parent is pushed before WriteIso because the record takes its identifier from the
    // parent's childIsoName.
    out.PushParentDir(&parent);
    uint8_t record[288] = {};
    ASSERT_EQ(file->WriteIso(&out, record, nullptr), 0);
    // A directory record holds the extent's sector little-endian at bytes 2-5 and the size from
    // byte 10: 5000 is 0x1388, so bytes 10 and 11 are 0x88 and 0x13. Byte 32 is the identifier's
    // length, here 7, and the identifier starts at byte 33.
    EXPECT_EQ(record[2] | record[3] << 8 | record[4] << 16 | uint32_t(record[5]) << 24, file->startSector);
    EXPECT_EQ(record[10] | record[11] << 8, 5000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record) + 33, record[32]), "A.TXT;1");
    EXPECT_EQ(file->writtenSector, file->startSector);
    EXPECT_EQ(file->writtenBy, &out);
}
