// New images written by QuarnellControl::WriteImage, checked by programs we
// did not write: isoinfo, xorriso, 7z and bchunk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/iso_write_support.h"
#include "volumefs/free_space.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

using namespace isowritetest;

// Saves one source tree under three level and case settings and reads it back with isoinfo and
// xorriso, without Joliet or Rock Ridge to supply the real names.
TEST(IsoWriteImage, PlainLevelsAndCasesReadByOtherPrograms) {
    REQUIRE_TOOL("isoinfo");
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const Switches cases[] = {
        {"level1-upper", false, false, 0, 0},
        {"level2-keep", false, false, 1, 1},
        {"iso1999-lower", false, false, 2, 2},
    };
    // Plain identifiers are cut and changed in case, so extracted paths cannot be matched with the
    // source; the contents are compared instead.
    const auto source = ContentMultiset(SourceTree());
    for (const Switches& s : cases) {
        SCOPED_TRACE(s.name);
        auto c = MakeImage(s);
        fs::path image = Save(*c, dir.path(), std::string(s.name) + ".iso");
        ASSERT_FALSE(image.empty());
        EXPECT_EQ(fs::file_size(image) % 2048, 0u);
        // The sector count kept by the control, the size of the file and the volume size in the
        // descriptor have to agree, or readers would see a truncated or overlong volume.
        EXPECT_EQ(fs::file_size(image) / 2048, c->writtenSectors);
        std::string info = Tool("isoinfo -d -i " + ShellQuote(image.string()));
        EXPECT_NE(info.find("Volume id: TESTVOL"), std::string::npos) << info;
        EXPECT_NE(info.find("Volume size is: " + std::to_string(c->writtenSectors)), std::string::npos) << info;
        EXPECT_NE(info.find("NO Joliet present"), std::string::npos) << info;

        // Identifiers: only what the level allows, each at most its length.
        const size_t limit = s.level == 0 ? 12 : s.level == 1 ? 31 : 207;
        for (const std::string& id : IsoIdentifiers(image)) {
            EXPECT_LE(id.size(), limit) << id;
            if (s.level < 2) {
                for (unsigned char ch : id) {
                    EXPECT_TRUE(std::isalnum(ch) || ch == '_' || ch == '.') << id;
                }
            }
            if (s.nameCase == 0) {
                EXPECT_EQ(id.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << id;
            }
            if (s.nameCase == 2 && s.level < 2) {
                EXPECT_EQ(id.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << id;
            }
        }
        fs::path out = dir / (std::string(s.name) + "-x");
        Tool("xorriso -osirrox on -indev " + ShellQuote(image.string()) + " -extract / " + ShellQuote(out.string()));
        // Extracted folders can come out read-only. Write and search permission is given before
        // the tree is read, and lets it be removed afterwards.
        RunCommand("chmod -R u+rwx " + ShellQuote(out.string()));
        EXPECT_TRUE(ContentMultiset(out) == source);
    }
}

// Writes both name trees into one image and checks them separately, as each extractor follows a
// different one: a fault in the Joliet records would not show up in what xorriso extracts, and the
// reverse.
TEST(IsoWriteImage, JolietAndRockRidgeTreesMatchTheSource) {
    REQUIRE_TOOL("isoinfo");
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("7z");
    ScratchDir dir;
    auto c = MakeImage({"joliet-rr", true, true});
    fs::path image = Save(*c, dir.path(), "jr.iso");
    ASSERT_FALSE(image.empty());
    std::string info = Tool("isoinfo -d -i " + ShellQuote(image.string()));
    EXPECT_NE(info.find("Joliet with UCS level 3 found"), std::string::npos) << info;
    EXPECT_NE(info.find("Rock Ridge signatures version 1 found"), std::string::npos) << info;
    std::string rr = Tool("isoinfo -R -l -i " + ShellQuote(image.string()));
    EXPECT_NE(rr.find(kUnicodeName), std::string::npos);
    EXPECT_NE(rr.find(kLongName), std::string::npos);
    std::string joliet = Tool("isoinfo -J -l -i " + ShellQuote(image.string()));
    EXPECT_NE(joliet.find("f4999.txt"), std::string::npos);

    // xorriso follows Rock Ridge; 7z follows Joliet.
    std::string found = Tool("xorriso -indev " + ShellQuote(image.string()) + " -find / -type f");
    // The full path through the nested folders must be reachable by its real name, well beyond the
    // eight directory levels of plain ISO 9660.
    EXPECT_NE(found.find("/level20/bottom.txt"), std::string::npos);
    fs::path x = dir / "xorriso";
    // "-osirrox on" is what lets xorriso copy from the image to disk; extraction is refused
    // without it.
    Tool("xorriso -osirrox on -indev " + ShellQuote(image.string()) + " -extract / " + ShellQuote(x.string()));
    ExpectSameTree(x);
    fs::path z = dir / "7z";
    Tool("7z x -y -o" + ShellQuote(z.string()) + " " + ShellQuote(image.string()) + " >/dev/null");
    ExpectSameTree(z);
}

TEST(IsoWriteImage, JolietOnlyExtractsWith7z) {
    REQUIRE_TOOL("7z");
    ScratchDir dir;
    // Without Rock Ridge the real names exist in the Joliet tree alone, so a full match shows that
    // 7z needed nothing from the shortened identifiers.
    auto c = MakeImage({"joliet", true, false, 1, 1});
    fs::path image = Save(*c, dir.path(), "j.iso");
    ASSERT_FALSE(image.empty());
    fs::path z = dir / "7z";
    Tool("7z x -y -o" + ShellQuote(z.string()) + " " + ShellQuote(image.string()) + " >/dev/null");
    ExpectSameTree(z);
}

// Saves the same nodes as ISO and as BIN, lets bchunk take the user data out of the raw sectors
// and expects the ISO again. This checks where the 2048 data bytes sit in each 2352-byte sector.
TEST(IsoWriteImage, BinConvertsBackToTheSameIso) {
    REQUIRE_TOOL("bchunk");
    ScratchDir dir;
    fs::path small = dir / "small";
    fs::create_directories(small / "folder");
    WriteText(small / "one.txt", "1");
    // 5000 bytes need three sectors, the last one partly filled, so the padding is compared as
    // well.
    WriteText(small / "folder" / "two.txt", std::string(5000, '2'));
    // One tree saved both ways (nodes made while binOutput was clear carry no
    // CD-XA fields, so both layouts are the same).
    auto c = MakeImage({"iso", true, true}, small);
    fs::path iso = Save(*c, dir.path(), "same.iso");
    // Switched after the first save and on the same control, so the two files come from one set of
    // nodes.
    c->binOutput = true;
    fs::path bin = Save(*c, dir.path(), "same.bin");
    ASSERT_FALSE(iso.empty());
    ASSERT_FALSE(bin.empty());
    EXPECT_EQ(fs::file_size(bin) % 2352, 0u);
    testsupport::WriteTextFile(dir / "same.cue", "FILE \"same.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    Tool("cd " + ShellQuote(dir.path().string()) + " && bchunk same.bin same.cue back");
    // bchunk adds the track number to the base name "back", which gives back01.iso.
    auto a = ReadFileBytes(dir / "back01.iso");
    auto b = ReadFileBytes(iso);
    // Must hold before the bytes are compared, because the loop below indexes both buffers with
    // the same offsets.
    ASSERT_EQ(a.size(), b.size());
    // The descriptors' creation and modification times are the only bytes that
    // may differ between two saves.
    for (size_t sector : {16, 17}) {
        for (size_t off = 813; off < 847; ++off) a[sector * 2048 + off] = b[sector * 2048 + off];
    }
    EXPECT_TRUE(a == b);
}

// Covers records that carry a CD-XA field and Rock Ridge entries together: a reader has to step
// over the first to find the second.
TEST(IsoWriteImage, CdXaRecordsOfBinNodesAreReadable) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    fs::path small = dir / "small";
    fs::create_directories(small / "folder");
    WriteText(small / "one.txt", "1");
    WriteText(small / "folder" / "two.txt", "22");
    // Nodes made while BIN output is on carry the CD-XA field and ";1".
    auto c = std::make_unique<QuarnellControl>();
    ASSERT_EQ(c->NewImage(), 0);
    // Has to be set before the files are added, as the nodes take their form when they are made.
    c->binOutput = true;
    c->rockRidgeOn = true;
    c->jolietWanted = 1;
    for (const auto& entry : fs::directory_iterator(small)) ASSERT_EQ(AddHost(*c, c->root, entry.path()), 0);
    // Cleared again before saving, so the image has plain 2048-byte sectors that isoinfo and
    // xorriso can open, while the nodes keep their CD-XA form.
    c->binOutput = false;
    fs::path iso = Save(*c, dir.path(), "xa.iso");
    ASSERT_FALSE(iso.empty());
    std::string listing = Tool("isoinfo -l -i " + ShellQuote(iso.string()));
    EXPECT_NE(listing.find("ONE.TXT;1"), std::string::npos) << listing;
    std::string rr = Tool("isoinfo -R -l -i " + ShellQuote(iso.string()));
    EXPECT_NE(rr.find(" one.txt"), std::string::npos) << rr;
    fs::path x = dir / "x";
    Tool("xorriso -osirrox on -indev " + ShellQuote(iso.string()) + " -extract / " + ShellQuote(x.string()));
    RunCommand("chmod -R u+rwx " + ShellQuote(x.string()));
    auto diff = RunCommand("diff -r " + ShellQuote(small.string()) + " " + ShellQuote(x.string()) + " 2>&1");
    EXPECT_EQ(diff.status, 0) << diff.output;
}

// Rock Ridge has to give back the full names, so `diff` finds no change, while the same files get
// shorter and still distinct names in the Joliet tree.
TEST(IsoWriteImage, NamesLongerThanJolietHoldsAreCutThereOnly) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    fs::path src = dir / "src";
    // The names are 194 and 195 characters long and share their first 190, so cutting them to 110
    // makes them clash.
    const std::string longest = std::string(190, 'n') + ".txt";
    const std::string twin = std::string(190, 'n') + "x.txt";
    fs::create_directories(src / std::string(150, 'd'));
    WriteText(src / longest, "a");
    WriteText(src / twin, "b");
    WriteText(src / std::string(150, 'd') / "in.txt", "c");
    auto c = MakeImage({"long", true, true, 2, 1}, src);
    fs::path iso = Save(*c, dir.path(), "long.iso");
    ASSERT_FALSE(iso.empty());
    fs::path x = dir / "x";
    Tool("xorriso -osirrox on -indev " + ShellQuote(iso.string()) + " -extract / " + ShellQuote(x.string()));
    RunCommand("chmod -R u+rwx " + ShellQuote(x.string()));
    auto diff = RunCommand("diff -r " + ShellQuote(src.string()) + " " + ShellQuote(x.string()) + " 2>&1");
    EXPECT_EQ(diff.status, 0) << diff.output;
    // Joliet: two different names of at most 110 characters, extension kept.
    std::string joliet = Tool("isoinfo -J -l -i " + ShellQuote(iso.string()));
    std::set<std::string> names;
    std::istringstream lines(joliet);
    std::string line;
    while (std::getline(lines, line)) {
        // Picks the lines whose name starts with 'n', the two long files, and passes over the
        // folder of d's. The name begins three characters into the match, after the bracket and
        // two spaces.
        size_t at = line.find("]  n");
        if (at == std::string::npos) continue;
        std::string name = line.substr(at + 3);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        EXPECT_LE(name.size(), 110u);
        EXPECT_EQ(name.substr(name.size() - 4), ".txt");
        names.insert(name);
    }
    // A set, so had both files been cut to the same name it would hold one entry.
    EXPECT_EQ(names.size(), 2u) << joliet;
}

// Saves the tree with and without sharing of equal files, then compares the sizes of the images
// and the extents that isoinfo lists.
TEST(IsoWriteImage, SameFilesAreAllocatedOnce) {
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    auto shared = MakeImage({"once", false, false, 2, 1, false, true});
    fs::path once = Save(*shared, dir.path(), "once.iso");
    auto plain = MakeImage({"twice", false, false, 2, 1});
    fs::path twice = Save(*plain, dir.path(), "twice.iso");
    ASSERT_FALSE(once.empty());
    ASSERT_FALSE(twice.empty());
    // Two copies of 300,000 bytes (147 sectors each) are left out.
    EXPECT_EQ(fs::file_size(twice) - fs::file_size(once), 2u * 147 * 2048);
    std::string listing = Tool("isoinfo -l -i " + ShellQuote(once.string()));
    std::map<std::string, std::string> extents;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        for (const char* name : {"dup1.bin", "dup2.bin", "dup3.bin", "almost.bin"}) {
            // The text between the brackets holds the file's start sector, so equal text means
            // that the records point at the same data.
            if (line.size() > std::strlen(name) && line.find(std::string("]  ") + name) != std::string::npos)
                extents[name] = line.substr(line.find('['), line.find(']') - line.find('['));
        }
    }
    // Needed before the comparisons: operator[] gives an empty string for a missing name, and two
    // missing files would then look shared.
    ASSERT_EQ(extents.size(), 4u) << listing;
    EXPECT_EQ(extents["dup1.bin"], extents["dup2.bin"]);
    EXPECT_EQ(extents["dup1.bin"], extents["dup3.bin"]);
    EXPECT_NE(extents["dup1.bin"], extents["almost.bin"]);
}

// Goes through the progress callback and the ways a save can fail. The failure blocks call
// WriteImage directly to check its result, and several then look for files left behind or source
// files changed.
TEST(IsoWriteImage, ProgressHookCancelAndFailures) {
    ScratchDir dir;
    fs::path small = dir / "small";
    fs::create_directories(small / "folder");
    WriteText(small / "one.txt", "1");
    WriteText(small / "folder" / "two.txt", "22");

    {  // Layout hook accepted: kind 11 for each file with data, 12 last.
        auto c = MakeImage({"hook"}, small);
        Recorder r;
        r.answerToLayout = kSaveLayoutAccepted;
        ASSERT_FALSE(Save(*c, dir.path(), "hook.iso", &r).empty());
        // Two files with data, so two place calls, and the end call comes after everything else.
        EXPECT_EQ(std::count(r.kinds.begin(), r.kinds.end(), kSaveLayoutPlace), 2);
        EXPECT_EQ(r.kinds.back(), kSaveLayoutEnd);
        EXPECT_EQ(r.lastWritten, r.total);
        EXPECT_NE(std::find(r.kinds.begin(), r.kinds.end(), kSaveObject), r.kinds.end());
    }
    {  // Not accepted: neither 11 nor 12.
        auto c = MakeImage({"nohook"}, small);
        Recorder r;
        ASSERT_FALSE(Save(*c, dir.path(), "nohook.iso", &r).empty());
        EXPECT_EQ(std::count(r.kinds.begin(), r.kinds.end(), kSaveLayoutPlace), 0);
        EXPECT_EQ(std::count(r.kinds.begin(), r.kinds.end(), kSaveLayoutEnd), 0);
    }
    {  // Cancel stops the save with a failure.
        auto c = MakeImage({"cancel"}, small);
        Recorder r;
        // Cancels after the first node, when the save is already under way, so the partial output
        // has to be removed as well as the error returned.
        r.cancelAfterNodes = 1;
        EXPECT_NE(c->WriteImage((dir / "cancel.iso").c_str(), RecordProgress, &r), 0);
        EXPECT_FALSE(fs::exists(dir / "cancel.iso"));
    }
    {  // A host file gone at save time fails the save and is named.
        fs::path gone = dir / "gone";
        fs::create_directories(gone);
        WriteText(gone / "vanishing.txt", "soon gone");
        auto c = MakeImage({"gone"}, gone);
        // Removed after the tree was built: the node still names the host file, whose contents are
        // not read until the save.
        fs::remove(gone / "vanishing.txt");
        Recorder r;
        EXPECT_EQ(c->WriteImage((dir / "gone.iso").c_str(), RecordProgress, &r), kErrLoadFile);
        // Exactly one report, carrying both the code and the node, so a caller can tell the user
        // which file failed.
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].first, kErrLoadFile);
        EXPECT_STREQ(r.errors[0].second->name.Data(), "vanishing.txt");
        EXPECT_FALSE(fs::exists(dir / "gone.iso")) << "a failed write leaves no file it made";
    }
    {  // Onto a file the image reads from, at any depth or through a link:
       // refused before the file is emptied.
        auto c = MakeImage({"source"}, small);
        const fs::path link = dir / "link-to-two.txt";
        // The link has a path of its own but leads to two.txt, so comparing path text would miss
        // it; the check has to recognise the file itself.
        fs::create_symlink(small / "folder" / "two.txt", link);
        for (const fs::path& target : {small / "one.txt", small / "folder" / "two.txt", link}) {
            EXPECT_EQ(c->WriteImage(target.c_str(), nullptr, nullptr), kErrCreateFile) << target;
        }
        // The sizes are unchanged at one and two bytes, so the refusal came before the output was
        // opened for writing, which would have emptied them.
        EXPECT_EQ(ReadFileBytes(small / "one.txt").size(), 1u);
        EXPECT_EQ(ReadFileBytes(small / "folder" / "two.txt").size(), 2u);
        const fs::path boot = dir / "boot.img";
        WriteText(boot, std::string(2048, 'b'));
        // The boot image is read during the save but is not a file in the tree, so it needs the
        // same protection as the nodes' sources.
        ASSERT_EQ(c->SetBootImage(boot.c_str(), 0, 0, 4), 0);
        EXPECT_EQ(c->WriteImage(boot.c_str(), nullptr, nullptr), kErrCreateFile);
        EXPECT_EQ(ReadFileBytes(boot).size(), 2048u);
    }
    {  // A layout the writers cannot make (no volume at all) is refused,
       // not half written.
        auto c = MakeImage({"none"}, small);
        // MakeImage was given no Joliet either, so with this off there is no volume left to write.
        c->iso9660On = false;
        EXPECT_NE(c->WriteImage((dir / "none.iso").c_str(), nullptr, nullptr), 0);
        EXPECT_FALSE(fs::exists(dir / "none.iso"));
    }
    {  // No image, no path.
        // NewImage was not called, so there is no tree to save. An empty path and a missing parent
        // folder give the same error code as this.
        QuarnellControl empty;
        EXPECT_EQ(empty.WriteImage((dir / "none.iso").c_str(), nullptr, nullptr), kErrNoFileOpened);
        auto c = MakeImage({"nopath"}, small);
        EXPECT_EQ(c->WriteImage("", nullptr, nullptr), kErrNoFileOpened);
        EXPECT_EQ(c->WriteImage((dir / "missing-folder" / "x.iso").c_str(), nullptr, nullptr),
                  kErrNoFileOpened);
    }
    // The path names a file that does not exist yet, so the free space has to be found through its
    // folder. The first size is larger than a real disk, the second fits.
    EXPECT_EQ(CheckDiskFreeSpace((dir / "x.iso").string(), UINT64_MAX / 2), kErrNoDiskSpace);
    EXPECT_EQ(CheckDiskFreeSpace((dir / "x.iso").string(), 1), 0);
}

// Takes the limit of the path table through a whole save: the builder's refusal has to reach the
// caller of WriteImage as an error.
TEST(IsoWriteImage, MoreDirectoriesThanPathTablesCountIsAnError) {
    ScratchDir dir;
    QuarnellControl c;
    ASSERT_EQ(c.NewImage(), 0);
    c.jolietWanted = 0;
    // 256 x 256 folders plus the root and the 256 parents: over 65,535.
    for (int i = 0; i < 256; ++i) {
        // AddNewFolder hands back the new node through the pointer, and the inner loop needs it as
        // the parent to add to.
        QuarnellNodeTree* parent = nullptr;
        ASSERT_EQ(c.root->AddNewFolder(&parent, ("p" + std::to_string(i)).c_str()), 0);
        for (int j = 0; j < 256; ++j) {
            QuarnellNodeTree* child = nullptr;
            ASSERT_EQ(parent->AddNewFolder(&child, ("c" + std::to_string(j)).c_str()), 0);
        }
    }
    EXPECT_EQ(c.WriteImage((dir / "many.iso").c_str(), nullptr, nullptr), kErrNoImageSpace);
}
