// Transfers into a FAT disk image through the document: host paths with the
// overwrite answers and the stop at the first error, the open image never
// added into itself, moves with their refusals, and the node-list extraction
// job checked against mcopy -s. Saved images are read back by fsck.fat, mdir
// and fls.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "boot/disk_image_codes.h"
#include "byteio/engine_error.h"
#include "document/disk_image_document.h"
#include "document/disk_list_extract_job.h"
#include "tests/document/disk_transfer_fixture.h"

namespace fs = std::filesystem;
using disktest::WriteHost;

namespace {

// Questions that answer from a script, recording each name asked about.
struct ScriptedQuestions {
    // The script holds one answer for each question expected, in the order they come.
    explicit ScriptedQuestions(std::vector<OverwriteAnswer> script) : answers(std::move(script)) {}
    std::vector<OverwriteAnswer> answers;
    std::vector<std::string> asked;
    TransferQuestions Make() {
        TransferQuestions questions;
        // The callback keeps a pointer to this object, so the ScriptedQuestions must outlive the
        // transfer that uses what Make returns; the tests hold it in a local for that reason.
        questions.askOverwrite = [this](const OverwriteQuestion& q) {
            asked.push_back(q.name);
            // The name is recorded first, so the first question sees a size of 1 and takes
            // answers[0]. A question beyond the script is answered with Quit, which cuts the
            // transfer short and shows up in the statuses.
            if (asked.size() > answers.size()) return OverwriteAnswer::Quit;
            return answers[asked.size() - 1];
        };
        return questions;
    }
};

class DiskNodeTransfer : public ::testing::Test {
protected:
    // The fixture object is built anew for each test, so each starts from a freshly made floppy.
    // The asserts are fatal: if a tool is missing or the open fails, the test body is not run.
    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("mkfs.fat") && testsupport::RequireTool("mcopy"));
        image_ = disktest::MakeFilledFloppy(dir_.path());
        ASSERT_EQ(document_.Open(image_.string()), 0);
    }
    bool Has(const std::string& path) const { return document_.Node(path).has_value(); }
    // A missing node gives 0, the same as an empty file, so a check against a nonzero size also
    // proves that the node is there.
    uint64_t SizeOf(const std::string& path) const {
        const auto node = document_.Node(path);
        return node ? node->size : 0;
    }

    // Members are destroyed in reverse order: declared first, the scratch folder outlives the
    // document that has an image in it open.
    testsupport::ScratchDir dir_;
    fs::path image_;
    DiskImageDocument document_;
};

// Each row is put to CanMoveInto, and the refused ones also to MoveNodesTo, so the question and
// the act cannot drift apart.
TEST_F(DiskNodeTransfer, MovesAreRefusedOntoThemselvesTheirParentAndBelowThemselves) {
    struct Case {
        std::vector<std::string> nodes;
        std::string target;
        bool allowed;
    };
    // The lower-case target shows that the check for lying below a node ignores case. In the row
    // with two nodes \TOP\A alone could go to the root, but one node that may not move refuses the
    // whole list.
    const Case cases[] = {
        {{"\\TOP\\A"}, "\\TOP\\A", false},
        {{"\\TOP\\A"}, "\\TOP", false},
        {{"\\TOP\\A"}, "\\top\\a\\inner", false},
        {{"\\TOP\\A"}, "\\TOP\\Long File Name.txt", false},  // not a folder
        {{"\\"}, "\\TOP\\B", false},                         // the root never moves
        {{"\\TOP\\A", "\\README.TXT"}, "\\", false},          // the root is README's parent
        {{"\\TOP\\A"}, "\\TOP\\B", true},
        {{"\\TOP\\A", "\\README.TXT"}, "\\X", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nodes.front() + " onto " + c.target);
        EXPECT_EQ(document_.CanMoveInto(c.target, c.nodes), c.allowed);
        // Allowed rows are asked about but not carried out, so the later rows still find the tree
        // as it was filled.
        if (c.allowed) continue;
        // A refusal comes before any node is tried: an error code, no results by node, and a
        // document still unmodified.
        const EditResult refused = document_.MoveNodesTo(c.target, c.nodes, {});
        EXPECT_NE(refused.code, 0);
        EXPECT_TRUE(refused.nodes.empty());
        EXPECT_FALSE(document_.IsModified());
    }
    EXPECT_TRUE(Has("\\TOP\\A\\INNER\\DEEP.TXT"));
}

TEST_F(DiskNodeTransfer, MovedNodesAreWhatFsckMdirAndFlsSeeAfterSaving) {
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("fls");
    // Replacing \X with its own child X would free the child being moved:
    // that clash is kept whatever the answer.
    ScriptedQuestions ownFolder{{OverwriteAnswer::Replace}};
    const EditResult kept = document_.MoveNodesTo("\\", {"\\X\\X"}, ownFolder.Make());
    // A kept clash is an outcome and not an error, so the code stays 0 and the status alone tells
    // that nothing moved.
    EXPECT_EQ(kept.code, 0);
    ASSERT_EQ(kept.nodes.size(), 1u);
    EXPECT_EQ(kept.nodes[0].status, NodeEditStatus::Kept);
    EXPECT_TRUE(Has("\\X\\X\\X.TXT"));

    // The two nodes come from different parents. \TOP\B starts out empty, so no clash can arise
    // and no questions are passed.
    const EditResult moved = document_.MoveNodesTo("\\TOP\\B", {"\\TOP\\A", "\\README.TXT"}, {});
    ASSERT_EQ(moved.code, 0);
    EXPECT_TRUE(Has("\\TOP\\B\\A\\INNER\\DEEP.TXT") && Has("\\TOP\\B\\README.TXT"));
    EXPECT_FALSE(Has("\\TOP\\A") || Has("\\README.TXT"));
    // A clash in the target, replaced: the old node goes first.
    const fs::path host = dir_.path() / "host";
    // This text has 14 bytes and the image's own DEEP.TXT has 5 ("deep\n"), so the size checked
    // after the move tells which of the two survived.
    WriteHost(host / "DEEP.TXT", "from the host\n");
    ASSERT_EQ(document_.AddHostPathsTo("\\X", {(host / "DEEP.TXT").string()}, {}).code, 0);
    ScriptedQuestions replace{{OverwriteAnswer::Replace}};
    ASSERT_EQ(document_.MoveNodesTo("\\X", {"\\TOP\\B\\A\\INNER\\DEEP.TXT"}, replace.Make()).code, 0);
    EXPECT_EQ(replace.asked, (std::vector<std::string>{"DEEP.TXT"}));
    EXPECT_EQ(SizeOf("\\X\\DEEP.TXT"), 5u);

    // The outside readers open the image file and not the document, so the save has to come before
    // all of them.
    DiskSaveJob save(document_);
    ASSERT_EQ(save.Run(), kErrSuccess) << save.DiskResult();
    std::string fsck;
    EXPECT_EQ(disktest::FsckClean(image_, &fsck), 0) << fsck;
    // Both helpers sort bytewise and FlsListing rewrites its lines in mdir's form, so one string
    // serves for both. It must stay in that order: \TOP\B and all below it come before "Long File
    // Name.txt".
    const std::string expected =
        "::/TOP/\n::/TOP/B/\n::/TOP/B/A/\n::/TOP/B/A/INNER/\n::/TOP/B/README.TXT\n::/TOP/Long File Name.txt\n"
        "::/X/\n::/X/DEEP.TXT\n::/X/X/\n::/X/X/X.TXT\n";
    EXPECT_EQ(disktest::MdirListing(image_), expected);
    EXPECT_EQ(disktest::FlsListing(image_), expected);
    // The listings compare names alone. Copying out the 40,000 bytes also checks that the moved
    // entry still leads to its whole content.
    const fs::path out = disktest::McopyOut(image_, "/TOP/B/README.TXT", dir_.path() / "readme-out");
    EXPECT_TRUE(disktest::SameTree(out / "README.TXT", dir_.path() / "source" / "README.TXT"));
}

// Each row adds host paths to the root and compares the overall code, the status of each path
// reached, and what became of the README.TXT already there.
TEST_F(DiskNodeTransfer, HostPathsFollowTheAnswersAndAFailedPathCostsOnlyItself) {
    const fs::path host = dir_.path() / "host";
    WriteHost(host / "one.txt", "1");
    WriteHost(host / "README.TXT", "short");
    WriteHost(host / "two.txt", "22");
    // The folder "gone" is not created. The path ends in README.TXT so that it would clash with
    // the node in the image if it existed.
    const std::string gone = (host / "gone" / "README.TXT").string();
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::vector<OverwriteAnswer> answers;
        int code;
        std::vector<NodeEditStatus> statuses;
        uint64_t readmeSize;
        bool twoAdded = false;
    };
    using S = NodeEditStatus;
    // README.TXT has 40000 bytes in the image and 5 on the host ("short"), so readmeSize tells
    // whether it was replaced. After Quit the statuses end with the path that was asked about:
    // one.txt gets no entry at all, and the code is still 0.
    const Case cases[] = {
        {"kept, then added", {(host / "README.TXT").string(), (host / "one.txt").string()},
         {OverwriteAnswer::Keep}, 0, {S::Kept, S::Done}, 40000},
        {"replaced", {(host / "README.TXT").string()}, {OverwriteAnswer::Replace}, 0, {S::Done}, 5},
        {"quit ends before the rest", {(host / "README.TXT").string(), (host / "one.txt").string()},
         {OverwriteAnswer::Quit}, 0, {S::Quit}, 40000},
        // A missing path never costs the node it would have replaced, nor
        // the paths after it.
        {"a missing path costs only itself", {(host / "one.txt").string(), gone, (host / "two.txt").string()},
         {OverwriteAnswer::Replace}, kDiHostMissing, {S::Done, S::Failed, S::Done}, 40000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening the image again drops the edits of the row before. No row saves, so README.TXT
        // is back at 40000 bytes each time.
        ASSERT_EQ(document_.Open(image_.string()), 0);
        ScriptedQuestions questions{c.answers};
        const EditResult result = document_.AddHostPathsTo("\\", c.paths, questions.Make());
        EXPECT_EQ(result.code, c.code);
        std::vector<NodeEditStatus> statuses;
        for (const NodeEditResult& r : result.nodes) statuses.push_back(r.status);
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(SizeOf("\\README.TXT"), c.readmeSize);
        EXPECT_EQ(Has("\\two.txt"), c.twoAdded);
    }
    // The last row left README.TXT in place, so the target exists here but is a file.
    EXPECT_EQ(document_.AddHostPathsTo("\\README.TXT", {(host / "two.txt").string()}, {}).code, kDiNotAFolder);
}

// A save reads each added host file while it rewrites the image: the open
// image is never added, under any of its names, and never costs the node
// whose name it shares; inside an added folder it is left out, and said so.
TEST_F(DiskNodeTransfer, TheOpenImageIsNeverAddedIntoItself) {
    REQUIRE_TOOL("fsck.fat");
    const fs::path host = dir_.path() / "host";
    // This unrelated file goes in first under the name floppy.img, so that adding the open image
    // would clash with it by name.
    WriteHost(host / "floppy.img", "another file of the image's name\n");
    WriteHost(host / "one.txt", "1");
    // The link gives the image a second path with another name, so comparing path strings would
    // not be enough to recognise it.
    fs::create_symlink(image_, host / "link.img");
    ASSERT_EQ(document_.AddHostPathsTo("\\", {(host / "floppy.img").string()}, {}).code, 0);
    const uint64_t clashSize = SizeOf("\\floppy.img");

    EXPECT_EQ(document_.AddHostPath("\\", image_.string()), kErrImageAddsItself);
    ScriptedQuestions replace{{OverwriteAnswer::Replace}};
    const EditResult refused = document_.AddHostPathsTo(
        "\\", {image_.string(), (host / "link.img").string(), (host / "one.txt").string()}, replace.Make());
    // The call reports the refusal as its code although one.txt, which comes after both refused
    // paths, was added.
    EXPECT_EQ(refused.code, kErrImageAddsItself);
    std::vector<NodeEditStatus> statuses;
    for (const NodeEditResult& r : refused.nodes) statuses.push_back(r.status);
    EXPECT_EQ(statuses, (std::vector<NodeEditStatus>{NodeEditStatus::AddsItself, NodeEditStatus::AddsItself,
                                                     NodeEditStatus::Done}));
    // The image's name clashes with the node added above, yet nothing is asked: the refusal comes
    // before the overwrite question, so the scripted Replace cannot cost that node.
    EXPECT_TRUE(replace.asked.empty());
    EXPECT_EQ(SizeOf("\\floppy.img"), clashSize);
    EXPECT_FALSE(Has("\\link.img"));

    // The scratch folder holds the image and a link to it beside the rest.
    const EditResult folder = document_.AddHostPathsTo("\\X", {dir_.path().string()}, {});
    EXPECT_EQ(folder.code, 0);
    // Two items are left out, floppy.img and host/link.img, but a single diagnostic is expected
    // for the whole add, and the code stays 0.
    EXPECT_EQ(folder.diagnostics.size(), 1u);
    const std::string added = "\\X\\" + dir_.path().filename().string();
    EXPECT_TRUE(Has(added + "\\host\\one.txt") && Has(added + "\\source\\README.TXT"));
    EXPECT_FALSE(Has(added + "\\floppy.img") || Has(added + "\\host\\link.img"));
    DiskSaveJob save(document_);
    ASSERT_EQ(save.Run(), kErrSuccess) << save.DiskResult();
    std::string fsck;
    EXPECT_EQ(disktest::FsckClean(image_, &fsck), 0) << fsck;
}

// FAT long names may begin with a dot, so host names that do are added like
// any other; an item of an added folder whose name cannot join its folder
// (here a name another item has in another case) costs only itself, and
// the add names it.
TEST_F(DiskNodeTransfer, DotFilesAreAddedAndARefusedNameCostsOnlyItself) {
    REQUIRE_TOOL("fsck.fat");
    const fs::path host = dir_.path() / "host";
    WriteHost(host / "proj" / "main.c", "int main(void) { return 0; }\n");
    // These two names are separate files only on a host file system that tells case apart;
    // elsewhere the second write would replace the first and no clash would arise.
    WriteHost(host / "proj" / "notes.txt", "lower\n");
    WriteHost(host / "proj" / "Notes.TXT", "upper\n");
    WriteHost(host / "proj" / ".gitignore", "build/\n");
    WriteHost(host / "proj" / ".config" / "x.txt", "x\n");
    WriteHost(host / ".profile", "profile\n");
    const EditResult added =
        document_.AddHostPathsTo("\\", {(host / "proj").string(), (host / ".profile").string()}, {});
    EXPECT_EQ(added.code, 0);
    ASSERT_EQ(added.diagnostics.size(), 1u);
    // The test counts on Notes.TXT being taken first and notes.txt being the one refused, so a
    // change in the order in which a folder's items are added can break it.
    EXPECT_NE(added.diagnostics[0].find((host / "proj" / "notes.txt").string() + ": not added"), std::string::npos)
        << added.diagnostics[0];

    DiskSaveJob save(document_);
    ASSERT_EQ(save.Run(), kErrSuccess) << save.DiskResult();
    std::string fsck;
    EXPECT_EQ(disktest::FsckClean(image_, &fsck), 0) << fsck;
    const std::string listing = disktest::MdirListing(image_);
    // Each name ends with the newline, so it has to match up to the end of a listed line and not
    // just the start of a longer name.
    for (const char* name : {"::/proj/.gitignore\n", "::/proj/.config/x.txt\n", "::/proj/main.c\n",
                             "::/proj/Notes.TXT\n", "::/.profile\n"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << " in\n" << listing;
    // The search respects case, so the Notes.TXT that was added does not match.
    EXPECT_EQ(listing.find("notes.txt"), std::string::npos) << listing;
    const fs::path out = disktest::McopyOut(image_, "/proj/.gitignore", dir_.path() / "out");
    EXPECT_EQ(testsupport::ReadTextFile(out / ".gitignore"), "build/\n");
}

// For each row mcopy fills one folder and the job another from the same image, and the two trees
// must be equal in names and bytes.
TEST_F(DiskNodeTransfer, TheListExtractionEqualsMcopyAndNamesWhatItWrote) {
    struct Case {
        const char* name;
        std::vector<std::string> nodes;
        std::vector<std::string> mcopyPaths;
        // The names the job reports for its nodes, in list order. The root has no name of its own
        // and its items land directly in the target folder, so that row expects none.
        std::vector<std::string> hostNames;
    };
    const Case cases[] = {
        {"items of two folders", {"\\TOP\\A", "\\README.TXT", "\\TOP\\Long File Name.txt"},
         {"/TOP/A", "/README.TXT", "/TOP/Long File Name.txt"}, {"A", "README.TXT", "Long File Name.txt"}},
        {"the whole image", {"\\"}, {"/*"}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ours = dir_.path() / ("ours" + std::to_string(n));
        // The counter goes up here, after both names have used it: ours0 with theirs0, then ours1
        // with theirs1. A shared folder would mix the rows.
        const fs::path theirs = dir_.path() / ("theirs" + std::to_string(n++));
        // Several paths are gathered in one folder, which McopyOut accepts when it already exists.
        for (const std::string& path : c.mcopyPaths) disktest::McopyOut(image_, path, theirs);
        std::vector<JobProgress> events;
        DiskListExtractJob job(document_, c.nodes, ours.string(), false, [&](const JobProgress& e) { events.push_back(e); });
        ASSERT_EQ(job.Run(), kErrSuccess) << job.ResultText();
        EXPECT_TRUE(disktest::SameTree(theirs, ours));
        std::vector<std::string> names;
        for (const NodeEditResult& r : job.Nodes())
            if (!r.hostName.empty()) names.push_back(r.hostName);
        EXPECT_EQ(names, c.hostNames);
        ASSERT_FALSE(events.empty());
        // Progress names the items as they were given in the list: the last event carries the last
        // node's path, even for the root with a whole tree below it.
        EXPECT_EQ(events.back().currentPath, c.nodes.back());
    }
    // Two items of one host name: the second is renamed and told, nothing
    // lands outside the folder.
    const fs::path twice = dir_.path() / "twice" / "in";
    fs::create_directories(twice);
    DiskListExtractJob job(document_, {"\\X", "\\X\\X"}, twice.string(), false);
    ASSERT_EQ(job.Run(), kErrSuccess);
    ASSERT_EQ(job.Nodes().size(), 2u);
    EXPECT_EQ(job.Nodes()[1].hostName, "X~2");
    EXPECT_EQ(job.Diagnostics().size(), 1u);
    // \X keeps its name and brings its child along, giving X/X/X.TXT. \X\X then finds X taken and
    // becomes X~2, with X.TXT directly inside.
    EXPECT_TRUE(fs::exists(twice / "X~2" / "X.TXT") && fs::exists(twice / "X" / "X" / "X.TXT"));
    EXPECT_EQ(std::distance(fs::directory_iterator(twice.parent_path()), fs::directory_iterator()), 1);
}

// Unlike adding host paths, which goes on past a failed path, this job ends at the first item it
// cannot find.
TEST_F(DiskNodeTransfer, TheListExtractionStopsAtAMissingItemAndWhenCancelled) {
    const fs::path out = dir_.path() / "out";
    DiskListExtractJob missing(document_, {"\\README.TXT", "\\NOSUCH", "\\X"}, out.string(), false);
    EXPECT_NE(missing.Run(), kErrSuccess);
    // README.TXT and the missing item have results; \X, which comes after them, was not reached
    // and has none.
    ASSERT_EQ(missing.Nodes().size(), 2u);
    EXPECT_EQ(missing.Nodes()[1].status, NodeEditStatus::NameNotFound);
    EXPECT_FALSE(fs::exists(out / "X"));

    const fs::path stopped = dir_.path() / "stopped";
    // The callback needs the job it is handed to, which does not exist yet when the lambda is
    // made. It captures this pointer by reference, and the pointer must be set before Run, since
    // the first event already uses it.
    DiskListExtractJob* self = nullptr;
    DiskListExtractJob cancelled(document_, {"\\README.TXT", "\\TOP"}, stopped.string(), false,
                                 [&](const JobProgress&) { self->Cancel(); });
    self = &cancelled;
    // The cancel comes with the first event, so \TOP, second in the list, must not appear. Whether
    // README.TXT was written is left open.
    EXPECT_EQ(cancelled.Run(), kErrCancelled);
    EXPECT_FALSE(fs::exists(stopped / "TOP"));
    // The document takes the next job as before.
    DiskListExtractJob again(document_, {"\\TOP"}, stopped.string(), true);
    EXPECT_EQ(again.Run(), kErrSuccess);
    EXPECT_TRUE(fs::exists(stopped / "TOP" / "A" / "INNER" / "DEEP.TXT"));
}

}  // namespace
