// Edits saved in place and as a copy: fsck.fat, mdir and fls agree with
// our tree, untouched entries keep their bytes, short-name tails come out
// as mdir shows them, a label is kept in one entry, and a hidden flag
// changes only the attribute byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "boot/fat_control.h"
#include "boot/fat_layout.h"
#include "boot/fat_nodes.h"
#include "byteio/engine_error.h"
#include "tests/boot/fat_image_fixtures.h"
#include "tests/marlow/fs/fat_fixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/traced_child.h"
#include "tests/volumefs/write_fault_file.h"
#include "volumefs/update_journal.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Edits FAT images through the document and its nodes, saves them, and judges the result from
// outside: by the tools, by a fresh open or by the raw bytes. Edits wait in memory until Save or
// SaveAs, so the bytes to compare with are taken before that call. Some tests break a save on
// purpose through a hook around the file it writes to, with a failing write or a process ended at
// a chosen write, and then look for the old bytes and for the journal beside the image. The last
// test follows the progress callback.
CorvinFATTreeObject* RootOf(CorvinFATControl& doc) { return doc.FatRoot(); }

// The path is given from the root without a leading slash. Only the output comes back, so a file
// that cannot be read shows up as a mismatch in the caller's comparison.
std::string Mtype(const fs::path& image, const std::string& path) {
    return RunCommand("MTOOLS_SKIP_CHECK=1 mtype -i " + ShellQuote(image.string()) + " " + ShellQuote("::/" + path))
        .output;
}

// The locale is set so that names outside ASCII are printed as UTF-8. An empty folder name lists
// the root, and with it the volume label in the heading.
std::string MdirListing(const fs::path& image, const std::string& folder) {
    return RunCommand("LANG=C.UTF-8 MTOOLS_SKIP_CHECK=1 mdir -i " + ShellQuote(image.string()) + " " +
                      ShellQuote("::/" + folder))
        .output;
}

// The 32 bytes of a loaded node's short entry in the image file.
std::string EntryBytes(CorvinFATControl& doc, const fs::path& image, CorvinFATDIObject* node) {
    // The node must have a parent: the root has no entry of its own to read.
    auto* parent = static_cast<CorvinFATTreeObject*>(node->Parent);
    uint64_t offset = 0;
    // The fixed root area is one flat run of bytes, so the slot alone gives the place: slot 5 lies
    // 160 bytes after RootStart.
    if (parent->IsRootArea()) {
        offset = doc.RootStart + uint64_t(node->EntrySlot) * 32;
    } else {
        uint32_t cluster = 0;
        // A folder's directory is a chain of clusters that need not lie side by side, so the
        // slot's byte is first turned into a cluster. With 2048-byte clusters slot 70 is byte
        // 2240, in the second cluster of the chain, and the remainder 192 is its place there.
        EXPECT_EQ(doc.ClusterAtOffset(uint32_t(parent->FirstUnit), uint64_t(node->EntrySlot) * 32, &cluster), 0);
        offset = doc.ClusterOffset(cluster) + (uint64_t(node->EntrySlot) * 32) % doc.ClusterBytes;
    }
    return fatimage::DirectoryBytes(image, offset, 32);
}

// A FAT16 volume holding a few files and folders, made by the tools.
fs::path ToolVolume(const testsupport::ScratchDir& dir, int type = 16, uint64_t kib = 20 * 1024) {
    // Each file has a part in the tests: some are deleted, renamed or moved, the others must come
    // through a save as they were. The names are a mix of plain upper-case 8.3 ones and ones that
    // need long-name entries. The source folder stays in the scratch folder beside the image.
    const fs::path src = dir / "tool-src", image = dir / "tool.img";
    fs::create_directories(src / "keep" / "inner");
    testsupport::WriteTextFile(src / "keep" / "inner" / "leaf.txt", "leaf\n");
    testsupport::WriteTextFile(src / "keep" / "A rather long kept name.txt", "kept\n");
    testsupport::WriteTextFile(src / "gone.txt", "to be deleted\n");
    testsupport::WriteTextFile(src / "rename me.txt", "renamed\n");
    testsupport::WriteTextFile(src / "MOVEME.TXT", "moved\n");
    testsupport::WriteTextFile(src / "UNTOUCH.TXT", "untouched\n");
    // EXPECT and not ASSERT, which can only be used in a function that returns void.
    EXPECT_TRUE(fattest::MakeFat(image, type, "", kib, src));
    return image;
}

TEST(FatSave, EditsSavedInPlaceAgreeWithTheTools) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("fls");
    testsupport::ScratchDir dir;
    const fs::path image = ToolVolume(dir);
    const fs::path host = dir / "host";
    fattest::MakeSourceTree(host / "added", false);
    // mdir shows a character outside the BMP as "__"; reading one is checked
    // on tool-made volumes.
    for (const auto& e : fs::directory_iterator(host / "added" / "docs"))
        if (e.path().filename().string().find("\xF0\x9F\x98\x80") != std::string::npos) fs::remove(e.path());
    testsupport::WriteTextFile(host / "Readme.txt", "read me\n");

    auto doc = fatimage::OpenFat(image);
    ASSERT_TRUE(doc);
    CorvinFATTreeObject* root = RootOf(*doc);
    auto* untouched = static_cast<CorvinFATDIObject*>(root->FindChild("UNTOUCH.TXT"));
    ASSERT_TRUE(untouched);
    // Taken before the first edit. After the save the entry is looked up again through the node's
    // slot, so what is compared is the entry's content wherever it then lies.
    const std::string untouchedBefore = EntryBytes(*doc, image, untouched);

    CorvinDIObject* readme = nullptr;
    ASSERT_EQ(root->AddHostPath((host / "Readme.txt").c_str(), &readme), 0);
    EXPECT_EQ(readme->ShortName, "Readme.txt");
    // The mixed case does not fit a plain short entry, so the name takes a long entry as well. One
    // such entry holds 13 characters and this name has 10, which makes one long and one short
    // slot.
    EXPECT_EQ(static_cast<CorvinFATDIObject*>(readme)->SlotsHeld(), 2u);
    ASSERT_EQ(root->AddHostPath((host / "added").c_str(), nullptr), 0);
    CorvinDIObject* folder = nullptr;
    // Without a name the folder gets the default one.
    ASSERT_EQ(root->NewFolder(nullptr, &folder), 0);
    EXPECT_EQ(folder->Name, "New Folder");
    ASSERT_EQ(root->FindChild("rename me.txt")->Rename("A new and much longer name.text"), 0);
    // A move between folders takes the entry out of one directory and puts it into another; the
    // content is read back below through the new path.
    ASSERT_EQ(static_cast<CorvinFATTreeObject*>(folder)->MoveChild(root->FindChild("MOVEME.TXT"), nullptr), 0);
    ASSERT_EQ(root->FindChild("keep")->Rename("kept folder"), 0);
    ASSERT_EQ(root->FindChild("gone.txt")->Delete(), 0);
    // Given in mixed case, the label is in capitals on the disk and after a new open.
    doc->SetLabel("Edited");
    EXPECT_TRUE(doc->Modified);

    ASSERT_EQ(doc->Save(nullptr, nullptr), 0);
    // The journal lives only as long as the save: one left behind would be taken by the next open
    // for a save cut off half way and undone.
    EXPECT_FALSE(fs::exists(UpdateJournalPath(image.string())));
    EXPECT_TRUE(fatimage::FsckClean(image));
    // Taken from the tree that was edited, not from a new open, so the tools are held to what the
    // document believes it has saved.
    const auto ours = fatimage::TreePaths(doc->Root);
    EXPECT_EQ(fatimage::MdirPaths(image), ours);
    // Both sides go through the same cut, so what it takes away cannot count as a difference.
    EXPECT_EQ(fattest::CutAsFls(fatimage::FlsPaths(image)), fattest::CutAsFls(ours));
    EXPECT_EQ(Mtype(image, "Readme.txt"), "read me\n");
    EXPECT_EQ(Mtype(image, "New Folder/MOVEME.TXT"), "moved\n");
    EXPECT_EQ(Mtype(image, "kept folder/inner/leaf.txt"), "leaf\n");
    EXPECT_EQ(Mtype(image, "A new and much longer name.text"), "renamed\n");
    EXPECT_NE(MdirListing(image, "").find("Volume in drive : is EDITED"), std::string::npos);
    EXPECT_EQ(EntryBytes(*doc, image, untouched), untouchedBefore);

    // Reopened, the same tree comes back, and what was added extracts as it was.
    auto again = fatimage::OpenFat(image);
    ASSERT_TRUE(again);
    EXPECT_EQ(fatimage::TreePaths(again->Root), ours);
    EXPECT_EQ(again->Label, "EDITED");
    // Extracting a node other than the root makes a folder of its own name in the target, so the
    // copy to compare is out/added.
    ASSERT_EQ(again->Root->FindChild("added")->Extract((dir / "out").c_str(), 0, nullptr, nullptr), 0);
    const auto diff = RunCommand("diff -r " + ShellQuote((host / "added").string()) + " " +
                                 ShellQuote((dir / "out" / "added").string()) + " 2>&1");
    EXPECT_EQ(diff.status, 0) << diff.output;
}

TEST(FatSave, NumericTailsAsMdirShowsThem) {
    REQUIRE_TOOL("mdir");
    testsupport::ScratchDir dir;
    auto doc = fatimage::NewFloppy(dir.path(), 0);
    ASSERT_TRUE(doc);
    CorvinFATTreeObject* root = RootOf(*doc);
    std::vector<CorvinDIObject*> added;
    // The first name has no number, the next ones end in 1 to 11, and all twelve shorten to the
    // same six letters and the same three of the extension. Only the tail can keep them apart, and
    // it is given in the order of adding.
    for (int i = 0; i < 12; ++i) {
        const fs::path file = dir / "host" / ("Long file name" + (i ? std::to_string(i) : std::string()) + ".text");
        fs::create_directories(file.parent_path());
        testsupport::WriteTextFile(file, std::to_string(i));
        CorvinDIObject* node = nullptr;
        ASSERT_EQ(root->AddHostPath(file.c_str(), &node), 0);
        added.push_back(node);
    }
    // Stem and tail share eight characters. A one-digit tail leaves six letters, Longfi~9, and a
    // two-digit one leaves five, Longf~10. The four-letter extension is cut to three.
    EXPECT_EQ(added[0]->ShortName, "Longfi~0.tex");
    EXPECT_EQ(added[1]->ShortName, "Longfi~1.tex");
    EXPECT_EQ(added[9]->ShortName, "Longfi~9.tex");
    EXPECT_EQ(added[10]->ShortName, "Longf~10.tex");
    // A freed tail is given again.
    ASSERT_EQ(added[0]->Delete(), 0);
    // Were tails only counted upwards, this name would get ~12; it takes the ~0 that the deleted
    // file gave back.
    const fs::path third = dir / "host" / "Long file name again.text";
    testsupport::WriteTextFile(third, "again");
    CorvinDIObject* node = nullptr;
    ASSERT_EQ(root->AddHostPath(third.c_str(), &node), 0);
    EXPECT_EQ(node->ShortName, "Longfi~0.tex");

    const fs::path saved = dir / "tails.ima";
    ASSERT_EQ(doc->SaveAs(saved.c_str(), nullptr, nullptr), 0);
    EXPECT_TRUE(fatimage::FsckClean(saved));
    const std::string listing = MdirListing(saved, "");
    // mdir pads the short name to its columns and shows it in capitals, while ShortName keeps the
    // case of the long name. The ~0 found here belongs to the file added last.
    for (const char* shown : {"LONGFI~0 TEX", "LONGFI~1 TEX", "LONGFI~9 TEX", "LONGF~10 TEX", "LONGF~11 TEX"})
        EXPECT_NE(listing.find(shown), std::string::npos) << shown << "\n" << listing;
    EXPECT_EQ(fatimage::MdirPaths(saved), fatimage::TreePaths(doc->Root));
    EXPECT_EQ(fatimage::FlsPaths(saved), fatimage::TreePaths(doc->Root));
}

TEST(FatSave, GeneratedShortNameNeverEqualsALoadedOne) {
    REQUIRE_TOOL("mcopy");
    testsupport::ScratchDir dir;
    const fs::path image = dir / "v.img", src = dir / "src";
    fs::create_directories(src);
    // mtools names this one LONGFI~1.TXT; ours would start at ~0, so give it that.
    testsupport::WriteTextFile(src / "x", "x");
    ASSERT_TRUE(fattest::MakeFat(image, 12, "", 1440, {}));
    // The target name is spelled out, so the loaded entry holds the very name that ours would
    // generate first.
    fattest::Mtools(image, "mcopy", ShellQuote((src / "x").string()) + " ::/LONGFI~0.TXT");
    auto doc = fatimage::OpenFat(image);
    ASSERT_TRUE(doc);
    const fs::path file = src / "Longfile name.txt";
    testsupport::WriteTextFile(file, "y");
    CorvinDIObject* node = nullptr;
    ASSERT_EQ(RootOf(*doc)->AddHostPath(file.c_str(), &node), 0);
    // Short names are compared without regard to case: Longfi~0.txt would be the same name on the
    // disk as the loaded LONGFI~0.TXT, so the next number is taken.
    EXPECT_EQ(node->ShortName, "Longfi~1.txt");
    ASSERT_EQ(doc->Save(nullptr, nullptr), 0);
    EXPECT_TRUE(fatimage::FsckClean(image));
}

TEST(FatSave, SaveAsWritesACopyAndLeavesTheOpenImageAlone) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::ScratchDir dir;
    const fs::path image = ToolVolume(dir);
    const std::vector<uint8_t> before = testsupport::ReadFileBytes(image);
    auto doc = fatimage::OpenFat(image);
    ASSERT_TRUE(doc);
    const fs::path file = dir / "new file.bin";
    // 70000 bytes are more than one cluster even at 64 KiB, so the copy has to write a chain and
    // not just a single cluster.
    testsupport::WriteTextFile(file, std::string(70000, 'q'));
    ASSERT_EQ(RootOf(*doc)->AddHostPath(file.c_str(), nullptr), 0);
    const fs::path copy = dir / "copy.img";
    // SaveAs replaces a file that is already there, whatever it holds.
    testsupport::WriteTextFile(copy, "an older file in the way");
    ASSERT_EQ(doc->SaveAs(copy.c_str(), nullptr, nullptr), 0);
    // The added file is in the copy only. The open document still has it as an unsaved edit, which
    // the Save at the end relies on.
    EXPECT_EQ(testsupport::ReadFileBytes(image), before);
    EXPECT_TRUE(fatimage::FsckClean(copy));
    EXPECT_EQ(Mtype(copy, "new file.bin"), std::string(70000, 'q'));
    // A file named after the target with something appended would be a work file of the save left
    // lying about.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find("copy.img."), std::string::npos) << e.path();

    // Save As onto the open file is a Save.
    ASSERT_EQ(doc->SaveAs(image.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(Mtype(image, "new file.bin"), std::string(70000, 'q'));
}

TEST(FatSave, Fat32VolumeSavedThriceHoldsOneLabelAndAFreshInfoSector) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::ScratchDir dir;
    const fs::path image = dir / "v32.img";
    ASSERT_TRUE(fattest::MakeFat(image, 32, "-n FIRST", 40 * 1024, {}));
    for (int round = 0; round < 3; ++round) {
        // Each round opens the image anew, so the label and files of the round before are entries
        // read from the disk and not nodes still held in memory.
        auto doc = fatimage::OpenFat(image);
        ASSERT_TRUE(doc);
        doc->SetLabel("ROUND" + std::to_string(round));
        const fs::path file = dir / ("f" + std::to_string(round));
        testsupport::WriteTextFile(file, std::string(5000, char('a' + round)));
        ASSERT_EQ(RootOf(*doc)->AddHostPath(file.c_str(), nullptr), 0);
        ASSERT_EQ(doc->Save(nullptr, nullptr), 0);
        // fsck.fat compares the free count in the info sector with the FAT, so a count left from
        // before the save would show here.
        EXPECT_TRUE(fatimage::FsckClean(image));
    }
    auto doc = fatimage::OpenFat(image);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Label, "ROUND2");
    // One cluster is enough: a label and three names, at two slots each, make seven entries or 224
    // bytes.
    std::vector<uint8_t> rootBytes(doc->ClusterBytes);
    ASSERT_EQ(doc->ReadChain(doc->RootCluster, 0, rootBytes.data(), rootBytes.size(), nullptr), rootBytes.size());
    int labels = 0;
    // A first byte of 0 marks an unused entry and E5h a deleted one. The attribute is compared as
    // a whole because long-name entries have the label bit set too, along with others, and a test
    // of that bit alone would count them.
    for (size_t at = 0; at < rootBytes.size(); at += 32)
        if (rootBytes[at] != 0 && rootBytes[at] != 0xE5 && rootBytes[at + 11] == fatdisk::kAttrLabel) ++labels;
    EXPECT_EQ(labels, 1);
    EXPECT_NE(MdirListing(image, "").find("is ROUND2"), std::string::npos);
}

// A disk image opened through a link that another user placed (at its name,
// or at a folder on the way) in a shared sticky folder is never saved
// through it; root's own link in root's own folder is followed.
TEST(FatSave, AnotherUsersLinkToTheImageIsNeverSavedThrough) {
    for (const char* tool : {"mkfs.fat", "mdir", "setpriv"}) REQUIRE_TOOL(tool);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the links belong to another user";
    const testsupport::SharedScratchDir scratch("fatlink");
    ASSERT_FALSE(scratch.path().empty());
    const fs::path& top = scratch.path();
    fs::create_directories(top / "priv");
    fs::create_directories(top / "shared");
    fs::create_directories(top / "mine");
    ::chmod((top / "priv").c_str(), 0700);
    ::chmod((top / "shared").c_str(), 01777);
    // The image lies in a folder that only root can enter, so the other user can name it in a link
    // but not reach it.
    const fs::path victim = top / "priv/victim.img", src = top / "src", added = top / "added.txt";
    fs::create_directories(src);
    testsupport::WriteTextFile(src / "KEEP.TXT", "private\n");
    testsupport::WriteTextFile(added, "added\n");
    ASSERT_TRUE(fattest::MakeFat(victim, 16, "", 20 * 1024, src));
    const std::vector<uint8_t> before = testsupport::ReadFileBytes(victim);
    const std::string listing = MdirListing(victim, "");
    struct Row {
        const char* what;
        const char* open;
        const char* link;
        const char* to;
        bool byOtherUser;
        int code;
    };
    // The row that is allowed to save comes last: it changes the victim image, and the rows before
    // it compare that image with the bytes taken at the start.
    const Row rows[] = {
        {"another user's link at the image's name", "shared/att.img", "shared/att.img", "priv/victim.img", true,
         kErrTargetLink},
        {"another user's link at a folder on the way", "shared/dir/victim.img", "shared/dir", "priv", true,
         kErrTargetLink},
        {"root's own link in root's own folder", "mine/att.img", "mine/att.img", "priv/victim.img", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string ln = "ln -s " + ShellQuote((top / row.to).string()) + " " + ShellQuote((top / row.link).string());
        // setpriv makes the link as user 65534, and so that user owns it. The shared folder is
        // writable for all, which lets the command succeed there.
        ASSERT_EQ(RunCommand(row.byOtherUser ? "setpriv --reuid=65534 --regid=65534 --clear-groups " + ln : ln).status, 0);
        {
            auto doc = fatimage::OpenFat(top / row.open);
            ASSERT_TRUE(doc);
            // Without an edit there would be nothing to save, and the result would say little
            // about the link.
            ASSERT_EQ(RootOf(*doc)->AddHostPath(added.c_str(), nullptr), 0);
            // The open through the link succeeds in all three rows; it is the save that refuses.
            // The block then closes the document before the image is read.
            EXPECT_EQ(doc->Save(nullptr, nullptr), row.code);
        }
        if (row.code == 0) {
            EXPECT_EQ(Mtype(victim, "added.txt"), "added\n");
        } else {
            EXPECT_EQ(testsupport::ReadFileBytes(victim), before);
            EXPECT_EQ(MdirListing(victim, ""), listing);
        }
    }
}

TEST(FatSave, HostFileChangedSinceAddedIsWrittenAsItIsNow) {
    REQUIRE_TOOL("mtype");
    testsupport::ScratchDir dir;
    auto doc = fatimage::NewFloppy(dir.path(), 0);
    ASSERT_TRUE(doc);
    const fs::path shrinks = dir / "shrinks.bin", grows = dir / "grows.bin", empties = dir / "empties.bin";
    testsupport::WriteTextFile(shrinks, std::string(5000, 's'));
    testsupport::WriteTextFile(grows, std::string(100, 'g'));
    testsupport::WriteTextFile(empties, std::string(700, 'e'));
    // At this point the files have 5000, 100 and 700 bytes. They are rewritten before the save, so
    // a size kept from the adding would be wrong for all three.
    for (const fs::path& p : {shrinks, grows, empties}) ASSERT_EQ(RootOf(*doc)->AddHostPath(p.c_str(), nullptr), 0);
    testsupport::WriteTextFile(shrinks, "short");
    testsupport::WriteTextFile(grows, std::string(9000, 'G'));
    testsupport::WriteTextFile(empties, "");
    const fs::path saved = dir / "changed.ima";
    // With 512-byte clusters the chains needed change from 10 to 1, from 1 to 18 and from 2 to
    // none: a file without content has no cluster at all.
    ASSERT_EQ(doc->SaveAs(saved.c_str(), nullptr, nullptr), 0);
    // fsck.fat finds no lost clusters and no size that disagrees with its chain.
    EXPECT_TRUE(fatimage::FsckClean(saved));
    EXPECT_EQ(Mtype(saved, "shrinks.bin"), "short");
    EXPECT_EQ(Mtype(saved, "grows.bin"), std::string(9000, 'G'));
    EXPECT_EQ(Mtype(saved, "empties.bin"), "");
}

TEST(FatSave, VanishedHostFileFailsTheSaveBeforeAnythingIsWritten) {
    testsupport::ScratchDir dir;
    auto doc = fatimage::NewFloppy(dir.path(), 0);
    ASSERT_TRUE(doc);
    const fs::path file = dir / "vanishing.txt";
    testsupport::WriteTextFile(file, "here");
    ASSERT_EQ(RootOf(*doc)->AddHostPath(file.c_str(), nullptr), 0);
    fs::remove(file);
    const std::vector<uint8_t> before = testsupport::ReadFileBytes(doc->TempPath);
    // The missing file is found before the first write, so there is nothing to roll back and the
    // new floppy's own file keeps its bytes.
    EXPECT_EQ(doc->Save(nullptr, nullptr), kDiHostMissing);
    EXPECT_EQ(testsupport::ReadFileBytes(doc->TempPath), before);
}

TEST(FatSave, FolderMovedIntoItselfOrBelowIsRefused) {
    testsupport::ScratchDir dir;
    auto doc = fatimage::NewFloppy(dir.path(), 0);
    ASSERT_TRUE(doc);
    CorvinDIObject *outer = nullptr, *inner = nullptr;
    ASSERT_EQ(RootOf(*doc)->NewFolder("outer", &outer), 0);
    ASSERT_EQ(static_cast<CorvinFATTreeObject*>(outer)->NewFolder("inner", &inner), 0);
    // Either move would make a folder its own ancestor and cut the whole branch off from the root.
    // A refused move returns 1 and leaves the parent as it was.
    EXPECT_EQ(static_cast<CorvinFATTreeObject*>(outer)->MoveChild(outer, nullptr), 1);
    EXPECT_EQ(static_cast<CorvinFATTreeObject*>(inner)->MoveChild(outer, nullptr), 1);
    EXPECT_EQ(inner->Parent, outer);
    // A name that begins with a dot is refused in the same way, and the old name stays.
    EXPECT_EQ(outer->Rename(".hidden"), 1);
    EXPECT_EQ(outer->Name, "outer");
}

// What mattrib shows of one entry ("  A   H      ::/x" gives "AH").
std::string Mattrib(const fs::path& image, const std::string& path) {
    const std::string line = fattest::Mtools(image, "mattrib", ShellQuote("::/" + path));
    // When the path is not in the output, find gives npos and substr takes the whole text, so an
    // error message turns up in the comparison.
    const size_t at = line.find("::/");
    std::string letters;
    for (char c : line.substr(0, at))
        if (c != ' ') letters += c;
    return letters;
}

// A hidden flag set or cleared on loaded entries changes only the attribute
// byte of each short entry (long names stay), through the undo journal like
// every in-place directory edit: a failing write leaves the image as it was.
TEST(FatSave, HiddenFlagOfLoadedEntriesIsSavedInTheirShortEntries) {
    REQUIRE_TOOL("mattrib");
    testsupport::ScratchDir dir;
    const fs::path image = ToolVolume(dir);
    // Hidden beforehand, so that the row which shows it again has a flag to clear.
    fattest::Mtools(image, "mattrib", "+h " + ShellQuote("::/rename me.txt"));
    struct Case {
        const char* path;
        bool hide;
        const char* mattrib;
    };
    const Case cases[] = {
        {"UNTOUCH.TXT", true, "AH"},                     // the root area of FAT16
        {"rename me.txt", false, "A"},                   // shown again
        {"keep/A rather long kept name.txt", true, "AH"},  // long name, in a folder's cluster
        {"keep/inner", true, "H"},
    };
    const std::vector<uint8_t> before = testsupport::ReadFileBytes(image);
    const auto paths = fatimage::MdirPaths(image);
    // The failing round comes first. It has to leave the image as it was, and the round that saves
    // then starts from the same bytes with a new document.
    for (uint32_t failing : {1u, 0u}) {
        SCOPED_TRACE(failing ? "a failing write" : "saved");
        auto doc = fatimage::OpenFat(image);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->Root->SetHidden(true), kDiFailed);  // the root has no entry
        // Setting the flag to what it already is counts as no edit. This is checked before the
        // other calls, which do mark the document as modified.
        ASSERT_EQ(fatimage::FindPath(doc->Root, "keep/inner/leaf.txt")->SetHidden(false), 0);
        EXPECT_FALSE(doc->Modified);  // it was not hidden
        std::vector<std::string> entries;
        for (const Case& c : cases) {
            auto* node = static_cast<CorvinFATDIObject*>(fatimage::FindPath(doc->Root, c.path));
            ASSERT_TRUE(node) << c.path;
            // Read from the file, which the calls of SetHidden leave alone until the save.
            entries.push_back(EntryBytes(*doc, image, node));
            ASSERT_EQ(node->SetHidden(c.hide), 0);
        }
        EXPECT_TRUE(doc->Modified);
        WriteFaultStats stats;
        if (failing)
            doc->saveHooks.wrapWrites = [&](CorvinFile* inner) {
                // Number 1 fails the very first write of the save; the round with 0 sets no hook.
                return std::make_unique<WriteFaultFile>(inner, failing, &stats);
            };
        if (failing) {
            EXPECT_EQ(doc->Save(nullptr, nullptr), 1);
            // Shows that the save failed through the planned fault and not for another reason.
            EXPECT_TRUE(stats.failed);
            EXPECT_EQ(testsupport::ReadFileBytes(image), before);
            continue;
        }
        ASSERT_EQ(doc->Save(nullptr, nullptr), 0);
        EXPECT_TRUE(fatimage::FsckClean(image));
        EXPECT_EQ(fatimage::MdirPaths(image), paths);
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].path);
            EXPECT_EQ(Mattrib(image, cases[i].path), cases[i].mattrib);
            auto* node = static_cast<CorvinFATDIObject*>(fatimage::FindPath(doc->Root, cases[i].path));
            std::string expected = entries[i];
            // One bit is flipped, and the other 31 bytes have to match. This holds because each
            // row really changes its flag: a plain file goes from 20h to 22h when hidden, and the
            // one hidden before goes from 22h back to 20h.
            expected[fatdisk::kDeAttributes] = char(uint8_t(expected[fatdisk::kDeAttributes]) ^ fatdisk::kAttrHidden);
            EXPECT_EQ(EntryBytes(*doc, image, node), expected);
        }
        // The file whose call changed nothing must not have picked up a flag from the save.
        EXPECT_EQ(Mattrib(image, "keep/inner/leaf.txt"), "A");
    }
}

TEST(FatSave, FailingWriteRollsTheSaveBack) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::ScratchDir dir;
    const fs::path image = ToolVolume(dir);
    const std::vector<uint8_t> before = testsupport::ReadFileBytes(image);
    // Every round has to give back the image in full, since the next one opens the same file and
    // compares it with the same bytes.
    for (uint32_t failing : {1u, 2u, 3u}) {
        SCOPED_TRACE("write " + std::to_string(failing));
        auto doc = fatimage::OpenFat(image);
        ASSERT_TRUE(doc);
        ASSERT_EQ(RootOf(*doc)->FindChild("gone.txt")->Delete(), 0);
        CorvinDIObject* made = nullptr;
        ASSERT_EQ(RootOf(*doc)->NewFolder("made", &made), 0);
        // Enough long names to spread the new folder's directory over
        // several clusters the image had free.
        auto* folder = dynamic_cast<CorvinFATTreeObject*>(made);
        ASSERT_NE(folder, nullptr);
        // A name of 27 or 28 characters takes three long entries and the short one, 128 bytes.
        // Forty of them fill 5120 bytes of the new directory.
        for (int n = 0; n < 40; ++n)
            ASSERT_EQ(folder->NewFolder(("a folder with a long name " + std::to_string(n)).c_str(), nullptr), 0);
        doc->SetLabel("NEVER");
        WriteFaultStats stats;
        doc->saveHooks.wrapWrites = [&](CorvinFile* inner) {
            return std::make_unique<WriteFaultFile>(inner, failing, &stats);
        };
        EXPECT_EQ(doc->Save(nullptr, nullptr), 1);
        EXPECT_TRUE(stats.failed);
        EXPECT_EQ(testsupport::ReadFileBytes(image), before);
        // After the roll back the journal has done its work, and the next round must not find it
        // at its open.
        EXPECT_FALSE(fs::exists(UpdateJournalPath(image.string())));
    }
}

// In a child: an edit of the tool volume's image saved, the child ended at
// the save's killAt-th write as a power cut would end it (status 0), or
// status 2 to 4 when it got no further.
[[noreturn]] void SaveKilledAtWrite(const fs::path& image, int killAt) {
    // No ASSERT in here: the child must not return into the test, so a failure is told by its exit
    // status alone.
    auto doc = std::make_unique<CorvinFATControl>();
    if (doc->Open(image.c_str()) != 0) ::_exit(2);
    doc->FatRoot()->FindChild("gone.txt")->Delete();
    CorvinDIObject* made = nullptr;
    doc->FatRoot()->NewFolder("made", &made);
    auto* folder = dynamic_cast<CorvinFATTreeObject*>(made);
    if (!folder) ::_exit(4);
    for (int n = 0; n < 40; ++n)
        folder->NewFolder(("a folder with a long name " + std::to_string(n)).c_str(), nullptr);
    doc->SetLabel("KILLED");
    // The process ends at one of its writes, as a power cut would end it.
    struct Killer : CorvinFile {
        CorvinFile* inner;
        int killAt;
        int writes = 0;
        Killer(CorvinFile* in, int at) : inner(in), killAt(at) {}
        uint32_t Read(void* b, uint32_t n) override { return inner->Read(b, n); }
        uint32_t Write(const void* b, uint32_t n) override {
            // The write that is due is not done: with killAt 4 three writes have gone through.
            // _exit runs no destructors, so no roll back and no clearing up of the journal takes
            // place, just as when the power goes.
            if (++writes == killAt) ::_exit(0);
            return inner->Write(b, n);
        }
        int Seek(uint32_t l, int32_t h, int o) override { return inner->Seek(l, h, o); }
        uint64_t Tell() override { return inner->Tell(); }
        bool IsOpen() override { return inner->IsOpen(); }
    };
    doc->saveHooks.wrapWrites = [killAt](CorvinFile* inner) { return std::make_unique<Killer>(inner, killAt); };
    // Getting past the save means that it had fewer writes than killAt, or failed earlier. Status
    // 3 tells the parent that the kill never came.
    doc->Save(nullptr, nullptr);
    ::_exit(3);
}

// Clusters the image had free may be written before the journal covers
// the save; a kill leaves stray bytes there at most, and nothing else.
TEST(FatSave, KilledSaveIsUndoneAtTheNextOpen) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("fsck.fat");
    testsupport::ScratchDir dir;
    const fs::path image = ToolVolume(dir);
    const std::vector<uint8_t> before = testsupport::ReadFileBytes(image);
    const std::string listing = RunCommand("LANG=C.UTF-8 MTOOLS_SKIP_CHECK=1 mdir -/ -a -i " +
                                           ShellQuote(image.string()) + " ::/").output;
    // Which bytes a kill may leave changed: the clusters free before.
    std::vector<bool> mayDiffer(before.size(), false);
    {
        auto layout = fatimage::OpenFat(image);
        ASSERT_TRUE(layout);
        // Cluster numbers start at 2, so the last one is ClusterCount + 1. The map is made from
        // the image before the first kill and serves all the rounds.
        for (uint32_t cluster = 2; cluster < layout->ClusterCount + 2; ++cluster) {
            if (!layout->FreeOnDisk(cluster)) continue;
            const uint64_t at = layout->ClusterOffset(cluster);
            for (uint64_t n = at; n < at + layout->ClusterBytes && n < before.size(); ++n) mayDiffer[n] = true;
        }
    }
    size_t inFreeClusters = 0;
    // From 2 on, so that at least one write has reached the disk. The image is not put back
    // between the rounds: each child edits what the open before it has restored.
    for (int killAt : {2, 3, 4, 5}) {
        SCOPED_TRACE("killed at write " + std::to_string(killAt));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // Does not return, so the child runs nothing of the rest of the test.
        if (child == 0) SaveKilledAtWrite(image, killAt);
        int status = 0;
        ASSERT_EQ(testsupport::WaitChild(child, &status), child);
        ASSERT_TRUE(WIFEXITED(status));
        // Only the kill itself ends with 0, so this shows that the save really had that many
        // writes.
        ASSERT_EQ(WEXITSTATUS(status), 0);
        ASSERT_TRUE(fs::exists(UpdateJournalPath(image.string())));
        // This open replays the journal. It is gone afterwards, and the file whose deletion was
        // cut off is back.
        auto doc = fatimage::OpenFat(image);
        ASSERT_TRUE(doc);
        EXPECT_FALSE(fs::exists(UpdateJournalPath(image.string())));
        EXPECT_TRUE(doc->FatRoot()->FindChild("gone.txt"));
        const std::vector<uint8_t> after = testsupport::ReadFileBytes(image);
        ASSERT_EQ(after.size(), before.size());
        size_t stray = 0;
        for (size_t n = 0; n < after.size(); ++n) {
            // A changed byte is allowed in a cluster that was free before, where no file or folder
            // refers to it. Anywhere else, in a FAT, a directory or a file's data, it is a stray.
            if (after[n] == before[n]) continue;
            if (mayDiffer[n]) ++inFreeClusters;
            else ++stray;
        }
        EXPECT_EQ(stray, 0u);
        // With -n fsck.fat only reports and leaves the image alone, so the check cannot mend what
        // it is to judge.
        EXPECT_EQ(RunCommand("fsck.fat -n " + ShellQuote(image.string())).status, 0);
        EXPECT_EQ(RunCommand("LANG=C.UTF-8 MTOOLS_SKIP_CHECK=1 mdir -/ -a -i " + ShellQuote(image.string()) + " ::/")
                      .output,
                  listing);
    }
    // Else the kills all came before the writes past the journal.
    EXPECT_GT(inFreeClusters, 0u);
}

// What an open of the image made in a child found, with strace holding the
// child from before the open on: its looks (newfstatat) written to looks,
// and made to fail as inject says.
struct TracedOpen {
    // These values stay when the child reported nothing. The caller takes a code of -1 as a sign
    // that the traced run did not work.
    int code = -1;
    int error = 0;
    std::string path;
};

TracedOpen OpenUnderStrace(const fs::path& image, const std::string& inject, const fs::path& looks) {
    TracedOpen found;
    const std::optional<std::string> said = testsupport::RunTraced(
        [&image] {
            CorvinFATControl doc;
            const int code = doc.Open(image.c_str());
            // The document exists only in the child, so what the parent wants to know goes back as
            // text: the code, the error number and the path, with spaces between.
            return std::to_string(code) + " " + std::to_string(doc.FailedJournalLook().error) + " " +
                   doc.FailedJournalLook().path;
        },
        "-e trace=newfstatat " + inject + " -o " + ShellQuote(looks.string()));
    if (!said || said->empty()) return found;
    std::istringstream fields(*said);
    fields >> found.code >> found.error;
    // The path is the rest of the line and not one word, so a folder with a space in its name
    // comes through whole. After a good open it is empty.
    std::getline(fields >> std::ws, found.path);
    return found;
}

// A look at the journal's path that the system answers with an error, at
// the open's first look or at the replay's look at what it found, fails the
// open with the journal's path and the reason: the image keeps its bytes
// and a journal waiting beside it stays for an open that can look.
TEST(FatSave, AFailedLookForTheJournalFailsTheOpenAndChangesNothing) {
    for (const char* tool : {"mkfs.fat", "strace", "cmp"}) REQUIRE_TOOL(tool);
    struct Case {
        const char* name;
        bool cutOff;  // a save was killed half way
        int nth;      // which look at the journal's path fails
    };
    const Case cases[] = {
        {"no journal", false, 1},
        {"a save cut off, the first look", true, 1},
        {"a save cut off, the replay's look at what it found", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        // The looks are counted on a copy (the counting open changes it) at
        // a path of the same shape: the open's walk looks at each folder.
        fs::create_directories(dir / "real");
        fs::create_directories(dir / "copy");
        const fs::path image = dir / "real/tool.img";
        fs::rename(ToolVolume(dir), image);
        const std::string journal = image.string() + kJournalSuffix;
        if (c.cutOff) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // Three writes go through, which leaves the image half saved with its journal beside
            // it.
            if (child == 0) SaveKilledAtWrite(image, 4);
            int status = 0;
            ASSERT_EQ(testsupport::WaitChild(child, &status), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            ASSERT_TRUE(fs::exists(journal));
        }
        // The journal is copied too when there is one, or the counted open would have nothing to
        // replay and would make other looks than the real one.
        for (const std::string& name : {std::string("tool.img"), "tool.img" + std::string(kJournalSuffix)})
            if (fs::exists(dir / "real" / name)) fs::copy_file(dir / "real" / name, dir / "copy" / name);
        ASSERT_NE(OpenUnderStrace(dir / "copy/tool.img", "", dir / "looks.txt").code, -1);
        int when = 0, seen = 0, nth = c.nth;
        std::istringstream lines(testsupport::ReadTextFile(dir / "looks.txt"));
        for (std::string line; when == 0 && std::getline(lines, line);) {
            if (line.rfind("newfstatat(", 0) != 0) continue;
            ++seen;
            if (line.find(std::string(kJournalSuffix) + "\"") != std::string::npos && --nth == 0) when = seen;
        }
        ASSERT_GT(when, 0);

        ASSERT_EQ(RunCommand("cp " + ShellQuote(image.string()) + " " + ShellQuote((dir / "kept.img").string())).status,
                  0);
        // The same open on the real image, with just that one look answered by an error.
        const TracedOpen failed =
            OpenUnderStrace(image, "-e inject=newfstatat:error=EIO:when=" + std::to_string(when), "/dev/null");
        EXPECT_EQ(failed.code, kErrJournalLookFailed);
        EXPECT_EQ(failed.error, EIO);
        EXPECT_EQ(failed.path, journal);
        EXPECT_EQ(RunCommand("cmp " + ShellQuote(image.string()) + " " + ShellQuote((dir / "kept.img").string()))
                      .status,
                  0);
        // A journal that was there still is, and none has been made where there was none.
        EXPECT_EQ(fs::exists(journal), c.cutOff);
        if (!c.cutOff) continue;
        // With the looks working again the waiting journal is replayed, which shows that the
        // failed open did not spoil it.
        auto doc = fatimage::OpenFat(image);
        ASSERT_TRUE(doc);
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_TRUE(doc->FatRoot()->FindChild("gone.txt")) << "the save cut off was undone";
    }
}

}  // namespace

namespace {

struct SaveWatch {
    uint64_t done = 0;
    uint64_t total = 0;
    int nodes = 0;
    bool overran = false;
};

void WatchSave(CorvinDIOuputControl*, void* user, int kind, uint64_t value, uint64_t total) {
    auto* watch = static_cast<SaveWatch*>(user);
    // Kind 3 comes once for each node, and kind 1 carries the progress with its total.
    if (kind == 3) ++watch->nodes;
    if (kind != 1) return;
    // Compared with the value of the call before, so done may be set only afterwards. The flag
    // stays up once a value has passed the total or gone backwards.
    watch->overran = watch->overran || value > total || value < watch->done;
    watch->done = value;
    watch->total = total;
}

TEST(FatSave, ProgressNamesEachNodeAndNeverPassesItsTotal) {
    testsupport::ScratchDir dir;
    auto doc = fatimage::NewFloppy(dir.path(), 0);
    ASSERT_TRUE(doc);
    for (int i = 0; i < 3; ++i) {
        const fs::path file = dir / ("file" + std::to_string(i));
        testsupport::WriteTextFile(file, std::string(20000, 'p'));
        ASSERT_EQ(doc->FatRoot()->AddHostPath(file.c_str(), nullptr), 0);
    }
    SaveWatch watch;
    ASSERT_EQ(doc->SaveAs((dir / "saved.ima").c_str(), WatchSave, &watch), 0);
    EXPECT_EQ(watch.nodes, 4);  // the root and three files
    EXPECT_FALSE(watch.overran);
    EXPECT_GT(watch.done, 0u);
    // The total is counted in whole clusters: 20000 bytes need 40 clusters of 512, which are 20480
    // bytes for each file.
    EXPECT_EQ(watch.total, 3u * 20480);
}

}  // namespace
