// Transfers across folders of an image document: host paths into any folder,
// copy and move of nodes with the overwrite answers and the system-object
// guard, and extracting a list of nodes (host names, failures, hostile
// names), checked on disk and through xorriso's and isoinfo's reading of the
// saved image.
#include <gtest/gtest.h>

#include <filesystem>

#include "document/image_document.h"
#include "document/node_list_extract_job.h"
#include "document/save_job.h"
#include "tests/document/document_fixture.h"
#include "tests/document/hostile_names_fixture.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ReadTextFile;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Answers every clash the same way and records the names asked about and
// the system objects told.
struct Answers {
    OverwriteAnswer answer = OverwriteAnswer::Replace;
    std::vector<std::string> asked;
    std::vector<std::string> system;

    // Both callbacks hold a pointer to this object, so it must outlive the call they are passed to
    // and must not be copied or moved in between.
    TransferQuestions Questions() {
        return {[this](const OverwriteQuestion& q) {
                    asked.push_back(q.name);
                    return answer;
                },
                [this](const std::string& name) { system.push_back(name); }};
    }
};

class NodeTransferTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the tests can take an
    // open document for granted.
    void SetUp() override {
        if (!testsupport::RequireTool("xorriso")) GTEST_SKIP() << "xorriso is needed";
        image_ = documenttest::MakeImage(dir_.path());
        ASSERT_EQ(document_.OpenOrNew(image_.string()), kErrSuccess);
    }

    bool Has(const std::string& path) const { return document_.Node(path).has_value(); }

    // Members are destroyed in reverse order, so the document goes before the scratch directory
    // that its image file lies in.
    testsupport::ScratchDir dir_;
    fs::path image_;
    ImageDocument document_;
};

TEST_F(NodeTransferTest, CopyAndMoveSurviveASaveAsReadByXorriso) {
    Answers answers;
    // The third argument chooses between copy (false) and move (true), as the checks on the
    // sources below show.
    EXPECT_EQ(document_.CopyNodesTo("\\many", {"\\a.txt", "\\sub"}, false, answers.Questions()).code, kErrSuccess);
    EXPECT_EQ(document_.CopyNodesTo("\\", {"\\many\\f0.txt", "\\many\\f1.txt"}, true, answers.Questions()).code,
              kErrSuccess);
    // Neither call meets a name already in its destination, so no question may be asked.
    EXPECT_TRUE(answers.asked.empty());
    EXPECT_TRUE(Has("\\a.txt") && Has("\\sub\\b.bin") && Has("\\many\\a.txt") && Has("\\many\\sub\\c.txt"));
    EXPECT_TRUE(Has("\\f0.txt") && Has("\\f1.txt"));
    EXPECT_FALSE(Has("\\many\\f0.txt") || Has("\\many\\f1.txt"));

    const fs::path saved = dir_ / "saved.iso";
    SaveJob save(document_, SaveTarget::Iso, saved.string());
    ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
    const fs::path out = dir_ / "out";
    // xorriso refuses to copy files out to disk unless -osirrox is on, and -indev opens the image
    // for reading only.
    ASSERT_EQ(RunCommand("xorriso -osirrox on -indev " + ShellQuote(saved.string()) + " -extract / " +
                         ShellQuote(out.string()) + " >/dev/null 2>&1").status, 0);
    EXPECT_EQ(ReadTextFile(out / "many" / "a.txt"), "alpha\n");
    EXPECT_EQ(fs::file_size(out / "many" / "sub" / "b.bin"), 40960u);
    EXPECT_EQ(ReadTextFile(out / "f0.txt"), std::string(100, 'm'));
    // The move has to show in the saved image as well: a file still listed under its old folder
    // would mean that only the document in memory had changed.
    EXPECT_FALSE(fs::exists(out / "many" / "f0.txt"));
}

TEST_F(NodeTransferTest, ClashAnswersAndTheSystemObjectGuard) {
    ASSERT_EQ(document_.CopyNodesTo("\\many", {"\\a.txt", "\\sub\\c.txt"}, false, {}).code, kErrSuccess);
    ASSERT_TRUE(document_.SetSystemObject("\\many\\c.txt", true));
    struct Case {
        const char* name;
        OverwriteAnswer answer;
        bool sourcesRemain;  // of the move of \a.txt and \sub\c.txt into \many
        std::vector<std::string> system;
    };
    // In each case \a.txt and \sub\c.txt both clash in \many, where c.txt is a system object. Keep
    // leaves both sources, and Quit ends the move with both in place. Replace moves a.txt, so its
    // source disappears, while c.txt is refused and its name goes to the system callback. That
    // callback is expected to stay silent for the other two answers.
    for (const Case& c : {Case{"keep", OverwriteAnswer::Keep, true, {}},
                          Case{"quit cancels the move", OverwriteAnswer::Quit, true, {}},
                          Case{"replace, but not the system object", OverwriteAnswer::Replace, false, {"c.txt"}}}) {
        SCOPED_TRACE(c.name);
        // Opening the image file again starts each case from its unedited content, so the clashes
        // have to be set up anew below.
        ASSERT_EQ(document_.OpenOrNew(image_.string()), kErrSuccess);
        ASSERT_EQ(document_.CopyNodesTo("\\many", {"\\a.txt", "\\sub\\c.txt"}, false, {}).code, kErrSuccess);
        ASSERT_TRUE(document_.SetSystemObject("\\many\\c.txt", true));
        Answers answers;
        answers.answer = c.answer;
        (void)document_.CopyNodesTo("\\many", {"\\a.txt", "\\sub\\c.txt"}, true, answers.Questions());
        EXPECT_EQ(answers.system, c.system);
        EXPECT_TRUE(Has("\\sub\\c.txt")) << "a clash with a system object keeps its source";
        EXPECT_EQ(Has("\\a.txt"), c.sourcesRemain);
        // The target keeps its mark too, which it would lose if the ordinary c.txt had taken its
        // place.
        EXPECT_TRUE(document_.IsSystemObject("\\many\\c.txt"));
    }
}

TEST_F(NodeTransferTest, ASystemObjectIsNeverMovedAndAFolderHoldingTheSourceIsNeverReplaced) {
    ASSERT_TRUE(document_.SetSystemObject("\\a.txt", true));
    // Moving a system object is not an error: it turns into a copy, so the call succeeds and a.txt
    // is then found in both folders.
    EXPECT_EQ(document_.CopyNodesTo("\\sub", {"\\a.txt"}, true, {}).code, kErrSuccess);
    EXPECT_TRUE(Has("\\a.txt") && Has("\\sub\\a.txt"));
    // \sub\sub moved to the root meets \sub, which holds it.
    ASSERT_EQ(document_.CreateFolderPath("sub\\sub").code, kErrSuccess);
    // The default answer is Replace, so it is the document and not the user that has to refuse.
    // Removing \sub to make room would delete the \sub\sub being moved, along with b.bin.
    Answers answers;
    (void)document_.CopyNodesTo("\\", {"\\sub\\sub"}, true, answers.Questions());
    EXPECT_EQ(answers.asked, std::vector<std::string>{"sub"});
    EXPECT_TRUE(Has("\\sub\\sub") && Has("\\sub\\b.bin"));
}

TEST_F(NodeTransferTest, HostPathsGoIntoTheNamedFolderAndStopAtQuit) {
    // This test creates none of the host files itself; it relies on SetUp having left them under
    // the scratch directory.
    const fs::path host = dir_ / "host";
    Answers answers;
    answers.answer = OverwriteAnswer::Quit;
    // Puts an a.txt into \sub so that the second host path below clashes, between one path that
    // does not and one that must never be reached.
    ASSERT_EQ(document_.CopyNodesTo("\\sub", {"\\a.txt"}, false, {}).code, kErrSuccess);
    const EditResult added = document_.AddHostPathsTo(
        "\\sub", {(host / "dir").string(), (host / "a.txt").string(), (host / "new.txt").string()}, answers.Questions());
    // Quit is an answer and not a failure: the code stays kErrSuccess, and what was added before
    // it, here the folder dir, remains.
    EXPECT_EQ(added.code, kErrSuccess);
    EXPECT_TRUE(Has("\\sub\\dir\\d.txt"));
    EXPECT_EQ(answers.asked, std::vector<std::string>{"a.txt"});
    EXPECT_FALSE(Has("\\sub\\new.txt")) << "Quit ends the list";
    // A path that cannot be added costs only itself: the paths after it are added.
    const EditResult partly = document_.AddHostPathsTo(
        "\\", {(host / "gone.txt").string(), (host / "new.txt").string()}, {});
    // One failed path is enough to make the overall code an error, even though the other was
    // added. The result has one entry per path, in the order given, so the caller can tell which
    // one failed.
    EXPECT_NE(partly.code, kErrSuccess);
    ASSERT_EQ(partly.nodes.size(), 2u);
    EXPECT_EQ(partly.nodes[0].status, NodeEditStatus::Failed);
    EXPECT_TRUE(Has("\\new.txt"));
    // A destination folder that does not exist fails the whole call, whereas the open image's own
    // file is turned down through the status of its entry.
    EXPECT_EQ(document_.AddHostPathsTo("\\nowhere", {(host / "new.txt").string()}, {}).code, kErrFailed);
    EXPECT_EQ(document_.AddHostPathsTo("\\", {image_.string()}, {}).nodes.at(0).status, NodeEditStatus::AddsItself);
}

TEST_F(NodeTransferTest, ExtractingAListNamesWhatWasWrittenAndStopsAtTheFirstFailure) {
    const fs::path target = dir_ / "target";
    fs::create_directories(target);
    // Overwrite is on for this job, yet a plain file named sub still blocks the folder of that
    // name.
    testsupport::WriteTextFile(target / "sub", "a file where the folder goes");
    NodeListExtractJob job(document_, {"\\a.txt", "\\sub", "\\many"}, target.string(), true);
    EXPECT_EQ(job.Run(), kErrExtractFileClash);
    // The list ends with the node that failed: a.txt and sub have entries, and \many, which was
    // never started, has none.
    ASSERT_EQ(job.Nodes().size(), 2u);
    EXPECT_EQ(job.Nodes()[0].hostName, "a.txt");
    EXPECT_EQ(job.Nodes()[1].status, NodeEditStatus::Failed);
    EXPECT_EQ(ReadTextFile(target / "a.txt"), "alpha\n");
    EXPECT_FALSE(fs::exists(target / "many"));

    // Without overwrite an existing file stays as it was.
    testsupport::WriteTextFile(target / "a.txt", "kept");
    NodeListExtractJob keep(document_, {"\\a.txt"}, target.string(), false);
    // Leaving an existing file alone counts as success, so only the file's content shows that
    // nothing was written.
    EXPECT_EQ(keep.Run(), kErrSuccess);
    EXPECT_EQ(ReadTextFile(target / "a.txt"), "kept");
}

// A file that a window's add or copy replaces by one of its name keeps its
// ISO 9660 identifier through an in-place save of a Joliet image: isoinfo,
// reading that tree alone, finds the new bytes under the old identifier.
TEST(NodeTransferReplace, AReplacedFileKeepsItsIsoIdentifier) {
    for (const char* tool : {"genisoimage", "isoinfo"}) REQUIRE_TOOL(tool);
    const struct {
        const char* name;
        bool fromHost;
    } cases[] = {{"host file added", true}, {"image file copied", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        fs::create_directories(dir / "src" / "sub");
        fs::create_directories(dir / "host");
        testsupport::WriteTextFile(dir / "src" / "a_rather_long_name.txt", "old\n");
        testsupport::WriteTextFile(dir / "src" / "sub" / "a_rather_long_name.txt", "from sub\n");
        testsupport::WriteTextFile(dir / "host" / "a_rather_long_name.txt", "from host\n");
        const std::string in = "cd " + ShellQuote(dir.path().string()) + " && ";
        // With -J the long name is kept in the Joliet tree, while the plain ISO 9660 tree holds
        // the shortened A_RATHER.TXT;1: eight characters, three for the extension, and a version.
        ASSERT_EQ(RunCommand(in + "genisoimage -quiet -J -o p.iso src 2>&1").status, 0);
        ImageDocument document;
        ASSERT_EQ(document.OpenOrNew((dir / "p.iso").string()), kErrSuccess);
        Answers answers;
        const EditResult replaced =
            c.fromHost ? document.AddHostPathsTo("\\", {(dir / "host" / "a_rather_long_name.txt").string()},
                                                 answers.Questions())
                       : document.CopyNodesTo("\\", {"\\sub\\a_rather_long_name.txt"}, false, answers.Questions());
        ASSERT_EQ(replaced.code, kErrSuccess);
        // Proves that the name did clash. Without a replacement, the identifier checks below would
        // say nothing about one.
        ASSERT_EQ(answers.asked, std::vector<std::string>{"a_rather_long_name.txt"});
        SaveJob save(document, SaveTarget::InPlace);
        ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
        // Called without -J, isoinfo looks the file up in the ISO 9660 tree, so a changed
        // identifier would give no match and the output would differ from the expected text.
        EXPECT_EQ(RunCommand(in + "isoinfo -i p.iso -x '/A_RATHER.TXT;1'").output,
                  c.fromHost ? "from host\n" : "from sub\n");
        // The file in \sub has the same long name and must keep its own entry and bytes, also when
        // it was the source of the copy.
        EXPECT_EQ(RunCommand(in + "isoinfo -i p.iso -x '/SUB/A_RATHER.TXT;1'").output, "from sub\n");
    }
}

TEST(NodeTransferHostile, PatchedNamesStayInsideTheTarget) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeHostileNamesImage(dir.path());
    ImageDocument document;
    ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
    // The target lies one level down in deep, so a file written beside it or just above it still
    // falls within the walk below.
    const fs::path target = dir / "deep" / "target";
    fs::create_directories(target);
    NodeListExtractJob job(document, {"\\"}, target.string(), true);
    // The result is not checked, since this part is about where files land and not whether every
    // name could be written.
    job.Run();
    size_t inside = 0;
    // The closing slash stops a sibling such as target2 from passing as a path inside target.
    // Canonical paths resolve links and dot-dot parts before the comparison.
    const std::string inTarget = fs::canonical(target).string() + "/";
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "deep")) {
        // The target's own path has no closing slash and would fail the prefix check.
        if (entry.path() == target) continue;
        EXPECT_EQ(fs::canonical(entry.path()).string().rfind(inTarget, 0), 0u) << "written outside: " << entry.path();
        inside += entry.is_regular_file();
    }
    // With nothing extracted, the loop above would pass without having checked a file.
    EXPECT_GE(inside, 1u);
    // The slash in a name becomes part of one host name.
    bool found = false;
    for (const auto& node : document.Children("\\"))
        if (node.name == "A/B.TXT") {
            found = true;
            NodeListExtractJob one(document, {node.path}, target.string(), true);
            EXPECT_EQ(one.Run(), kErrSuccess);
            ASSERT_EQ(one.Nodes().size(), 1u);
            // A slash left in the host name would make A a folder with B.TXT in it, instead of one
            // file directly in the target.
            EXPECT_EQ(one.Nodes()[0].hostName.find('/'), std::string::npos);
            EXPECT_TRUE(fs::exists(target / one.Nodes()[0].hostName));
        }
    // The checks in the loop run only for a node of that name, so the test must fail if the image
    // lists none.
    EXPECT_TRUE(found);
}

}  // namespace
