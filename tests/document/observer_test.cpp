// Each edit of an opened image tells the observers exactly what it changed:
// the nodes that came, went or changed by their image paths, the properties,
// and the modified flag when it flips; an edit that changes nothing tells
// nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "document/image_document.h"
#include "tests/document/recording_observer.h"
#include "tests/document/document_fixture.h"

namespace fs = std::filesystem;

namespace {

using documenttest::Recorder;

// Gives the same answer to every overwrite question, so adding over an existing name needs no
// user.
OverwriteCallback Answer(OverwriteAnswer answer) {
    return [answer](const OverwriteQuestion&) { return answer; };
}

// One edit run on a freshly opened image, with the result code and the notices it must give. The
// code defaults to success, so only rows that expect a failure name one.
struct Row {
    const char* name;
    std::function<EngineErrorCode(ImageDocument&, const fs::path& host)> edit;
    // Compared whole and in order; an empty list demands silence.
    std::vector<std::string> told;
    EngineErrorCode code = kErrSuccess;
};

TEST(DocumentObserver, EachEditTellsExactlyWhatChanged) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path());
    const std::vector<Row> rows = {
        {"add a new file",
         [](ImageDocument& d, const fs::path& host) {
             return d.AddHostFiles((host / "new.txt").string(), Answer(OverwriteAnswer::Keep)).code;
         },
         {"added \\new.txt", "modified"}},
        {"add a folder",
         [](ImageDocument& d, const fs::path& host) {
             return d.AddHostFiles((host / "dir").string(), Answer(OverwriteAnswer::Keep)).code;
         },
         {"added \\dir", "modified"}},
        {"add over a file, replacing it",
         [](ImageDocument& d, const fs::path& host) {
             // The replaced file is told as one change of its path, not as a removal followed by
             // an addition.
             return d.AddHostFiles((host / "a.txt").string(), Answer(OverwriteAnswer::Replace)).code;
         },
         {"changed \\a.txt", "modified"}},
        {"add over a file, keeping it",
         [](ImageDocument& d, const fs::path& host) {
             // Declining the overwrite still counts as success, yet not even the modified flag is
             // told.
             return d.AddHostFiles((host / "a.txt").string(), Answer(OverwriteAnswer::Keep)).code;
         },
         {}},
        {"add a host file that is missing",
         [](ImageDocument& d, const fs::path& host) {
             return d.AddHostFiles((host / "missing.txt").string(), Answer(OverwriteAnswer::Keep)).code;
         },
         {},
         kErrLoadFile},
        {"make a folder path", [](ImageDocument& d, const fs::path&) { return d.CreateFolderPath("x/y").code; },
         {"added \\x", "modified"}},
        {"make a folder in a folder",
         [](ImageDocument& d, const fs::path&) { return d.CreateFolderPath("sub\\new").code; },
         {"added \\sub\\new", "modified"}},
        {"hide by pattern", [](ImageDocument& d, const fs::path&) { return d.HideNodes("*.TXT", true).code; },
         {"changed \\a.txt", "modified"}},
        {"hide in the working folder",
         [](ImageDocument& d, const fs::path&) {
             // The pattern below applies to the working folder, so selecting it comes first.
             // Selecting sends no notice of its own. EXPECT is used because ASSERT cannot return
             // from a lambda that yields a value.
             EXPECT_TRUE(d.SelectFolder("sub"));
             return d.HideNodes("*", true).code;
         },
         {"changed \\sub\\b.bin", "changed \\sub\\c.txt", "modified"}},
        {"delete a folder", [](ImageDocument& d, const fs::path&) { return d.DeleteNodes("sub").code; },
         {"removed \\sub", "modified"}},
        {"delete by pattern",
         [](ImageDocument& d, const fs::path&) {
             // Forward slashes are accepted here although notices use backslashes, and F*.TXT
             // finds f0.txt because case is ignored.
             EXPECT_TRUE(d.SelectFolder("/many"));
             return d.DeleteNodes("F*.TXT").code;
         },
         {"removed \\many\\f0.txt", "removed \\many\\f1.txt", "removed \\many\\f2.txt", "modified"}},
        {"delete a name that is not there",
         [](ImageDocument& d, const fs::path&) { return d.DeleteNodes("nosuch.txt").code; },
         {},
         kErrLoadFile},
        {"volume label",
         [](ImageDocument& d, const fs::path&) {
             d.SetVolumeLabel("NEW");
             return kErrSuccess;
         },
         {"changed \\", "properties", "modified"}},
        {"file-system switch and name rules",
         [](ImageDocument& d, const fs::path&) {
             // Three setters give three property notices and no "modified": these choices leave
             // the flag alone.
             EXPECT_TRUE(d.SetFileSystem(FileSystemSwitch::Joliet, false));
             d.SetIsoLevel(2);
             d.SetNameCase(1);
             return kErrSuccess;
         },
         {"properties", "properties", "properties"}},
        {"boot image cleared, then modified",
         [](ImageDocument& d, const fs::path&) {
             d.RemoveBootImage();
             d.MarkModified();
             // The flag is already set by now, so this repeat must stay silent; a second
             // "modified" would fail the row.
             d.MarkModified();
             return kErrSuccess;
         },
         {"properties", "modified"}},
    };
    // Each row opens its own document, so no edit carries over, and nothing is saved, so one image
    // serves them all.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImageDocument document;
        ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
        Recorder recorder;
        // Attached only after the open, which would otherwise put a "reset" ahead of the edit's
        // notices.
        document.AddObserver(&recorder);
        EXPECT_EQ(row.edit(document, dir.path() / "host"), row.code);
        EXPECT_EQ(recorder.told, row.told);
        // The recorder is destroyed before the document, being declared later, so the document
        // must not keep its pointer.
        document.RemoveObserver(&recorder);
    }
}

TEST(DocumentObserver, OpeningAndClosingResetTheViews) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path());
    ImageDocument document;
    Recorder recorder;
    // Attached before the open this time, so that its reset is recorded too.
    document.AddObserver(&recorder);
    ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
    EXPECT_FALSE(document.IsNewImage());
    // Sets the modified flag, which gives the close something to clear.
    document.SetVolumeLabel("X");
    document.Close();
    EXPECT_TRUE(document.IsNewImage());
    // The open gives the first "reset", the label the next three texts, and the close the last
    // two, with the reset told before the flag drops.
    EXPECT_EQ(recorder.told,
              (std::vector<std::string>{"reset", "changed \\", "properties", "modified", "reset", "unmodified"}));
}

}  // namespace
