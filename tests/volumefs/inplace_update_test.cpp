// Images made by xorriso and genisoimage, opened, edited through the engine
// and saved back into their own file: other programs must read the result
// (isoinfo listings, xorriso and 7z extraction against the expected tree),
// untouched files keep their sectors and bytes, and a failed save leaves the
// file exactly as it was.
#include "imagemodel/inplace_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "containers/corvin_file.h"
#include "byteio/edc_ecc.h"
#include "byteio/engine_error.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"
#include "byteio/raw_file.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/boot_fixtures.h"
#include "tests/volumefs/iso_tree_support.h"
#include "tests/volumefs/write_fault_file.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Sector numbers in these tests count units of 2048 bytes, so sector 16 starts at byte 32768. The
// 2352-byte frames of a BIN image are addressed separately in its own test.
constexpr uint32_t kSector = 2048;
// What isoinfo -d says when it finds the two extensions.
constexpr const char* kJolietFound = "Joliet with UCS level";
constexpr const char* kRockRidgeFound = "Rock Ridge signatures";

// Byte i is 'a' plus (i * 7 + seed) % 26, so seed 1 gives "bipwd" and so on, repeating after 26
// bytes. Two seeds that differ modulo 26 give texts that differ at each position, so data of one
// file landing in another shows up in a comparison.
std::string Pattern(size_t n, int seed) {
    std::string text(n, '\0');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
    return text;
}

// The sizes matter to the tests: keep.txt with 3000 bytes fills two sectors and b.bin with 70000
// bytes fills 35, the counts later passed to SectorsOf. The files rename.txt, hide.txt and
// gone.txt are there for Edit to change, so renaming one here breaks Edit.
void MakeSource(const fs::path& root) {
    fs::create_directories(root / "dir" / "sub");
    testsupport::WriteTextFile(root / "keep.txt", Pattern(3000, 1));
    testsupport::WriteTextFile(root / "rename.txt", "to be renamed\n");
    testsupport::WriteTextFile(root / "hide.txt", "hidden later\n");
    testsupport::WriteTextFile(root / "dir" / "b.bin", Pattern(70000, 2));
    testsupport::WriteTextFile(root / "dir" / "gone.txt", "deleted later\n");
    testsupport::WriteTextFile(root / "dir" / "sub" / "deep.txt", Pattern(10, 3));
}

// The maker string goes into the command unquoted because it carries options as well as the
// program's name; only the two paths are quoted. A nonzero exit status gives false, and the tool's
// messages are discarded.
bool MakeImage(const std::string& maker, const fs::path& source, const fs::path& image) {
    return RunCommand(maker + " -quiet -o " + ShellQuote(image.string()) + " " + ShellQuote(source.string()) +
                      " 2>/dev/null")
               .status == 0;
}

// Path -> first sector of every file, as `isoinfo -l` (with options) shows it.
std::map<std::string, uint32_t> Extents(const fs::path& image, const std::string& options) {
    // The listing is read as a small state machine: a heading line sets the folder, and the rows
    // after it belong to that folder until the next heading. With the folder "/dir/" and the name
    // "b.bin" the key becomes "/dir/b.bin".
    std::map<std::string, uint32_t> out;
    std::istringstream lines(RunCommand("isoinfo -l " + options + " -i " + ShellQuote(image.string())).output);
    std::string line, folder;
    while (std::getline(lines, line)) {
        const std::string heading = "Directory listing of ";
        if (line.rfind(heading, 0) == 0) {
            folder = line.substr(heading.size());
            continue;
        }
        const size_t open = line.find('['), close = line.find(']');
        // Rows starting with 'd' are directories and are left out, as are lines without the
        // bracketed extent column, such as blank ones.
        if (line.empty() || line[0] == 'd' || open == std::string::npos || close == std::string::npos) continue;
        std::string name = line.substr(close + 1);
        name.erase(0, name.find_first_not_of(' '));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // Plain ISO names carry a version, so "B.BIN;1" is stored as "B.BIN". The lookups in the
        // tests rely on the version being gone.
        if (const size_t version = name.find(';'); version != std::string::npos) name.resize(version);
        // The number after the bracket is padded with blanks, which stoul skips, and it stops at
        // the first character that is not a digit, so "[     35 00]" gives 35.
        out[folder + name] = uint32_t(std::stoul(line.substr(open + 1)));
    }
    return out;
}

std::string IsoinfoDescriptor(const fs::path& image) {
    return RunCommand("isoinfo -d -i " + ShellQuote(image.string())).output;
}

// Gives an empty string on success and a message on failure, so that comparing the result with ""
// prints the reason. The file hide.txt is deleted from the result, which is why the expected trees
// must not hold it either.
std::string ExtractWith(const std::string& tool, const fs::path& image, const fs::path& target) {
    fs::create_directories(target);
    const std::string command =
        tool == "xorriso"
            ? "xorriso -osirrox on -indev " + ShellQuote(image.string()) + " -extract / " + ShellQuote(target.string()) +
                  " >/dev/null 2>&1"
            : "LC_ALL=C.UTF-8 7z x -y -o" + ShellQuote(target.string()) + " " + ShellQuote(image.string()) +
                  " >/dev/null 2>&1";
    if (RunCommand(command).status != 0) return "extraction by " + tool + " failed";
    // Extractors differ on hidden files; they are checked in the model.
    fs::remove(target / "hide.txt");
    return {};
}

// The range is clipped to the end of the file, so a range reaching past it gives fewer bytes and
// one wholly past it gives an empty vector. Sector 16 with a count of 3 covers bytes 32768 to
// 38911.
std::vector<uint8_t> SectorsOf(const fs::path& image, uint32_t first, uint32_t count) {
    const auto bytes = ReadFileBytes(image);
    const size_t from = size_t(first) * kSector, to = std::min(bytes.size(), from + size_t(count) * kSector);
    return from < to ? std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + to) : std::vector<uint8_t>{};
}

// Walks down one name at a time and gives null when a name is missing or when a part before the
// last is not a directory. The last part may be a file, since the directory check runs only when
// another name follows.
QuarnellNodeObject* Find(QuarnellNodeTree* dir, std::initializer_list<const char*> path) {
    QuarnellNodeObject* node = dir;
    for (const char* part : path) {
        if (!node || !node->IsDirectory()) return nullptr;
        node = static_cast<QuarnellNodeTree*>(node)->FindChild(part);
    }
    return node;
}

// Clears the slot's full size first, so no tail of a longer old text remains, then copies at most
// fieldWidth bytes. A longer text is cut, and no terminator is added beyond the zeros already
// there.
void SetText(uint8_t* record, int slot, const char* text) {
    const VolumeTextSlot& s = kVolumeTextSlots[slot];
    std::memset(record + s.recordOffset, 0, s.size);
    std::memcpy(record + s.recordOffset, text, std::min<size_t>(std::strlen(text), s.fieldWidth));
}

// Googletest builds a new fixture for each test, so each starts with its own scratch folder,
// source tree and extra files. The expected folder is only a path here: Edit or the test itself
// creates it.
class InPlaceUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeSource(source);
        fs::create_directories(extra / "added");
        testsupport::WriteTextFile(extra / "new.txt", Pattern(9000, 4));
        testsupport::WriteTextFile(extra / "added" / "one.txt", "one\n");
        // 4097 bytes is one more than two sectors, so the file needs a third sector that is nearly
        // all padding.
        testsupport::WriteTextFile(extra / "added" / "two.txt", Pattern(4097, 5));
    }

    // The edits every table row makes, through the engine; the same edits on
    // a copy of the source give the expected tree.
    void Edit(QuarnellControl& c) {
        QuarnellNodeObject* added = nullptr;
        ASSERT_EQ(c.root->AddHostPath((extra / "new.txt").c_str(), &added), 0);
        auto* dir = static_cast<QuarnellNodeTree*>(Find(c.root, {"dir"}));
        ASSERT_NE(dir, nullptr);
        // Adding a folder brings its contents along: the expected tree gets dir/added with both
        // one.txt and two.txt.
        ASSERT_EQ(dir->AddHostPath((extra / "added").c_str(), &added), 0);
        ASSERT_EQ(dir->RemoveChild(Find(dir, {"gone.txt"})), 0);
        ASSERT_EQ(Find(c.root, {"rename.txt"})->Rename("renamed.txt"), 0);
        QuarnellNodeObject* hide = Find(c.root, {"hide.txt"});
        // The flag is written straight into the node, so the node has to be marked as changed by
        // hand on the next line.
        hide->isoFlags |= kIsoHidden;
        hide->SetChanged(true);
        c.SetVolumeLabel("UPDATED_LABEL");
        // Slot 3 is the publisher text, which isoinfo later prints as "Publisher id: NEW
        // PUBLISHER".
        SetText(c.pvdTexts, 3, "NEW PUBLISHER");
        // SetText writes into the descriptor texts behind the control's back, so the control is
        // told here that it has something to save. An update of an unmodified image returns
        // success without touching the file.
        c.SetModified(true);

        // A recursive copy without an overwrite option throws when a target file already exists.
        // Tests that call Edit more than once therefore remove the expected folder before each
        // call.
        fs::copy(source, expected, fs::copy_options::recursive);
        fs::copy_file(extra / "new.txt", expected / "new.txt");
        fs::copy(extra / "added", expected / "dir" / "added", fs::copy_options::recursive);
        fs::remove(expected / "dir" / "gone.txt");
        fs::rename(expected / "rename.txt", expected / "renamed.txt");
        // The hidden file is still in the image, but ExtractWith drops it from what the tools
        // extract, so the expected tree leaves it out too.
        fs::remove(expected / "hide.txt");
    }

    testsupport::ScratchDir scratch;
    fs::path source = scratch / "source";
    fs::path extra = scratch / "extra";
    fs::path expected = scratch / "expected";
};

// Each image is judged three ways after the save: by isoinfo's listing and descriptor, by
// comparing two tools' extractions with the expected tree, and by reopening it in the engine. The
// last is the only one that looks at the hidden file.
TEST_F(InPlaceUpdateTest, EditedImagesReadBackByOtherTools) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("isoinfo");
    REQUIRE_TOOL("7z");
    struct Row {
        const char* name;
        const char* maker;
        const char* listOptions;  // isoinfo's view of the tree the names come from
    };
    // The last maker writes no Rock Ridge names, so its tree is listed through Joliet instead;
    // without that option the listing would show plain ISO names and the lower-case lookups would
    // fail.
    const Row rows[] = {
        {"xorriso_rr_joliet", "xorriso -as mkisofs -R -J", "-R"},
        {"xorriso_rr", "xorriso -as mkisofs -R", "-R"},
        {"genisoimage_rr_joliet", "genisoimage -R -J", "-R"},
        {"genisoimage_joliet", "genisoimage -J", "-J"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path image = scratch / (std::string(row.name) + ".iso");
        ASSERT_TRUE(MakeImage(row.maker, source, image));
        const auto before = Extents(image, row.listOptions);
        // This check comes before the calls to at(), which would throw on a missing path.
        ASSERT_TRUE(before.count("/keep.txt") && before.count("/dir/b.bin"));
        const auto keepBytes = SectorsOf(image, before.at("/keep.txt"), 2);
        // 70000 bytes take 34 full sectors, or 69632 bytes, and 368 bytes of a 35th. Comparing
        // whole sectors also covers the padding behind the file's end.
        const auto binBytes = SectorsOf(image, before.at("/dir/b.bin"), 35);

        {
            // The inner scope destroys the control before other programs read the file, so what
            // they see cannot depend on a control that is still open.
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            fs::remove_all(expected);
            Edit(c);
            ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);
        }

        const auto after = Extents(image, row.listOptions);
        // A file that was not edited must keep its place as well as its content; the sector
        // numbers and the bytes are therefore compared separately.
        EXPECT_EQ(after.at("/keep.txt"), before.at("/keep.txt"));
        EXPECT_EQ(after.at("/dir/b.bin"), before.at("/dir/b.bin"));
        EXPECT_EQ(SectorsOf(image, after.at("/keep.txt"), 2), keepBytes);
        EXPECT_EQ(SectorsOf(image, after.at("/dir/b.bin"), 35), binBytes);
        EXPECT_TRUE(after.count("/new.txt") && after.count("/dir/added/two.txt") && after.count("/renamed.txt"));
        EXPECT_FALSE(after.count("/dir/gone.txt") || after.count("/rename.txt"));
        const std::string descriptor = IsoinfoDescriptor(image);
        EXPECT_NE(descriptor.find("Volume id: UPDATED_LABEL"), std::string::npos) << descriptor;
        EXPECT_NE(descriptor.find("Publisher id: NEW PUBLISHER"), std::string::npos) << descriptor;
        EXPECT_EQ(ReadFileBytes(image).size() % kSector, 0u);

        for (const char* tool : {"xorriso", "7z"}) {
            const fs::path out = scratch / (std::string(row.name) + "_" + tool);
            ASSERT_EQ(ExtractWith(tool, image, out), "") << tool;
            EXPECT_EQ(isotest::DiffTrees(expected, out), "") << tool;
        }

        QuarnellControl reopened;
        ASSERT_EQ(reopened.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        QuarnellNodeObject* hidden = Find(reopened.root, {"hide.txt"});
        ASSERT_NE(hidden, nullptr);
        EXPECT_TRUE(hidden->isoFlags & kIsoHidden);
    }
}

// Collects the distinct kinds of notice a save sends, through a set passed as the user pointer.
// Returning 0 lets the save go on.
uint32_t RecordKind(CorvinOuputControl*, void* user, uint32_t kind, uintptr_t, uintptr_t) {
    static_cast<std::set<uint32_t>*>(user)->insert(kind);
    return 0;
}

// Moves the data of /first.txt (one sector at most) of a genisoimage image to
// sector 18, which genisoimage leaves unused, by patching its record.
void PutFirstFileAtSector18(const fs::path& image) {
    auto bytes = ReadFileBytes(image);
    // Sector 18 must lie wholly inside the file, since it is overwritten below; 19 sectors are
    // 38912 bytes.
    ASSERT_GT(bytes.size(), 19u * kSector);
    const uint8_t* pvd = &bytes[16 * kSector];
    // The primary descriptor holds the root directory's record at byte 156, and a record keeps its
    // first sector in little-endian order at offset 2. The top byte is widened to unsigned before
    // the shift, so it cannot run into a sign bit.
    const uint32_t rootSector = pvd[156 + 2] | pvd[156 + 3] << 8 | pvd[156 + 4] << 16 | uint32_t(pvd[156 + 5]) << 24;
    uint8_t* dir = &bytes[size_t(rootSector) * kSector];
    // The first byte of a record is its length and leads to the next one; a zero length ends the
    // walk. Only the first sector of the root directory is searched.
    for (size_t at = 0; at < kSector && dir[at] != 0; at += dir[at]) {
        uint8_t* record = dir + at;
        // Byte 32 is the length of the name and byte 33 its start. Comparing nine characters lets
        // "FIRST.TXT;1" match in spite of its version, and the length test rules out shorter names
        // first.
        if (record[32] < 9 || std::memcmp(record + 33, "FIRST.TXT", 9) != 0) continue;
        const uint32_t old = record[2] | record[3] << 8 | record[4] << 16 | uint32_t(record[5]) << 24;
        std::memcpy(&bytes[18 * kSector], &bytes[size_t(old) * kSector], kSector);
        // A directory record stores the sector number twice, little-endian at offset 2 and
        // big-endian at offset 6. Both copies are patched, because readers may use either.
        const uint8_t le[4] = {18, 0, 0, 0};
        std::memcpy(record + 2, le, 4);
        const uint8_t be[4] = {0, 0, 0, 18};
        std::memcpy(record + 6, be, 4);
        testsupport::WriteFileBytes(image, bytes);
        return;
    }
    FAIL() << "FIRST.TXT not found in the root directory";
}

// A Joliet descriptor pushes the terminator from sector 17 to 18, so whatever lies in sector 18
// must be moved out before the terminator is written there. The two rows put different things in
// that sector.
TEST_F(InPlaceUpdateTest, AddingJolietGrowsTheDescriptorArea) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("isoinfo");
    testsupport::WriteTextFile(source / "first.txt", "first file\n");
    // genisoimage: a file's data patched to sector 18 must move; xorriso
    // puts the root directory at 18, which the update writes elsewhere.
    const struct {
        const char* name;
        const char* maker;
        bool patch;
    } rows[] = {{"genisoimage", "genisoimage -R", true}, {"xorriso", "xorriso -as mkisofs -R", false}};
    std::set<uint32_t> kinds;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path image = scratch / (std::string(row.name) + ".iso");
        ASSERT_TRUE(MakeImage(row.maker, source, image));
        if (row.patch) {
            PutFirstFileAtSector18(image);
            // A fatal failure inside the helper ends only the helper, so the patch is confirmed
            // here through isoinfo before the test builds on it.
            ASSERT_EQ(Extents(image, "-R").at("/first.txt"), 18u);
        }
        ASSERT_EQ(IsoinfoDescriptor(image).find(kJolietFound), std::string::npos);
        {
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            // Sector 16 holds the primary descriptor and 17 the terminator, so there is no free
            // place for another descriptor in between.
            ASSERT_EQ(c.terminatorSector, 17u);
            c.jolietWanted = 1;
            c.SetModified(true);
            ASSERT_EQ(c.UpdateImage(RecordKind, &kinds), 0);
        }
        // Progress, nodes, the output control and the checksum notice; never
        // the layout questions of a new image.
        EXPECT_EQ(kinds, (std::set<uint32_t>{kSaveProgress, kSaveNode, kSaveObject, kSaveComputingCrc}));
        // The set outlives the loop; without clearing it, the second image would pass on kinds
        // recorded for the first.
        kinds.clear();
        const auto area = SectorsOf(image, 16, 3);
        EXPECT_EQ(area[0], 1);              // primary
        EXPECT_EQ(area[kSector], 2);        // Joliet supplementary
        EXPECT_EQ(area[2 * kSector], 255);  // terminator
        EXPECT_NE(IsoinfoDescriptor(image).find(kJolietFound), std::string::npos);
        const auto joliet = Extents(image, "-J");
        ASSERT_TRUE(joliet.count("/first.txt"));
        EXPECT_NE(joliet.at("/first.txt"), 18u);
        // Both directory trees must point at the same sector: the file is moved once and not
        // stored a second time for Joliet.
        EXPECT_EQ(Extents(image, "-R").at("/first.txt"), joliet.at("/first.txt"));
        const fs::path out = scratch / (std::string(row.name) + "_out");
        ASSERT_EQ(ExtractWith("xorriso", image, out), "");
        fs::remove(out / "hide.txt");
        // Edit is not used in this test, so the expected tree is simply the source without the
        // hidden file.
        fs::remove_all(expected);
        fs::copy(source, expected, fs::copy_options::recursive);
        fs::remove(expected / "hide.txt");
        EXPECT_EQ(isotest::DiffTrees(expected, out), "");
    }
}

// Goes both ways on one image: the first save removes both extensions, the second starts from that
// result and brings Rock Ridge back.
TEST_F(InPlaceUpdateTest, SwitchingJolietAndRockRidgeOff) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    const fs::path image = scratch / "image.iso";
    ASSERT_TRUE(MakeImage("xorriso -as mkisofs -R -J", source, image));
    // With Joliet the descriptors are primary at 16, Joliet at 17 and terminator at 18. Without it
    // the terminator moves up to 17, and sector 18 should stay as it is.
    const auto oldTerminator = SectorsOf(image, 18, 1);
    {
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        ASSERT_EQ(c.terminatorSector, 18u);
        c.jolietWanted = 0;
        c.rockRidgeOn = false;
        c.SetModified(true);
        ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);
    }
    const std::string descriptor = IsoinfoDescriptor(image);
    EXPECT_EQ(descriptor.find(kJolietFound), std::string::npos) << descriptor;
    EXPECT_EQ(descriptor.find(kRockRidgeFound), std::string::npos) << descriptor;
    EXPECT_EQ(SectorsOf(image, 17, 1)[0], 255);
    // The old terminator after the new one stays as it was.
    EXPECT_EQ(SectorsOf(image, 18, 1), oldTerminator);
    // With both extensions gone only the plain ISO names are left, so dir/b.bin is found in upper
    // case.
    EXPECT_TRUE(Extents(image, "").count("/DIR/B.BIN"));

    // And on again: the names the image now holds are carried in Rock Ridge.
    {
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        ASSERT_FALSE(c.rockRidgeFound);
        c.rockRidgeOn = true;
        c.SetModified(true);
        ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);
    }
    EXPECT_NE(IsoinfoDescriptor(image).find(kRockRidgeFound), std::string::npos);
    EXPECT_TRUE(Extents(image, "-R").count("/DIR/B.BIN"));
}

TEST_F(InPlaceUpdateTest, NothingToSaveAndNothingToSaveInto) {
    REQUIRE_TOOL("xorriso");
    const fs::path image = scratch / "image.iso";
    ASSERT_TRUE(MakeImage("xorriso -as mkisofs -R", source, image));
    const auto bytes = ReadFileBytes(image);
    // Rewriting the same bytes would pass the byte comparison, so the modification time is checked
    // as well.
    const auto stamp = fs::last_write_time(image);

    QuarnellControl fresh;
    ASSERT_EQ(fresh.NewImage(), 0);
    // A new image has no file of its own to save into, so the update fails.
    EXPECT_EQ(fresh.UpdateImage(nullptr, nullptr), kErrFailed);

    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(c.UpdateImage(nullptr, nullptr), 0);
    EXPECT_EQ(ReadFileBytes(image), bytes);
    EXPECT_EQ(fs::last_write_time(image), stamp);

    // A volume the image cannot take in place (Xbox on for an ISO image):
    // refused, file untouched.
    c.SetModified(true);
    c.xboxOn = true;
    EXPECT_EQ(c.UpdateImage(nullptr, nullptr), kErrInPlaceXboxVolume);
    // Cleared again so that the second refusal can come only from the HFS setting.
    c.xboxOn = false;
    c.hfsMapWithoutVolume = true;
    EXPECT_EQ(c.UpdateImage(nullptr, nullptr), kErrHfsImage);
    EXPECT_EQ(ReadFileBytes(image), bytes);
}

TEST_F(InPlaceUpdateTest, ReadOnlyImageFileStaysAsItWas) {
    REQUIRE_TOOL("xorriso");
    const fs::path image = scratch / "image.iso";
    ASSERT_TRUE(MakeImage("xorriso -as mkisofs -R", source, image));
    const auto bytes = ReadFileBytes(image);
    // Made read-only before it is opened: a change of its mode while it is
    // open would count as another program's change of the file.
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    // Remembers that the attribute was set, so that it is taken off again only in that case.
    bool immutable = false;
    if (::geteuid() == 0) {
        // The superuser writes through permissions; an immutable file stops it.
        REQUIRE_TOOL("chattr");
        ASSERT_EQ(RunCommand("chattr +i " + ShellQuote(image.string())).status, 0)
            << "the scratch file system cannot make a file read-only for the superuser";
        immutable = true;
    }
    QuarnellControl c;
    // Opening and editing work on a file that cannot be written; the error comes only from the
    // save.
    ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    Edit(c);
    EXPECT_EQ(c.UpdateImage(nullptr, nullptr), kErrWriteImageFile);
    _bufferPtr<char> pvd;
    // After the refused save the control must still be able to read its image, here the primary
    // descriptor in sector 16.
    EXPECT_EQ(c.ReadSectors(16, 1, &pvd), 0);
    // The attribute has to go before the chmod, which fails on an immutable file, and before the
    // scratch folder can be deleted.
    if (immutable) RunCommand("chattr -i " + ShellQuote(image.string()));
    ::chmod(image.c_str(), 0644);
    EXPECT_EQ(ReadFileBytes(image), bytes);
}

// Counts the writes of an update and fails the chosen one.
struct FaultPlan {
    // Counts from 1, so 1 fails the first write of the update; 0 fails none and only counts.
    uint32_t failing = 0;
    WriteFaultStats stats;
    // The hook keeps a pointer to this plan and reads the failing number when the update calls it,
    // while the wrapper writes into the plan's counters. The plan must therefore stay in place
    // until the update has returned.
    InPlaceUpdateHooks Hooks() {
        InPlaceUpdateHooks hooks;
        hooks.wrapWrites = [this](CorvinFile* journaled) {
            return std::unique_ptr<CorvinFile>(std::make_unique<WriteFaultFile>(journaled, failing, &stats));
        };
        return hooks;
    }
};

// A first run on a copy counts the writes of a successful update, and the later runs repeat the
// same edits with one chosen write failing. The edits in both places must stay alike, or the count
// no longer fits.
TEST_F(InPlaceUpdateTest, WriteFailurePartWayLeavesTheOldImage) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("isoinfo");
    testsupport::WriteTextFile(source / "first.txt", "first file\n");
    const fs::path pristine = scratch / "pristine.iso";
    ASSERT_TRUE(MakeImage("genisoimage -R", source, pristine));
    // With data in sector 18 and Joliet switched on below, the update also has to move a file, so
    // that step is among the writes that can fail.
    PutFirstFileAtSector18(pristine);
    const auto bytes = ReadFileBytes(pristine);
    const auto listing = Extents(pristine, "-R");

    // How many writes a whole update makes (relocation, data, directories,
    // path tables, descriptors, padding).
    uint32_t total = 0;
    {
        const fs::path image = scratch / "count.iso";
        fs::copy_file(pristine, image);
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        fs::remove_all(expected);
        Edit(c);
        c.jolietWanted = 1;
        FaultPlan plan;
        const InPlaceUpdateHooks hooks = plan.Hooks();
        ASSERT_EQ(UpdateImageInPlace(&c, nullptr, nullptr, nullptr, &hooks), 0);
        total = plan.stats.writes;
    }
    // With a total of 12 the loop fails writes 1, 2, 6, 11 and 12. A total of 0 or 1 would put a 0
    // into that list, which means no failure at all.
    ASSERT_GT(total, 4u);

    for (uint32_t failing : {1u, 2u, total / 2, total - 1, total}) {
        SCOPED_TRACE(failing);
        const fs::path image = scratch / "image.iso";
        fs::remove(image);
        fs::copy_file(pristine, image);
        {
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            fs::remove_all(expected);
            Edit(c);
            c.jolietWanted = 1;
            FaultPlan plan;
            plan.failing = failing;
            const InPlaceUpdateHooks hooks = plan.Hooks();
            EXPECT_NE(UpdateImageInPlace(&c, nullptr, nullptr, nullptr, &hooks), 0);
            // Shows that the chosen write was really reached, so the error is not a refusal from
            // before the first write.
            EXPECT_TRUE(plan.stats.failed);
        }
        EXPECT_EQ(ReadFileBytes(image), bytes);
        EXPECT_EQ(Extents(image, "-R"), listing);
        QuarnellControl reopened;
        ASSERT_EQ(reopened.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        // The file deleted in the model must be back when the image is opened anew, since the
        // deletion was never saved.
        EXPECT_NE(Find(reopened.root, {"dir", "gone.txt"}), nullptr);
    }
}

// A descriptor's serial is the checksum over its whole 2048-byte sector. The test changes the
// image, saves it and recomputes that checksum from the file, once to keep the opened serials and
// once to reach given ones.
TEST_F(InPlaceUpdateTest, VolumeSerialsFollowTheOptions) {
    REQUIRE_TOOL("xorriso");
    const fs::path image = scratch / "image.iso";
    ASSERT_TRUE(MakeImage("xorriso -as mkisofs -R -J", source, image));
    struct Row {
        bool keep;
        uint32_t value;
    };
    for (const Row row : {Row{true, 0}, Row{false, 305419896u}}) {
        uint32_t openedPvd = 0, openedSvd = 0;
        {
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            openedPvd = c.pvdSerial;
            openedSvd = c.svdSerial;
            // The keeping row passes 0 as its value, so a nonzero opened serial is needed to tell
            // a kept serial from one taken from the options.
            ASSERT_NE(openedPvd, 0u);
            VolumeIdOptions options;
            options.correctPvdSerial = options.correctSvdSerial = 1;
            options.keepPvdSerial = options.keepSvdSerial = row.keep;
            options.pvdSerial = row.value;
            // The two values differ by one, so a save that gave both descriptors the same serial,
            // or swapped them, would fail.
            options.svdSerial = row.value + 1;
            c.SetModified(true);
            ASSERT_EQ(UpdateImageInPlace(&c, nullptr, nullptr, &options, nullptr), 0);
        }
        const auto area = SectorsOf(image, 16, 2);
        EXPECT_EQ(Checksum32(area.data(), kSector), row.keep ? openedPvd : row.value);
        EXPECT_EQ(Checksum32(area.data() + kSector, kSector), row.keep ? openedSvd : row.value + 1);
    }
}

TEST_F(InPlaceUpdateTest, BinImageIsUpdatedInItsFrames) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("bchunk");
    REQUIRE_TOOL("isoinfo");
    const fs::path iso = scratch / "image.iso";
    const fs::path bin = scratch / "image.bin";
    ASSERT_TRUE(MakeImage("xorriso -as mkisofs -R", source, iso));
    {
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(iso.c_str(), 0, nullptr, nullptr), 0);
        // Makes WriteImage store each sector in a 2352-byte frame, which gives the BIN file the
        // updates below work on.
        c.binOutput = true;
        c.SetModified(true);
        ASSERT_EQ(c.WriteImage(bin.c_str(), nullptr, nullptr), 0);
    }
    // Frames as other mastering tools write them: the last sector of a
    // record carries the end-of-record and end-of-file submode bits.
    auto framed = ReadFileBytes(bin);
    // Without Joliet the terminator is sector 17, so its frame starts at byte 17 * 2352 = 39984.
    uint8_t* terminator = framed.data() + 17 * 2352;
    // A Mode 2 frame holds its four-byte subheader twice, at bytes 16 and 20, so the submode is at
    // 18 and 22 and both copies must agree. 0x89 is end of file 0x80, data 0x08 and end of record
    // 0x01.
    terminator[18] = terminator[22] = 0x89;
    // The frame's check codes cover the subheader, so they have to be computed again after the
    // change.
    FinishMode2Form1Sector(terminator);
    testsupport::WriteFileBytes(bin, framed);
    const auto bytes = ReadFileBytes(bin);
    // A failed update leaves the frames as they were, then one that works.
    for (uint32_t failing : {3u, 0u}) {
        SCOPED_TRACE(failing);
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(bin.c_str(), 0, nullptr, nullptr), 0);
        ASSERT_EQ(c.root->AddHostPath((extra / "new.txt").c_str(), nullptr), 0);
        FaultPlan plan;
        plan.failing = failing;
        const InPlaceUpdateHooks hooks = plan.Hooks();
        const int result = UpdateImageInPlace(&c, nullptr, nullptr, nullptr, &hooks);
        if (failing) {
            EXPECT_NE(result, 0);
            EXPECT_EQ(ReadFileBytes(bin), bytes);
        } else {
            EXPECT_EQ(result, 0);
        }
    }
    EXPECT_EQ(fs::file_size(bin) % 2352, 0u);
    testsupport::WriteTextFile(scratch / "image.cue",
                               "FILE \"image.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // The cue sheet names image.bin without a folder, so bchunk runs inside the scratch folder. It
    // names its output from the given base and the track number, which gives back01.iso.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(scratch.path().string()) + " && bchunk image.bin image.cue back >/dev/null")
                  .status,
              0);
    const auto listed = Extents(scratch / "back01.iso", "-R");
    EXPECT_TRUE(listed.count("/new.txt") && listed.count("/dir/b.bin"));
}

// The boot catalog and the boot image are found by sector number, so an update that adds a file
// must leave both where they were.
TEST_F(InPlaceUpdateTest, BootableImagesStayBootable) {
    REQUIRE_TOOL("isoinfo");
    const fs::path tree = scratch / "boot";
    ASSERT_TRUE(bootfixtures::MakeBootTree(tree));
    // The load size of 4 counts 512-byte units, so 2048 bytes are loaded. The boot info table
    // writes the boot file's own sector into that file, another reason for it not to move.
    const char* args = "-R -J -b isolinux/isolinux.bin -c boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table";
    for (const char* tool : {"xorriso", "genisoimage"}) {
        SCOPED_TRACE(tool);
        const fs::path image = scratch / (std::string(tool) + ".iso");
        ASSERT_TRUE(bootfixtures::MakeIso(tool, args, tree, image));
        const auto before = bootfixtures::ReportElTorito(image);
        ASSERT_EQ(before.images.size(), 1u);
        {
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            ASSERT_TRUE(c.IsBootable());
            ASSERT_EQ(c.root->AddHostPath((extra / "new.txt").c_str(), nullptr), 0);
            ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);
        }
        const auto after = bootfixtures::ReportElTorito(image);
        ASSERT_EQ(after.images.size(), 1u);
        EXPECT_EQ(after.catalogSector, before.catalogSector);
        EXPECT_EQ(after.images[0].lba, before.images[0].lba);
        EXPECT_EQ(after.images[0].loadSize, before.images[0].loadSize);
        EXPECT_EQ(SectorsOf(image, 17, 1)[0], 0);  // the boot record follows the primary descriptor
        EXPECT_NE(IsoinfoDescriptor(image).find(kJolietFound), std::string::npos);
        EXPECT_TRUE(Extents(image, "-R").count("/new.txt"));
        EXPECT_TRUE(Extents(image, "-J").count("/isolinux/isolinux.bin"));
    }
}

TEST_F(InPlaceUpdateTest, DataPastTheVolumeStayWhereTheyAre) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    // An appended partition lies behind the volume xorriso records; no node
    // owns it. A small file fits a hole inside the volume; a large one goes
    // past the end of the file, so the volume spans the partition, which the
    // MBR still names: a second large file must not land on it either.
    const fs::path partition = scratch / "part.img";
    // One mebibyte is 512 sectors, a text long enough to be found again in the image by a plain
    // search.
    const std::string appended = Pattern(1 << 20, 6);
    testsupport::WriteTextFile(partition, appended);
    testsupport::WriteTextFile(extra / "large.bin", Pattern(300000, 7));
    // 2000000 bytes need 977 sectors, more than the partition's 512, while large.bin needs 147.
    testsupport::WriteTextFile(extra / "larger.bin", Pattern(2000000, 8));
    for (const char* added : {"added/one.txt", "large.bin"}) {
        SCOPED_TRACE(added);
        const fs::path image = scratch / "appended.iso";
        fs::remove(image);
        ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -append_partition 2 0xef " + ShellQuote(partition.string()) +
                             " -o " + ShellQuote(image.string()) + " " + ShellQuote(source.string()) + " 2>/dev/null")
                      .status,
                  0);
        const auto before = ReadFileBytes(image);
        const std::string text(before.begin(), before.end());
        const size_t at = text.find(appended);
        ASSERT_NE(at, std::string::npos);
        const std::vector<uint8_t> mbr(before.begin(), before.begin() + 512);
        uint32_t volume = 0;
        {
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            volume = c.volumeSpaceSize;
            // The recorded volume must end at or before the partition's first byte; otherwise the
            // partition would not lie past the volume and the test would prove nothing.
            ASSERT_LE(uint64_t(volume) * kSector, at);
            ASSERT_EQ(c.root->AddHostPath((extra / added).c_str(), nullptr), 0);
            EXPECT_EQ(c.UpdateImage(nullptr, nullptr), 0);
        }
        {
            // The grown volume takes the partition in; the MBR still names it.
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            ASSERT_EQ(c.root->AddHostPath((extra / "larger.bin").c_str(), nullptr), 0);
            EXPECT_EQ(c.UpdateImage(nullptr, nullptr), 0);
        }
        const auto after = ReadFileBytes(image);
        // The size is checked first because the next comparison reads up to the partition's old
        // end, which is inside the file only if the file has not shrunk.
        ASSERT_GE(after.size(), before.size());
        EXPECT_EQ(std::string(after.begin() + at, after.begin() + at + appended.size()), appended);
        EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 512), mbr);
        QuarnellControl reopened;
        ASSERT_EQ(reopened.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        EXPECT_GT(reopened.volumeSpaceSize, volume);
        const fs::path out = scratch / "out";
        fs::remove_all(out);
        ASSERT_EQ(ExtractWith("xorriso", image, out), "");
        // A host path is added under its last name only, so added/one.txt appears in the image's
        // root as one.txt.
        EXPECT_EQ(ReadFileBytes(out / fs::path(added).filename()), ReadFileBytes(extra / added));
        EXPECT_EQ(ReadFileBytes(out / "larger.bin"), ReadFileBytes(extra / "larger.bin"));
        EXPECT_EQ(ReadFileBytes(out / "dir" / "b.bin"), ReadFileBytes(source / "dir" / "b.bin"));
    }
}

}  // namespace
