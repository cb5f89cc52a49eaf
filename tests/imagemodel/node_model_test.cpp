/*
 * Exercises the in-memory tree of a disc image: folder sizes, 8.3 names, lookup, renaming, copying
 * and removal. A fixture gives each test a fresh image, and its helpers add nodes the way host
 * files and files of an opened image enter the tree. Two counters are watched throughout:
 * imageSectors, the size of the image, and the allocator's used sectors, which cover only the
 * system area and claimed runs. Removed folders are torn down on other threads, so tests that
 * remove folders drain that work before they read either counter. The larger tests then recompute
 * both from the tree itself and compare.
 */
#include <gtest/gtest.h>
#include <strings.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"

namespace {

// Fixture whose helpers keep the image counters in step with the nodes they add. A test that adds
// nodes by hand must do the same accounting, or CheckInvariants will disagree with the control.
class NodeModel : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a control without a
    // root.
    void SetUp() override { ASSERT_EQ(control.NewImage(), kErrSuccess); }

    QuarnellNodeTree* Root() { return control.root; }

    // A file bound to host content of the given size, as the host-file code
    // binds one: the image takes its size, then the folder takes the node.
    QuarnellNodeFile* AddHostFile(QuarnellNodeTree* dir, const std::string& name, uint32_t size = 0) {
        // The node names its parent from the start, but it becomes a child only through AddChild
        // below; until then this function owns it and must delete it on failure.
        auto* file = new QuarnellNodeFile(&control, dir, name.c_str());
        file->size = size;
        // The size is counted before the folder takes the node. If counting fails there is nothing
        // to give back, so the node is just deleted.
        if (control.AddUsedBytes(size) != kErrSuccess) {
            delete file;
            return nullptr;
        }
        if (dir->AddChild(file) != kErrSuccess) {
            // By now the size has been counted, so it must be released before the delete,
            // otherwise the image would stay larger than its tree.
            file->ReleaseData();
            delete file;
            return nullptr;
        }
        return file;
    }

    // A file of the opened image whose data lie in a claimed run.
    QuarnellNodeFile* AddImageFile(QuarnellNodeTree* dir, const std::string& name, uint32_t sectors) {
        auto* file = new QuarnellNodeFile(&control, dir, name.c_str());
        // Clearing the flags drops the New mark the constructor sets, so the node counts as one of
        // the opened image and not as an added one.
        file->flags = 0;
        // Allocate fills in both the run and its first sector. The run starts with one reference,
        // held by this node; copies add theirs to the same run.
        if (control.memMgr.Allocate(&file->dataRun, &file->startSector, sectors) != kErrSuccess) {
            delete file;
            return nullptr;
        }
        file->sectorCount = sectors;
        // The last sector is left partly filled: 3 sectors give 6044 bytes, which still round up
        // to 3. The count must be at least 1, because 0 would wrap around in the unsigned
        // arithmetic.
        file->size = sectors * 2048 - 100;
        // The allocator and the image size are separate counters, so claiming the run above does
        // not replace this call.
        control.AddUsedSectors(int32_t(sectors));
        EXPECT_EQ(dir->AddChild(file), kErrSuccess);
        return file;
    }

    // Lists the 8.3 names in the folder's current child order. Asking is what makes a name, so
    // calling this also settles the names of children not asked before.
    std::vector<std::string> ShortNames(QuarnellNodeTree* dir) {
        std::vector<std::string> names;
        for (QuarnellNodeObject* child : dir->children) names.push_back(child->ShortName());
        return names;
    }

    // Built anew for each test, so counters, flags and folder numbering never carry over from one
    // test to the next.
    QuarnellControl control;
};

// Records may not cross a 2048-byte sector boundary: one that does not fit is counted from the
// start of the next sector, and the folder's size is that total rounded up to whole sectors.
TEST_F(NodeModel, RecordTotalsFollowTheSectorRule) {
    QuarnellNodeTree* dir = nullptr;
    ASSERT_EQ(Root()->AddNewFolder(&dir, "d"), kErrSuccess);
    // An empty folder already holds the two records for itself and its parent, 34 bytes each.
    EXPECT_EQ(dir->isoRecordBytes, 68u);
    EXPECT_EQ(dir->jolietRecordBytes, 68u);
    EXPECT_EQ(dir->size, 2048u);
    ASSERT_NE(AddHostFile(dir, "x"), nullptr);
    // A record is 33 bytes plus the name, padded to an even length. "x" takes 34 bytes in ISO, so
    // 68 + 34 = 102; in Joliet its two-byte character gives 35, padded to 36, so 68 + 36 = 104.
    EXPECT_EQ(dir->isoRecordBytes, 102u);
    EXPECT_EQ(dir->jolietRecordBytes, 104u);

    // Without Joliet the ISO total sizes the directory.
    control.jolietOn = 0;
    // Set by hand to 8 bytes short of the boundary. The 34-byte record of "y" cannot fit there, so
    // it starts at 2048 and the total becomes 2048 + 34 = 2082.
    dir->isoRecordBytes = 2040;
    const uint32_t before = control.imageSectors;
    ASSERT_NE(AddHostFile(dir, "y"), nullptr);
    EXPECT_EQ(dir->isoRecordBytes, 2082u);
    EXPECT_EQ(dir->size, 4096u);
    // "y" is empty and takes no data sector, so the one sector added is the folder's own growth.
    EXPECT_EQ(control.imageSectors, before + 1);
    // A record that just fits stays in the sector.
    EXPECT_EQ(dir->AddRecordBytes(2014, 34), 2048u);
    // One byte further on, 2015 + 34 = 2049 would cross the boundary, so the record moves to 2048
    // and ends at 2082.
    EXPECT_EQ(dir->AddRecordBytes(2015, 34), 2082u);
}

TEST_F(NodeModel, ShortNames) {
    struct Case {
        const char* longName;
        const char* shortName;
    } cases[] = {
        {"Report.doc", "Report.doc"},
        {"LongFileName.txt", "LongFi~0.txt"},
        {"LongFileNameB.txt", "LongFi~1.txt"},
        {"archive.tar.gz", "archiv~0.gz"},
        {"README.TEXT", "README~0.TEX"},
        {"README.TEXTFILE", "README~1.TEX"},
        {"ABCDEFGH", "ABCDEFGH"},
        {"ABCDEFGHI", "ABCDEF~0"},
        {"Documents", "Docume~0"},
        {"short.ab", "short.ab"},
    };
    // The rows share one folder and run in order, so a suffix depends on the rows before it:
    // LongFileNameB.txt gets ~1 only because LongFileName.txt already holds ~0.
    for (const Case& c : cases) {
        QuarnellNodeFile* file = AddHostFile(Root(), c.longName);
        ASSERT_NE(file, nullptr);
        EXPECT_STREQ(file->ShortName(), c.shortName) << c.longName;
    }
    _bufferPtr<char> out;
    _bufferPtr<unsigned short> mask(0);
    // Called directly, the method returns 0 for a name that fits as it is and leaves the mask
    // empty, and returns 1 for a name that had to be shortened.
    EXPECT_EQ(Root()->MakeShortName("Report.doc", &out, &mask), 0);
    EXPECT_EQ(mask.Capacity(), 0);
    EXPECT_EQ(Root()->MakeShortName("LongFileNameC.txt", &out, &mask), 1);
}

// With the ten one-digit suffixes of a stem in use, the number grows to two digits and the stem
// gives up a character to stay within eight: LongFi~9 is followed by LongF~10.
TEST_F(NodeModel, NumberedStemsAfterTenSuffixes) {
    for (int i = 0; i < 10; ++i) ASSERT_NE(AddHostFile(Root(), "LongFileName" + std::to_string(i) + ".txt"), nullptr);
    QuarnellNodeFile* eleventh = AddHostFile(Root(), "LongFileNameX.txt");
    QuarnellNodeFile* twelfth = AddHostFile(Root(), "LongFileNameY.txt");
    EXPECT_STREQ(eleventh->ShortName(), "LongF~10.txt");
    EXPECT_STREQ(twelfth->ShortName(), "LongF~11.txt");
    for (int i = 0; i < 8; ++i) ASSERT_NE(AddHostFile(Root(), "LongFileNameM" + std::to_string(i) + ".txt"), nullptr);
    // X and Y took 10 and 11 and the eight M names 12 to 19, so the next .txt gets 20. The .doc
    // after it starts again at 0, because its extension already makes the name different.
    EXPECT_STREQ(AddHostFile(Root(), "LongFileNameN.txt")->ShortName(), "LongF~20.txt");
    EXPECT_STREQ(AddHostFile(Root(), "LongFileNameN.doc")->ShortName(), "LongFi~0.doc");

    // A removed name frees its digit for the next name of that stem.
    QuarnellNodeObject* third = Root()->FindChild("LongFileName3.txt");
    ASSERT_STREQ(third->ShortName(), "LongFi~3.txt");
    ASSERT_EQ(Root()->RemoveChild(third), kErrSuccess);
    EXPECT_STREQ(AddHostFile(Root(), "LongFileNameZ.txt")->ShortName(), "LongFi~3.txt");
}

// Enough names with one common stem to push the suffix to four digits, where the stem has to
// shrink again and again.
TEST_F(NodeModel, ManySimilarNamesGetDistinctShortNames) {
    std::set<std::string> seen;
    std::vector<QuarnellNodeFile*> files;
    for (int i = 0; i < 2500; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "file_%05d.txt", i);
        QuarnellNodeFile* file = AddHostFile(Root(), name);
        ASSERT_NE(file, nullptr);
        std::string shortName = file->ShortName();
        // 8.3 names must differ even when case is ignored, so they are compared in lower case.
        for (char& c : shortName) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(seen.insert(shortName).second) << shortName;
        files.push_back(file);
    }
    // A digit freed deep in the numbered stems goes to the next name again.
    const std::string freed = files[1234]->ShortName();
    ASSERT_EQ(Root()->RemoveChild(files[1234]), kErrSuccess);
    // The new name begins with the same six characters, "file_0", as the 2500 others, so it draws
    // on the same numbers and must find the single one given back.
    EXPECT_EQ(AddHostFile(Root(), "file_0later.txt")->ShortName(), freed);
}

// 8.3 names are made when first asked for. Asked after every step or only at
// the end, a run of adds, removes, renames and reorders gives every child the
// same name.
TEST_F(NodeModel, ShortNamesMadeLateMatchThoseMadeAtEachStep) {
    QuarnellNodeTree* folders[2] = {};
    ASSERT_EQ(Root()->AddNewFolder(&folders[0], "eager"), kErrSuccess);
    ASSERT_EQ(Root()->AddNewFolder(&folders[1], "late"), kErrSuccess);
    // Pass 0 asks for the names after each step that changes something, pass 1 only at the very
    // end. Both folders otherwise see the same edits.
    for (int pass = 0; pass < 2; ++pass) {
        QuarnellNodeTree* dir = folders[pass];
        // The same seed in both passes gives the same steps; without that the two lists could not
        // be compared.
        std::mt19937 random(79);
        std::vector<QuarnellNodeObject*> files;
        for (int step = 0; step < 600; ++step) {
            // One draw chooses both the action and the kind of name. 0 to 6 add a file, 7 removes
            // one, 8 renames to file_NNNN.txt and 9 to LongFileName_NNNN.jpeg. While no file is
            // left, any draw adds.
            const unsigned pick = random() % 10;
            char name[40];
            std::snprintf(name, sizeof(name), "%s_%04u.%s", pick % 2 ? "LongFileName" : "file", unsigned(random() % 400),
                          pick % 3 ? "txt" : "jpeg");
            if (pick < 7 || files.empty()) {
                // Skipping the rest of the step also skips the reorder and the naming below. Both
                // passes skip the same steps, because their folders hold the same long names at
                // this point.
                if (dir->HasChild(name)) continue;
                QuarnellNodeFile* file = AddHostFile(dir, name);
                ASSERT_NE(file, nullptr);
                files.push_back(file);
            } else {
                const size_t at = random() % files.size();
                if (pick == 7) {
                    ASSERT_EQ(dir->RemoveChild(files[at]), kErrSuccess);
                    // The node no longer belongs to the folder, so its pointer must leave the list
                    // before a later step can pick it.
                    files.erase(files.begin() + long(at));
                } else if (!dir->HasChild(name)) {
                    ASSERT_EQ(files[at]->Rename(name), kErrSuccess);
                }
            }
            // A save puts the children in its own order meanwhile.
            if (step % 97 == 0)
                dir->ReorderChildren([](const QuarnellNodeObject* a, const QuarnellNodeObject* b) {
                    return CompareNames(a, b) < 0;
                });
            if (pass == 0) (void)ShortNames(dir);
        }
    }
    const std::vector<std::string> eager = ShortNames(folders[0]);
    EXPECT_GT(eager.size(), 200u);
    EXPECT_EQ(ShortNames(folders[1]), eager);
}

// Renaming gives up the old suffix at once, but must not disturb a sibling that shares the stem.
TEST_F(NodeModel, RenameToPlainNameKeepsSiblingsSuffix) {
    QuarnellNodeFile* a = AddHostFile(Root(), "LongFileNameA.txt");
    QuarnellNodeFile* b = AddHostFile(Root(), "LongFileNameB.txt");
    // a was never asked for its 8.3 name, yet b gets ~1: naming a child late still counts the
    // siblings added before it.
    ASSERT_STREQ(b->ShortName(), "LongFi~1.txt");
    ASSERT_EQ(a->Rename("file1.txt"), kErrSuccess);
    EXPECT_STREQ(a->ShortName(), "file1.txt");
    ASSERT_EQ(Root()->RemoveChild(a), kErrSuccess);
    // b still holds ~1: the next name of the stem gets ~0, not a duplicate.
    EXPECT_STREQ(AddHostFile(Root(), "LongFileNameC.txt")->ShortName(), "LongFi~0.txt");
    // ~0 has just been taken again and b holds ~1, so the lowest free number is 2.
    EXPECT_STREQ(AddHostFile(Root(), "LongFileNameD.txt")->ShortName(), "LongFi~2.txt");
}

// Lookup ignores case but prefers an exact match. Renaming cleans the given name: the version
// suffix goes and the length is limited to 200 characters.
TEST_F(NodeModel, FindRenameAndFlags) {
    QuarnellNodeFile* file = AddHostFile(Root(), "README.TXT");
    EXPECT_EQ(Root()->FindChild("readme.txt"), file);
    EXPECT_TRUE(Root()->HasChild("ReadMe.Txt"));
    EXPECT_EQ(Root()->FindChild(nullptr), nullptr);
    // Names that differ only in case (a Rock Ridge image may hold them): the
    // exact one answers, else the first, and the others once it is gone.
    QuarnellNodeFile* upper = AddHostFile(Root(), "NOTES");
    QuarnellNodeFile* lower = AddHostFile(Root(), "notes");
    QuarnellNodeFile* mixed = AddHostFile(Root(), "NoteS");
    EXPECT_EQ(Root()->FindChild("notes"), lower);
    EXPECT_EQ(Root()->FindChild("NoteS"), mixed);
    // No child is called exactly "Notes", so the first of the three variants added answers.
    EXPECT_EQ(Root()->FindChild("Notes"), upper);
    ASSERT_EQ(Root()->RemoveChild(lower), kErrSuccess);
    EXPECT_EQ(Root()->FindChild("notes"), upper);
    ASSERT_EQ(Root()->RemoveChild(upper), kErrSuccess);
    EXPECT_EQ(Root()->FindChild("NOTES"), mixed);
    ASSERT_EQ(mixed->Rename("notes"), kErrSuccess);
    // A rename that changes only case must leave the node findable, here through yet another
    // spelling.
    EXPECT_EQ(Root()->FindChild("NoteS"), mixed);
    ASSERT_EQ(Root()->RemoveChild(mixed), kErrSuccess);
    EXPECT_EQ(Root()->FindChild("Notes"), nullptr);

    const std::string longName(250, 'n');
    ASSERT_EQ(file->Rename(longName.c_str()), kErrSuccess);
    EXPECT_EQ(std::string(file->name.Text()), std::string(200, 'n'));
    // The ";1" of an ISO name is a version number and does not become part of the node's name.
    ASSERT_EQ(file->Rename("name;1"), kErrSuccess);
    EXPECT_STREQ(file->name.Text(), "name");
    // The limit counts characters, not bytes, and never cuts one in half;
    // a cut keeps the extension.
    std::string wide;
    // A three-byte UTF-8 character, so 200 of them make 600 bytes and still fit the limit of 200
    // characters.
    for (int i = 0; i < 200; ++i) wide += "\xe3\x81\x82";
    ASSERT_EQ(file->Rename(wide.c_str()), kErrSuccess);
    EXPECT_EQ(std::string(file->name.Text()), wide);
    ASSERT_EQ(file->Rename((std::string(199, 'a') + "\xc3\xa9\xc3\xa9").c_str()), kErrSuccess);
    EXPECT_EQ(std::string(file->name.Text()), std::string(199, 'a') + "\xc3\xa9");
    // The version goes first, leaving 210 characters. The cut then falls on the part before the
    // extension: 196 + 4 for ".txt" makes 200.
    ASSERT_EQ(file->Rename((std::string(206, 'x') + ".txt;1").c_str()), kErrSuccess);
    EXPECT_EQ(std::string(file->name.Text()), std::string(196, 'x') + ".txt");
    EXPECT_EQ(file->Rename(nullptr), kErrSuccess);

    // New nodes never carry Changed; nodes of the opened image do.
    file->SetChanged(true);
    EXPECT_EQ(file->flags, uint32_t(kNodeNew));
    file->flags = 0;
    file->SetChanged(true);
    EXPECT_EQ(file->flags, uint32_t(kNodeChanged));
    file->SetChanged(false);
    EXPECT_EQ(file->flags, 0u);

    _bufferPtr<char> empty = GetDateText(file);
    EXPECT_STREQ(empty.Text(), "");
    // The year counts from 1900, so 126 is 2026, and months count from 1. The text stops at the
    // minutes, so the 59 seconds do not show.
    file->date = DateRecord{126, 12, 11, 19, 3, 59};
    EXPECT_STREQ(GetDateText(file).Text(), "2026-12-11 19:03");
}

// Unnamed folders are numbered by a counter kept in the parent. It only moves forward, so a name
// freed by a rename is not handed out again.
TEST_F(NodeModel, NewFolderNames) {
    QuarnellNodeTree* a = nullptr;
    QuarnellNodeTree* b = nullptr;
    QuarnellNodeTree* c = nullptr;
    ASSERT_EQ(Root()->AddNewFolder(&a, nullptr), kErrSuccess);
    ASSERT_EQ(Root()->AddNewFolder(&b, nullptr), kErrSuccess);
    EXPECT_STREQ(a->name.Text(), "New Folder");
    EXPECT_STREQ(b->name.Text(), "New Folder 1");
    ASSERT_EQ(a->Rename("x"), kErrSuccess);
    ASSERT_EQ(b->Rename("y"), kErrSuccess);
    ASSERT_EQ(Root()->AddNewFolder(nullptr, "New Folder 3"), kErrSuccess);
    ASSERT_EQ(Root()->AddNewFolder(&c, nullptr), kErrSuccess);
    // Both earlier default names are free again by now, yet the counter goes on to 2.
    EXPECT_STREQ(c->name.Text(), "New Folder 2");
    ASSERT_EQ(Root()->AddNewFolder(&c, nullptr), kErrSuccess);
    // 3 was taken by the folder named by hand, so the counter steps over it to 4.
    EXPECT_STREQ(c->name.Text(), "New Folder 4");
    EXPECT_EQ(Root()->AddNewFolder(nullptr, "new folder 4"), kErrNameExists);
    // Moves the counter to its limit directly instead of making that many folders; an unnamed
    // folder is refused from there on.
    Root()->newFolderCounter = QuarnellNodeTree::kNewFolderLimit;
    EXPECT_EQ(Root()->AddNewFolder(nullptr, nullptr), kErrFailed);
}

TEST_F(NodeModel, RootRefusesReleaseAndNonChildrenAreNotRemoved) {
    const uint32_t sectors = control.imageSectors;
    EXPECT_EQ(Root()->ReleaseData(), kErrFailed);
    EXPECT_EQ(control.imageSectors, sectors);
    // This node names the root as its parent but was never added, so removal has to go by the list
    // of children and not by the parent pointer.
    QuarnellNodeFile stray(&control, Root(), "stray");
    EXPECT_EQ(Root()->RemoveChild(&stray), kErrFailed);
}

// A copied file of the opened image points at the same run and adds a reference instead of
// claiming sectors. The sectors return to the allocator when the last node that holds the run is
// gone.
TEST_F(NodeModel, CopiesShareImageDataAndRefuseCycles) {
    QuarnellNodeTree* src = nullptr;
    QuarnellNodeTree* dst = nullptr;
    ASSERT_EQ(Root()->AddNewFolder(&src, "src"), kErrSuccess);
    ASSERT_EQ(Root()->AddNewFolder(&dst, "dst"), kErrSuccess);
    QuarnellNodeFile* image = AddImageFile(src, "data.bin", 3);
    ASSERT_NE(AddHostFile(src, "host.txt", 5000), nullptr);
    QuarnellNodeTree* sub = nullptr;
    ASSERT_EQ(src->AddNewFolder(&sub, "sub"), kErrSuccess);
    // Taken before the copy, so that equal values later prove no sector was claimed or freed in
    // between.
    const uint32_t used = control.memMgr.UsedSectors();

    QuarnellNodeObject* copy = nullptr;
    ASSERT_EQ(dst->AddCopyOf(src, &copy), kErrSuccess);
    auto* copied = static_cast<QuarnellNodeTree*>(copy);
    ASSERT_EQ(copied->children.Count(), 3);
    auto* copiedImage = static_cast<QuarnellNodeFile*>(copied->FindChild("DATA.BIN"));
    ASSERT_NE(copiedImage, nullptr);
    EXPECT_EQ(copiedImage->dataRun, image->dataRun);
    EXPECT_EQ(image->dataRun->references, 2u);
    EXPECT_EQ(control.memMgr.UsedSectors(), used);
    // The copy is a new node, even though the data below it come from the opened image.
    EXPECT_EQ(copied->flags, uint32_t(kNodeNew));

    // A folder copied into itself or its own subtree is refused.
    EXPECT_EQ(src->AddCopyOf(src, nullptr), kErrFailed);
    // sub lies inside src, so copying src into it would make the folder contain itself.
    EXPECT_EQ(sub->AddCopyOf(src, nullptr), kErrFailed);
    EXPECT_EQ(src->AddCopyOf(nullptr, nullptr), kErrFailed);
    // Kinds must match.
    QuarnellNodeFile loneFile(&control, Root(), "f");
    EXPECT_EQ(loneFile.CopyFrom(src), kErrFailed);

    // A cancel stops a folder's copy between its children: nothing is made,
    // and the image counts what it counted before.
    const uint32_t sectorsBefore = control.imageSectors;
    const int childrenBefore = dst->children.Count();
    // The flag stays set until the caller clears it, so both ways of copying below are stopped by
    // it.
    control.cancelRequested = true;
    QuarnellNodeObject* stopped = nullptr;
    EXPECT_EQ(dst->MakeCopyOf(src, &stopped), kErrCancelled);
    EXPECT_EQ(stopped, nullptr);
    EXPECT_EQ(dst->AddCopyOf(src, nullptr), kErrCancelled);
    control.cancelRequested = false;
    EXPECT_EQ(dst->children.Count(), childrenBefore);
    EXPECT_EQ(control.imageSectors, sectorsBefore);
    // References taken for children copied before the cancel must be given back, or the run could
    // never be freed.
    EXPECT_EQ(image->dataRun->references, 2u);

    ASSERT_EQ(Root()->RemoveChild(src), kErrSuccess);
    control.DrainBackgroundWork();
    // The original file went with src, so the run is now read through the copy, its only remaining
    // holder.
    EXPECT_EQ(copiedImage->dataRun->references, 1u);
    EXPECT_EQ(control.memMgr.UsedSectors(), used);
    ASSERT_EQ(Root()->RemoveChild(dst), kErrSuccess);
    control.DrainBackgroundWork();
    // With the second holder gone the three sectors are free again. What stays is the system area
    // of 16 sectors, and 22 sectors for an image with nothing but its root.
    EXPECT_EQ(control.memMgr.UsedSectors(), 16u);
    EXPECT_EQ(control.imageSectors, 22u);
}

TEST_F(NodeModel, ProviderIsToldToReleaseOnce) {
    // Static because the callback must be a plain function pointer and so cannot capture a local
    // variable. It is reset for the case that the test runs more than once in a process.
    static int releases;
    releases = 0;
    auto provider = [](QuarnellNodeObject*, uint32_t request, void* buffer, uint32_t, uint32_t* state) -> uint32_t {
        // Release is told apart by its request code together with a null buffer, and it arrives
        // with the ten state words at zero.
        if (!buffer && request == kProviderRelease) {
            for (int i = 0; i < 10; ++i) EXPECT_EQ(state[i], 0u);
            ++releases;
        }
        return 0;
    };
    QuarnellNodeFile* file = AddHostFile(Root(), "gen.dat");
    file->provider = provider;
    ASSERT_EQ(Root()->RemoveChild(file), kErrSuccess);
    EXPECT_EQ(releases, 0);  // no Provider flag
    file = AddHostFile(Root(), "gen.dat");
    file->provider = provider;
    // The pointer alone is not enough: only a node that also carries the Provider flag has its
    // callback told about the removal.
    file->flags |= kNodeProvider;
    ASSERT_EQ(Root()->RemoveChild(file), kErrSuccess);
    EXPECT_EQ(releases, 1);
}

// Walks the tree and checks what every edit must keep: the image size is the
// system area and descriptors plus two sectors and the growth of each folder,
// the size of each host file and each distinct run of the opened image; each
// run has one reference per node that points at it; every folder's size
// matches its record total; no two children share an 8.3 name.
void CheckInvariants(QuarnellControl& control) {
    uint64_t expected = QuarnellControl::kNewImageSectors;
    std::map<const SectorRun*, uint32_t> holders;
    std::vector<QuarnellNodeTree*> pending{control.root};
    while (!pending.empty()) {
        QuarnellNodeTree* dir = pending.back();
        pending.pop_back();
        // A folder of 2048 bytes adds 2 sectors and one of 4096 adds 3, so growth by one sector of
        // records costs the image exactly one.
        expected += dir->size / 2048 + 1;
        const uint32_t basis = control.jolietOn ? dir->jolietRecordBytes : dir->isoRecordBytes;
        // Rounds the record total up to whole sectors: 2082 becomes 4096, while 2048 stays 2048.
        EXPECT_EQ(dir->size, (basis + 2047) / 2048 * 2048);
        std::set<std::string> shorts;
        uint64_t childBytes = 0;
        int folders = 0;
        for (QuarnellNodeObject* child : dir->children) {
            EXPECT_EQ(child->Parent(), dir);
            folders += child->IsDirectory() ? 1 : 0;
            std::string lower = child->ShortName();
            for (char& ch : lower) ch = char(tolower(static_cast<unsigned char>(ch)));
            EXPECT_TRUE(shorts.insert(lower).second) << "duplicate 8.3 name " << lower;
            childBytes += child->size;
            if (child->IsDirectory()) {
                pending.push_back(static_cast<QuarnellNodeTree*>(child));
            } else if (child->dataRun) {
                // The first node seen with a run adds its sectors; later ones only raise the
                // holder count, since copies share the data.
                if (holders[child->dataRun]++ == 0) expected += child->sectorCount;
            } else {
                // A host file has no run and takes its size in whole sectors: 5000 bytes count as
                // 3, an empty file as 0.
                expected += (child->size + 2047) / 2048;
            }
        }
        EXPECT_EQ(dir->FolderChildCount(), folders);
    }
    EXPECT_EQ(control.imageSectors, expected);
    // The allocator starts with the 16 sectors of the system area claimed; host files never reach
    // it.
    uint64_t runSectors = 16;
    for (auto& [run, count] : holders) {
        // Too many references would keep the sectors claimed for ever, too few would free them
        // while a node still reads them.
        EXPECT_EQ(run->references, count);
        runSectors += run->length;
    }
    EXPECT_EQ(control.memMgr.UsedSectors(), runSectors);
}

// Adds, removals and renames in one folder among names whose 8.3 stems
// collide: each row touches one node and gives the 8.3 name it then has
// (none for a removal).
TEST_F(NodeModel, CollidingStemsGetTheSameShortNames) {
    enum Op { kFile, kFolder, kRemove, kRename };
    // Rows run in order on one tree, so inserting or moving one shifts later suffixes. The two
    // LongFileNameDir folders continue the .txt numbers with 13 and 14, the next .txt gets 15, and
    // .doc starts at 0. LongFileName07.txt frees 7 when renamed, R3 takes it, and the same node
    // renamed back gets 17, because 16 is taken too.
    const struct Step {
        Op op;
        const char* name;
        const char* newName;
        const char* shortName;
    } steps[] = {
        {kFile, "LongFileName00.txt", nullptr, "LongFi~0.txt"},
        {kFile, "LongFileName01.txt", nullptr, "LongFi~1.txt"},
        {kFile, "LongFileName02.txt", nullptr, "LongFi~2.txt"},
        {kFile, "LongFileName03.txt", nullptr, "LongFi~3.txt"},
        {kFile, "LongFileName04.txt", nullptr, "LongFi~4.txt"},
        {kFile, "LongFileName05.txt", nullptr, "LongFi~5.txt"},
        {kFile, "LongFileName06.txt", nullptr, "LongFi~6.txt"},
        {kFile, "LongFileName07.txt", nullptr, "LongFi~7.txt"},
        {kFile, "LongFileName08.txt", nullptr, "LongFi~8.txt"},
        {kFile, "LongFileName09.txt", nullptr, "LongFi~9.txt"},
        {kFile, "LongFileName10.txt", nullptr, "LongF~10.txt"},
        {kFile, "LongFileName11.txt", nullptr, "LongF~11.txt"},
        {kFile, "LongFileName12.txt", nullptr, "LongF~12.txt"},
        {kFolder, "LongFileNameDir", nullptr, "LongF~13"},
        {kFolder, "LongFileNameDir2", nullptr, "LongF~14"},
        {kFile, "longfilenameAA.TXT", nullptr, "longf~15.TXT"},
        {kFile, "LongFileNameBB.doc", nullptr, "LongFi~0.doc"},
        {kFile, "LongFileNameC0.doc", nullptr, "LongFi~1.doc"},
        {kFile, "LongFileNameC1.doc", nullptr, "LongFi~2.doc"},
        {kFile, "LongFileNameC2.doc", nullptr, "LongFi~3.doc"},
        {kFile, "LongFileNameC3.doc", nullptr, "LongFi~4.doc"},
        {kFile, "LongFileNameC4.doc", nullptr, "LongFi~5.doc"},
        {kFile, "LongFileNameC5.doc", nullptr, "LongFi~6.doc"},
        {kFile, "LongFileNameC6.doc", nullptr, "LongFi~7.doc"},
        {kFile, "LongFileNameC7.doc", nullptr, "LongFi~8.doc"},
        {kFile, "LongFileNameC8.doc", nullptr, "LongFi~9.doc"},
        {kFile, "LongFileNameC9.doc", nullptr, "LongF~10.doc"},
        {kRemove, "LongFileName03.txt", nullptr, nullptr},
        {kFile, "LongFileNameR1.txt", nullptr, "LongFi~3.txt"},
        {kRemove, "LongFileName11.txt", nullptr, nullptr},
        {kFile, "LongFileNameR2.txt", nullptr, "LongF~11.txt"},
        {kFile, "LongFileNameR2b.txt", nullptr, "LongF~16.txt"},
        {kRemove, "LongFileName00.txt", nullptr, nullptr},
        {kFile, "LongFileNameR0.txt", nullptr, "LongFi~0.txt"},
        {kRename, "LongFileName07.txt", "plain.txt", "plain.txt"},
        {kFile, "LongFileNameR3.txt", nullptr, "LongFi~7.txt"},
        {kRename, "plain.txt", "LongFileNameBack.txt", "LongF~17.txt"},
        {kRename, "LongFileName08.txt", "LongFileName08.doc", "LongF~11.doc"},
        {kFile, "archive.tar.gz", nullptr, "archiv~0.gz"},
        {kFile, "archive.tar.bz2", nullptr, "archiv~0.bz2"},
        {kFile, "archive2.tar.gz", nullptr, "archiv~1.gz"},
        {kFile, "README.TEXT", nullptr, "README~0.TEX"},
        {kFile, "README.TEXTFILE", nullptr, "README~1.TEX"},
        {kFile, "readme.texts", nullptr, "readme~2.tex"},
        {kFile, "ABCDEFGHI", nullptr, "ABCDEF~0"},
        {kFile, "ABCDEFGHIJ", nullptr, "ABCDEF~1"},
        {kFile, "ABCDEFGH", nullptr, "ABCDEFGH"},
        {kFile, "ab.cdefg", nullptr, "ab~0.cde"},
        {kFile, "ab.cdefgh", nullptr, "ab~1.cde"},
        {kFile, "ab.cd", nullptr, "ab.cd"},
        {kFolder, "Documents and Settings 0", nullptr, "Docume~0"},
        {kFolder, "Documents and Settings 1", nullptr, "Docume~1"},
        {kFolder, "Documents and Settings 2", nullptr, "Docume~2"},
        {kFolder, "Documents and Settings 3", nullptr, "Docume~3"},
        {kFolder, "Documents and Settings 4", nullptr, "Docume~4"},
        {kFolder, "Documents and Settings 5", nullptr, "Docume~5"},
        {kFolder, "Documents and Settings 6", nullptr, "Docume~6"},
        {kFolder, "Documents and Settings 7", nullptr, "Docume~7"},
        {kFolder, "Documents and Settings 8", nullptr, "Docume~8"},
        {kFolder, "Documents and Settings 9", nullptr, "Docume~9"},
        {kFolder, "Documents and Settings 10", nullptr, "Docum~10"},
        {kRemove, "Documents and Settings 10", nullptr, nullptr},
        {kFolder, "Documents and Settings again", nullptr, "Docum~10"},
        {kFile, "file.with.many.dots.txt", nullptr, "file~0.txt"},
        {kFile, "file.with.many.dots.text", nullptr, "file~0.tex"},
    };
    for (const Step& step : steps) {
        QuarnellNodeObject* node = nullptr;
        switch (step.op) {
        case kFile:
            node = AddHostFile(Root(), step.name);
            break;
        case kFolder: {
            QuarnellNodeTree* folder = nullptr;
            ASSERT_EQ(Root()->AddNewFolder(&folder, step.name), kErrSuccess) << step.name;
            node = folder;
            break;
        }
        case kRemove:
            ASSERT_EQ(Root()->RemoveChild(Root()->FindChild(step.name)), kErrSuccess) << step.name;
            EXPECT_EQ(Root()->FindChild(step.name), nullptr) << step.name;
            // The node is gone, so the 8.3 check after the switch must not run for it.
            continue;
        case kRename:
            node = Root()->FindChild(step.name);
            ASSERT_NE(node, nullptr) << step.name;
            ASSERT_EQ(node->Rename(step.newName), kErrSuccess) << step.name;
            // The folder has to find the node under its new name at once, not only the node know
            // it.
            ASSERT_EQ(Root()->FindChild(step.newName), node) << step.newName;
            break;
        }
        ASSERT_NE(node, nullptr) << step.name;
        EXPECT_STREQ(node->ShortName(), step.shortName) << step.name;
    }
    // One of the removed rows is a folder, whose sectors are given back on another thread; the
    // totals agree only after that.
    control.DrainBackgroundWork();
    CheckInvariants(control);
}

// Mixes the edits at random and checks the whole tree after each step, to reach combinations the
// fixed tests do not list.
TEST_F(NodeModel, RandomEditsKeepSizeAndAllocatorInvariants) {
    // A fixed seed repeats the same sequence on every run, so a reported step number can be
    // reproduced.
    std::mt19937 random(1213);
    auto pick = [&](size_t below) { return size_t(random() % below); };
    // Chosen to collide: several share their first six characters, and LongFiXX fits in eight
    // characters yet begins like the shortened ones.
    const char* stems[] = {"a", "Report", "LongFileName", "LongFileNameB", "archive.tar", "README", "x1",
                           "Documents and Settings", "LongFiXX", "VeryLongNameForAFile"};
    const char* extensions[] = {".txt", ".doc", ".gz", ".TEXT", ".c"};
    auto randomName = [&]() {
        std::string name = stems[pick(std::size(stems))];
        if (pick(2)) name += std::to_string(pick(30));
        return name + extensions[pick(std::size(extensions))];
    };
    // Lists the root and everything below it. A folder is added when it is taken from the pending
    // list and a file when its parent is scanned, so no node appears twice. The root keeps the
    // list from ever being empty, which pick needs.
    auto allNodes = [&]() {
        std::vector<QuarnellNodeObject*> nodes;
        std::vector<QuarnellNodeTree*> pending{Root()};
        while (!pending.empty()) {
            QuarnellNodeTree* dir = pending.back();
            pending.pop_back();
            nodes.push_back(dir);
            for (QuarnellNodeObject* child : dir->children) {
                if (child->IsDirectory()) pending.push_back(static_cast<QuarnellNodeTree*>(child));
                else nodes.push_back(child);
            }
        }
        return nodes;
    };
    auto randomDir = [&]() {
        std::vector<QuarnellNodeTree*> dirs;
        for (QuarnellNodeObject* node : allNodes()) {
            if (node->IsDirectory()) dirs.push_back(static_cast<QuarnellNodeTree*>(node));
        }
        return dirs[pick(dirs.size())];
    };

    for (int step = 0; step < 1500; ++step) {
        // Out of 100 draws, 15 add a folder, 25 a host file and 10 an image file, 15 rename, 20
        // remove, 12 copy and 3 empty a folder. A step whose name is taken, or that would touch
        // the root wrongly, does nothing.
        const size_t op = pick(100);
        QuarnellNodeTree* dir = randomDir();
        std::string name = randomName();
        if (op < 15) {
            if (!dir->HasChild(name.c_str())) {
                ASSERT_EQ(dir->AddNewFolder(nullptr, name.c_str()), kErrSuccess);
            }
        } else if (op < 40) {
            if (!dir->HasChild(name.c_str())) {
                ASSERT_NE(AddHostFile(dir, name, uint32_t(pick(10000))), nullptr);
            }
        } else if (op < 50) {
            if (!dir->HasChild(name.c_str())) {
                ASSERT_NE(AddImageFile(dir, name, uint32_t(1 + pick(4))), nullptr);
            }
        } else if (op < 65) {
            std::vector<QuarnellNodeObject*> nodes = allNodes();
            QuarnellNodeObject* node = nodes[pick(nodes.size())];
            if (node != Root() && !node->Parent()->HasChild(name.c_str())) {
                ASSERT_EQ(node->Rename(name.c_str()), kErrSuccess);
            }
        } else if (op < 85) {
            std::vector<QuarnellNodeObject*> nodes = allNodes();
            QuarnellNodeObject* node = nodes[pick(nodes.size())];
            if (node != Root()) {
                ASSERT_EQ(node->Parent()->RemoveChild(node), kErrSuccess);
            }
        } else if (op < 97) {
            std::vector<QuarnellNodeObject*> nodes = allNodes();
            QuarnellNodeObject* node = nodes[pick(nodes.size())];
            if (node != Root() && !dir->HasChild(node->name.Text())) {
                const int copied = dir->AddCopyOf(node, nullptr);
                bool cycle = false;
                // Walks from the target folder up to the root. If the copied node is on that path
                // the copy would contain itself, and only then is a refusal expected.
                for (QuarnellNodeTree* at = dir; at; at = at->parent) cycle |= at == node;
                ASSERT_EQ(copied, cycle ? kErrFailed : kErrSuccess);
            }
        } else if (dir != Root()) {
            dir->DeleteChildren();
        }
        // Removed folders are torn down on their own threads.
        control.DrainBackgroundWork();
        CheckInvariants(control);
        // The checks inside CheckInvariants do not stop the test, so this ends it at the first
        // step that breaks a total, before later steps bury the cause.
        if (HasFailure()) FAIL() << "step " << step << " op " << op;
    }
    // Emptying the image gives everything back.
    while (Root()->children.Count() > 0) ASSERT_EQ(Root()->RemoveChild(Root()->children[0]), kErrSuccess);
    control.DrainBackgroundWork();
    EXPECT_EQ(control.imageSectors, 22u);
    EXPECT_EQ(control.memMgr.UsedSectors(), 16u);
}

}  // namespace

namespace {

// Removed folders are torn down on their own threads while this thread goes
// on copying the same shared runs and editing the tree: the counts of the
// image and of every run still agree once the tear-downs are done.
TEST_F(NodeModel, BackgroundRemovalRacesWithEdits) {
    // The source folder stays in the tree for the whole test and holds one reference to each of
    // its 40 runs.
    QuarnellNodeTree* keep = nullptr;
    ASSERT_EQ(Root()->AddNewFolder(&keep, "keep"), kErrSuccess);
    for (int i = 0; i < 40; ++i) {
        ASSERT_NE(AddImageFile(keep, "f" + std::to_string(i) + ".bin", 1 + i % 3), nullptr);
        QuarnellNodeTree* sub = nullptr;
        ASSERT_EQ(keep->AddNewFolder(&sub, ("d" + std::to_string(i)).c_str()), kErrSuccess);
        ASSERT_NE(AddHostFile(sub, "h.txt", 3000), nullptr);
    }
    for (int round = 0; round < 30; ++round) {
        QuarnellNodeObject* copy = nullptr;
        ASSERT_EQ(Root()->AddCopyOf(keep, &copy), kErrSuccess);
        ASSERT_EQ(copy->Rename(("copy" + std::to_string(round)).c_str()), kErrSuccess);
        // Each odd round removes the copy of the round before, so its tear-down can still be
        // dropping references while the next round adds new ones to the same runs.
        if (round % 2 == 1) {
            QuarnellNodeObject* older = Root()->FindChild(("copy" + std::to_string(round - 1)).c_str());
            ASSERT_NE(older, nullptr);
            ASSERT_EQ(Root()->RemoveChild(older), kErrSuccess);
        }
        QuarnellNodeTree* extra = nullptr;
        // The source grows by a folder per round, so the tree and the image size change while the
        // tear-down runs.
        ASSERT_EQ(keep->AddNewFolder(&extra, nullptr), kErrSuccess);
    }
    // The 15 copies of the odd rounds remain beside the source, so each run must end with 16
    // references. Counting before the drain could catch a tear-down halfway.
    control.DrainBackgroundWork();
    CheckInvariants(control);
}

}  // namespace
