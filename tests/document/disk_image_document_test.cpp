// The FAT disk-image document: a floppy made by mkfs.fat and filled by mcopy
// opens, lists through the views, and each edit tells the observers what
// changed; saved in place, mtools reads the edits back (a refused save says
// why); saved as a copy the old file stays; a folder extracts whole, and a
// cancelled extract stops. A file no FAT reader takes does not open and
// leaves the document as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "document/disk_image_document.h"
#include "document/open_document.h"
#include "tests/document/recording_observer.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

using documenttest::Recorder;

// A 1.44 MB floppy holding A.TXT and DOCS/B.TXT.
fs::path MakeFloppy(const fs::path& dir) {
    // mkfs.fat -C creates the image itself and refuses a file that already exists, so this can run
    // once per scratch directory. The size 1440 is in blocks of 1024 bytes, which gives 1,474,560
    // bytes.
    const fs::path image = dir / "floppy.img";
    const std::string quoted = ShellQuote(image.string());
    // Both texts are six bytes long, which the size check on B.TXT relies on. The host files stay
    // in the directory, as later tests compare an extract with b.txt and build an ISO from a.txt.
    testsupport::WriteTextFile(dir / "a.txt", "alpha\n");
    testsupport::WriteTextFile(dir / "b.txt", "bravo\n");
    // The steps are chained with &&, so a failure in an earlier one skips the rest and shows in
    // the one status checked below.
    const auto made = RunCommand("mkfs.fat -C -n FLOPPY " + quoted + " 1440 >/dev/null 2>&1 && "
                                 "mmd -i " + quoted + " ::/DOCS && mcopy -i " + quoted + " " +
                                 ShellQuote((dir / "a.txt").string()) + " ::/A.TXT && mcopy -i " + quoted + " " +
                                 ShellQuote((dir / "b.txt").string()) + " ::/DOCS/B.TXT 2>&1");
    // An ASSERT does not compile in a function that returns a value, so a failed setup is recorded
    // here and the caller goes on until its own Open fails.
    EXPECT_EQ(made.status, 0) << made.output;
    return image;
}

// Sorting makes the comparison independent of the order in which the document lists its children,
// and the trailing slash lets one string check both name and kind: a folder DOCS becomes "DOCS/".
std::vector<std::string> NamesOf(const std::vector<NodeView>& views) {
    std::vector<std::string> names;
    for (const NodeView& v : views) names.push_back(v.name + (v.isFolder ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

// The status is dropped, but stderr is merged into the output, so a file mtype cannot read yields
// an error text that fails the caller's comparison with the expected content.
std::string Mtype(const fs::path& image, const std::string& path) {
    return RunCommand("mtype -i " + ShellQuote(image.string()) + " ::" + path + " 2>&1").output;
}

// The test is one long sequence on a single document: the edits, the refused edits, a save to a
// copy, a save in place and a refused save each start from the state the step before left, so
// reordering them changes what is expected.
TEST(DiskImageDocument, EditsAreToldSavedAndReadBackByMtools) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    testsupport::ScratchDir dir;
    const fs::path image = MakeFloppy(dir.path());
    testsupport::WriteTextFile(dir.path() / "new.txt", "new file\n");

    DiskImageDocument document;
    Recorder recorder;
    document.AddObserver(&recorder);
    ASSERT_EQ(document.Open(image.string()), 0);
    EXPECT_EQ(NamesOf(document.Children("\\")), (std::vector<std::string>{"A.TXT", "DOCS/"}));
    // Lookup takes forward slashes, while the node gives its path back with backslashes and a
    // leading one.
    const auto b = document.Node("/DOCS/B.TXT");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->size, 6u);
    EXPECT_EQ(b->path, "\\DOCS\\B.TXT");
    // On this floppy sector 0 is the boot sector and the first FAT starts at sector 1, so a file's
    // data must lie beyond both.
    EXPECT_GT(b->sector, 1u);
    EXPECT_FALSE(document.Node("DOCS/NOSUCH").has_value());

    struct Row {
        const char* name;
        std::function<int()> edit;
        std::vector<std::string> told;
    };
    // The rows depend on their order: "hide" needs the folder Made from "folder", and "show" needs
    // Renamed.txt from "rename". "modified" is expected in the first row alone, because the
    // document turns from unmodified to modified once and stays so until it is saved. At the end
    // Made is hidden and DOCS is shown again, which the mattrib check further down reads back.
    const std::vector<Row> rows = {
        {"add", [&] { return document.AddHostPath("DOCS", (dir.path() / "new.txt").string()); },
         {"added \\DOCS\\new.txt", "modified"}},
        {"folder", [&] { return document.CreateFolder("\\", "Made"); }, {"added \\Made"}},
        {"rename", [&] { return document.Rename("A.TXT", "Renamed.txt"); },
         {"removed \\A.TXT", "added \\Renamed.txt"}},
        {"delete", [&] { return document.Delete("DOCS\\B.TXT"); }, {"removed \\DOCS\\B.TXT"}},
        {"label", [&] { return document.Rename("\\", "NEWLABEL"); }, {"properties"}},
        // The root has no entry to hide; a node already shown is not told.
        {"hide", [&] { return document.SetNodesHidden({"\\", "DOCS", "Made"}, true) ? 0 : 1; },
         {"changed \\DOCS", "changed \\Made"}},
        {"show", [&] { return document.SetNodesHidden({"DOCS", "Renamed.txt"}, false) ? 0 : 1; },
         {"changed \\DOCS"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clearing first means the exact comparison below covers this edit's notifications alone,
        // including their order.
        recorder.told.clear();
        ASSERT_EQ(row.edit(), 0);
        EXPECT_EQ(recorder.told, row.told);
    }
    recorder.told.clear();
    EXPECT_NE(document.Delete("NOSUCH"), 0);
    // Renamed.txt is a file, so it cannot take a child.
    EXPECT_NE(document.AddHostPath("Renamed.txt", (dir.path() / "new.txt").string()), 0);
    // DOCS was shown by the last row, so nothing changes and the call reports false, just as it
    // tells the observers nothing.
    EXPECT_FALSE(document.SetNodesHidden({"DOCS"}, false));
    EXPECT_TRUE(recorder.told.empty());

    // Taken after the edits but before the first save, so the comparison below shows that saving
    // to another path writes nothing to the opened image.
    const auto before = testsupport::ReadFileBytes(image);
    const fs::path copy = dir.path() / "copy.img";
    DiskSaveJob saveAs(document, copy.string());
    ASSERT_EQ(saveAs.Run(), kErrSuccess) << saveAs.DiskResult();
    EXPECT_EQ(testsupport::ReadFileBytes(image), before);
    EXPECT_EQ(Mtype(copy, "/DOCS/new.txt"), "new file\n");

    std::vector<JobProgress> events;
    // An empty target saves into the file the document was opened from. That this still reaches
    // floppy.img shows the earlier save to copy.img did not move the document to the copy.
    DiskSaveJob save(document, {}, [&](const JobProgress& e) { events.push_back(e); });
    ASSERT_EQ(save.Run(), kErrSuccess) << save.DiskResult();
    EXPECT_FALSE(document.IsModified());
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().phase, JobPhase::Preparing);
    EXPECT_EQ(events.back().phase, JobPhase::Writing);
    EXPECT_EQ(Mtype(image, "/DOCS/new.txt"), "new file\n");
    EXPECT_EQ(Mtype(image, "/Renamed.txt"), "alpha\n");
    // The -a is needed because Made is hidden by now and mdir would leave it out; -b prints full
    // paths, with a slash after folders.
    const std::string listing = RunCommand("mdir -/ -a -b -i " + ShellQuote(image.string()) + " :: 2>&1").output;
    EXPECT_EQ(listing.find("B.TXT"), std::string::npos) << listing;
    EXPECT_NE(listing.find("::/Made/"), std::string::npos) << listing;
    // Renaming the root sets the volume label, which mkfs.fat had made FLOPPY.
    EXPECT_NE(RunCommand("mlabel -s -i " + ShellQuote(image.string()) + " :: 2>&1").output.find("NEWLABEL"),
              std::string::npos);
    const std::string attributes = RunCommand("mattrib -/ -i " + ShellQuote(image.string()) + " :: 2>&1").output;
    EXPECT_NE(attributes.find("  H      ::/Made\n"), std::string::npos) << attributes;
    EXPECT_NE(attributes.find("         ::/DOCS\n"), std::string::npos) << attributes;

    // A save the engine refuses says why in the engine's words.
    fs::create_hard_link(image, dir.path() / "second name.img");
    // The second link does not hinder the edit, which still returns 0; the refusal comes when the
    // job runs.
    ASSERT_EQ(document.Delete("Made"), 0);
    DiskSaveJob refused(document);
    EXPECT_NE(refused.Run(), kErrSuccess);
    // Run gives the job's general outcome, while DiskResult keeps the specific code that the text
    // is made from.
    EXPECT_EQ(refused.DiskResult(), kErrImageHardLinked);
    EXPECT_EQ(DiskResultText(refused.DiskResult()), EngineErrorText(kErrImageHardLinked).Data());
}

TEST(DiskImageDocument, ExtractsAFolderAndStopsWhenCancelled) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    testsupport::ScratchDir dir;
    const fs::path image = MakeFloppy(dir.path());
    DiskImageDocument document;
    ASSERT_EQ(document.Open(image.string()), 0);

    fs::create_directories(dir.path() / "out");
    std::vector<JobProgress> events;
    DiskExtractJob extract(document, "DOCS", (dir.path() / "out").string(), false,
                           [&](const JobProgress& e) { events.push_back(e); });
    ASSERT_EQ(extract.Run(), kErrSuccess) << extract.DiskResult();
    EXPECT_EQ(testsupport::ReadFileBytes(dir.path() / "out" / "DOCS" / "B.TXT"),
              testsupport::ReadFileBytes(dir.path() / "b.txt"));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().phase, JobPhase::Extracting);

    fs::create_directories(dir.path() / "stopped");
    // The callback has to reach a job that is still being constructed when the lambda is made. It
    // captures this pointer by reference, so the pointer must be set before Run delivers the first
    // event.
    DiskExtractJob* self = nullptr;
    DiskExtractJob cancelled(document, "\\", (dir.path() / "stopped").string(), false,
                             [&](const JobProgress&) { self->Cancel(); });
    self = &cancelled;
    EXPECT_EQ(cancelled.Run(), kErrCancelled);
    EXPECT_FALSE(fs::exists(dir.path() / "stopped" / "DOCS" / "B.TXT"));

    // A source path that does not exist is no error at construction; it comes out as the result of
    // Run.
    DiskExtractJob missing(document, "NOSUCH", (dir.path() / "out").string(), false);
    EXPECT_EQ(missing.Run(), kErrLoadFile);
}

// Opening a file for a front end: an ISO is an image document, a floppy that
// no image reader takes the disk-image document, a missing file neither.
TEST(OpenDocument, AFloppyFallsBackToTheDiskImageDocument) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path floppy = MakeFloppy(dir.path());
    const fs::path iso = dir.path() / "disc.iso";
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -o " + ShellQuote(iso.string()) + " " +
                         ShellQuote((dir.path() / "a.txt").string()) + " 2>&1")
                  .status,
              0);
    // One result object serves three calls in a row, so the checks also show that each call
    // replaces what the last one left: the ISO drops the disk document, and the missing file
    // leaves both members empty.
    OpenedDocument opened;
    ASSERT_EQ(OpenDocument(floppy.string(), nullptr, opened), kErrSuccess);
    ASSERT_TRUE(opened.disk);
    EXPECT_FALSE(opened.image);
    EXPECT_TRUE(opened.disk->Node("DOCS/B.TXT").has_value());
    ASSERT_EQ(OpenDocument(iso.string(), nullptr, opened), kErrSuccess);
    ASSERT_TRUE(opened.image);
    EXPECT_FALSE(opened.disk);
    EXPECT_TRUE(opened.image->Node("A.TXT").has_value());
    EXPECT_EQ(OpenDocument((dir.path() / "missing.img").string(), nullptr, opened), kErrOpenFile);
    EXPECT_FALSE(opened.image || opened.disk);
}

// A valid floppy is opened first so that there is a state to lose; both failed opens must then
// keep the old path and leave its nodes readable.
TEST(DiskImageDocument, AFileNoFatReaderTakesDoesNotOpen) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    testsupport::ScratchDir dir;
    const fs::path image = MakeFloppy(dir.path());
    DiskImageDocument document;
    ASSERT_EQ(document.Open(image.string()), 0);
    // The file is 4096 bytes, eight sectors of 512, so it is not refused for being empty; its
    // content of repeated x holds no valid boot sector.
    testsupport::WriteTextFile(dir.path() / "text.img", std::string(4096, 'x'));
    EXPECT_NE(document.Open((dir.path() / "text.img").string()), 0);
    EXPECT_NE(document.Open((dir.path() / "missing.img").string()), 0);
    EXPECT_EQ(document.Path(), image.string());
    EXPECT_TRUE(document.Node("A.TXT").has_value());
}

}  // namespace
