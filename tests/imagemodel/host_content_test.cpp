// Host files and folders added to an image, generated files, reading a file
// node's bytes, and extracting them back out.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/stat.h>

#include "byteio/engine_error.h"
#include "imagemodel/find_data.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/preferences.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

// Builds real files, folders, links and pipes in a scratch directory, adds them to a fresh empty
// image, and checks the resulting nodes, the bytes read through them and the files extracted
// again. Each test gets its own scratch directory, and NewImage supplies a control with an empty
// root to add to. AddHostPath and AddVirtualFile create nodes without data of their own: the bytes
// come later, from the host file or from a provider callback. That is why several tests change the
// host file between the add and the read or extraction.
struct NewImage {
    QuarnellControl control;
    // EXPECT is used because a fatal ASSERT does not compile in a constructor; a failure here is
    // reported but does not stop the test.
    NewImage() { EXPECT_EQ(control.NewImage(), 0); }
    QuarnellNodeTree* root() { return control.root; }
};

// Gives null for a null node as well as for a folder, so one ASSERT_NE on the result covers a
// failed add and a wrong kind of node before the cast is used.
QuarnellNodeFile* AsFile(QuarnellNodeObject* node) {
    return node && node->IsFile() ? static_cast<QuarnellNodeFile*>(node) : nullptr;
}

// A provider of 100 bytes: byte i is i.
uint32_t HundredBytes(QuarnellNodeObject*, uint32_t offsetOrRequest, void* buffer, uint32_t count, uint32_t* state) {
    constexpr uint32_t kSize = 100;
    // Without a buffer the call is a control request, and the second argument is a request code
    // instead of an offset. A query stores the full size in state; a release answers 1, and other
    // codes answer 0 and leave state alone.
    if (!buffer) {
        if (offsetOrRequest == kProviderQuery) *state = kSize;
        return offsetOrRequest == kProviderRelease ? 1 : 0;
    }
    // The offset is compared first because the subtraction is unsigned and would wrap past the
    // end. Offset 90 with count 20 gives 10 bytes; offset 120 gives 0.
    const uint32_t take = offsetOrRequest >= kSize ? 0 : std::min(count, kSize - offsetOrRequest);
    for (uint32_t i = 0; i < take; ++i) static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(offsetOrRequest + i);
    *state = take;
    return 0;
}

}  // namespace

TEST(HostContent, AddsFoldersRecursivelyWithHiddenEntriesAndNoLinkLoops) {
    testsupport::ScratchDir dir;
    const fs::path data = dir / "data";
    fs::create_directories(data / "sub" / "deeper");
    testsupport::WriteTextFile(data / "a.txt", "alpha");
    testsupport::WriteTextFile(data / ".hidden", "h");
    testsupport::WriteTextFile(data / "sub" / "deeper" / "b.bin", std::string(3000, 'b'));
    fs::create_directory_symlink(data, data / "sub" / "back-to-top");  // a loop through a link

    NewImage image;
    g_Preferences.KeepHidden = true;
    QuarnellNodeObject* added = nullptr;
    ASSERT_EQ(image.root()->AddHostPath(data.c_str(), &added), 0);
    ASSERT_NE(added, nullptr);
    ASSERT_TRUE(added->IsDirectory());
    auto* top = static_cast<QuarnellNodeTree*>(added);
    EXPECT_STREQ(top->name.Text(), "data");
    EXPECT_EQ(top->flags & kNodeNew, kNodeNew);
    ASSERT_NE(top->FindChild(".hidden"), nullptr);
    EXPECT_EQ(top->FindChild(".hidden")->isoFlags & kIsoHidden, kIsoHidden);
    EXPECT_EQ(top->FindChild("a.txt")->isoFlags & kIsoHidden, 0u);
    EXPECT_STREQ(top->FindChild("a.txt")->Extension(), "txt");
    auto* sub = static_cast<QuarnellNodeTree*>(top->FindChild("sub"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->isoFlags & kIsoDirectory, kIsoDirectory);
    auto* deeper = static_cast<QuarnellNodeTree*>(sub->FindChild("deeper"));
    ASSERT_NE(deeper, nullptr);
    EXPECT_EQ(deeper->FindChild("b.bin")->size, 3000u);
    // The link back to the top is added once, but not followed into itself again.
    auto* link = sub->FindChild("back-to-top");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->IsDirectory());
    EXPECT_EQ(static_cast<QuarnellNodeTree*>(link)->children.Count(), 0);

    // A path that does not exist is not added.
    QuarnellNodeObject* missing = nullptr;
    EXPECT_EQ(image.root()->AddHostPath((dir / "nope").c_str(), &missing), kErrLoadFile);
    EXPECT_EQ(missing, nullptr);
    // Only the data folder from the first add is present, so the refused path left no empty node
    // behind.
    EXPECT_EQ(image.root()->children.Count(), 1);
}

TEST(HostContent, PipesAndDevicesAreNoFiles) {
    testsupport::ScratchDir dir;
    const fs::path data = dir / "data";
    fs::create_directories(data);
    testsupport::WriteTextFile(data / "a.txt", "alpha");
    // The pipe has no writer, so an ordinary blocking open for reading would hang the test instead
    // of failing it.
    ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0600), 0);
    NewImage image;
    QuarnellNodeObject* added = nullptr;
    ASSERT_EQ(image.root()->AddHostPath(data.c_str(), &added), 0);
    auto* top = static_cast<QuarnellNodeTree*>(added);
    EXPECT_NE(top->FindChild("a.txt"), nullptr);
    EXPECT_EQ(top->FindChild("pipe"), nullptr);
    // Inside a folder the pipe is left out and the add still succeeds; named directly, the same
    // pipe is an error, as is a character device.
    for (const fs::path& special : {data / "pipe", fs::path("/dev/null")}) {
        QuarnellNodeObject* node = nullptr;
        EXPECT_EQ(image.root()->AddHostPath(special.c_str(), &node), kErrLoadFile) << special;
        EXPECT_EQ(node, nullptr);
    }
}

// A folder whose records fill their sector cannot grow in a full image: the
// node it refuses gives back everything it had counted, whatever it is.
TEST(HostContent, AddRefusedByAFullFolderCountsNothing) {
    testsupport::ScratchDir dir;
    testsupport::WriteTextFile(dir / "one.txt", "1");
    fs::create_directories(dir / "folder");
    testsupport::WriteTextFile(dir / "folder" / "inner.txt", "2");
    HostFindData find;
    std::strcpy(find.fileName, "made.dat");
    find.sizeLow = 1;

    const struct Case {
        const char* what;
        // Sectors the node counts before its folder is asked to take it.
        uint32_t sectors;
        // Receives the nearly full folder and a file node already in the image; the copy case
        // alone uses the second.
        std::function<int(QuarnellNodeTree* full, QuarnellNodeObject* source)> add;
    } cases[] = {
        {"host file", 1, [&](QuarnellNodeTree* full, QuarnellNodeObject*) {
             return full->AddHostPath((dir / "one.txt").c_str(), nullptr);
         }},
        {"generated file", 1, [&](QuarnellNodeTree* full, QuarnellNodeObject*) {
             return full->AddVirtualFile(&find, nullptr);
         }},
        // Its two sectors and the one of its file.
        {"host folder", 3, [&](QuarnellNodeTree* full, QuarnellNodeObject*) {
             return full->AddHostPath((dir / "folder").c_str(), nullptr);
         }},
        {"new folder", 2, [](QuarnellNodeTree* full, QuarnellNodeObject*) {
             return full->AddNewFolder(nullptr, "made");
         }},
        {"copy", 1, [](QuarnellNodeTree* full, QuarnellNodeObject* source) {
             return full->AddCopyOf(source, nullptr);
         }},
    };
    for (const Case& c : cases) {
        // A new image for each case, since the case before it used up nearly all the sectors.
        NewImage image;
        QuarnellNodeObject* source = nullptr;
        // Added before the image is filled, so the source's own sectors are already counted and
        // the copy case has only its new node to account for.
        ASSERT_EQ(image.root()->AddHostPath((dir / "one.txt").c_str(), &source), 0);
        QuarnellNodeTree* full = nullptr;
        ASSERT_EQ(image.root()->AddNewFolder(&full, "full"), 0);
        // Leaves 8 bytes of the 2048-byte sector. An ISO 9660 directory record takes at least 34
        // and may not cross a sector boundary, so one more entry needs a second sector.
        full->jolietRecordBytes = full->isoRecordBytes = 2040;
        QuarnellControl& control = image.control;
        // Tops up the count until exactly c.sectors remain free. With a capacity of 1000, 30 in
        // use and a case of 3, it adds 967. The node itself then fits, and the refusal comes only
        // when its folder asks for one sector more.
        ASSERT_EQ(control.AddUsedSectors(int32_t(control.memMgr.Capacity() - control.imageSectors - c.sectors)), 0);
        // Taken after the filling, so that the comparison below shows just what the refused add
        // failed to give back.
        const uint32_t before = control.imageSectors;

        EXPECT_EQ(c.add(full, source), kErrNoImageSpace) << c.what;
        EXPECT_EQ(control.imageSectors, before) << c.what;
        EXPECT_EQ(full->children.Count(), 0) << c.what;
        EXPECT_EQ(full->size, 2048u) << c.what;
    }
}

TEST(HostContent, ReadDataFromHostFilesAndProviders) {
    testsupport::ScratchDir dir;
    std::string text;
    for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i % 26);
    testsupport::WriteTextFile(dir / "host.txt", text);
    NewImage image;
    QuarnellNodeObject* node = nullptr;
    ASSERT_EQ(image.root()->AddHostPath((dir / "host.txt").c_str(), &node), 0);
    QuarnellNodeFile* host = AsFile(node);
    ASSERT_NE(host, nullptr);
    // One byte more than is read: the last stays zero and ends the string built from it.
    char got[11] = {};
    // Ends exactly at byte 1000, the last range allowed; the read at 995 would end at 1005 and is
    // refused whole.
    ASSERT_EQ(host->ReadData(got, 990, 10), 0);
    EXPECT_EQ(std::string(got), text.substr(990, 10));
    EXPECT_EQ(host->ReadData(got, 995, 10), kErrReadImageFile);  // past the size it was added with
    // The host file shrinks after it was added: a read is an error, not short data.
    testsupport::WriteTextFile(dir / "host.txt", text.substr(0, 500));
    // Bytes 600 to 609 lie within the 1000 recorded at the add but beyond the 500 now on disk, so
    // the size check alone would let this read pass.
    EXPECT_EQ(host->ReadData(got, 600, 10), kErrReadImageFile);

    HostFindData find;
    // The name holds a folder part; the node keeps only what follows the backslash.
    std::strcpy(find.fileName, "gen\\made.dat");
    find.sizeLow = 100;
    QuarnellNodeFile* made = nullptr;
    ASSERT_EQ(image.root()->AddVirtualFile(&find, &made), 0);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->name.Text(), "made.dat");
    EXPECT_EQ(made->flags, kNodeNew | kNodeProvider);
    made->provider = HundredBytes;
    uint8_t bytes[20] = {};
    // The provider could deliver 10 bytes from offset 90, but a range ending at 110 of 100 is an
    // error and not a short read.
    EXPECT_EQ(made->ReadData(bytes, 90, 20), kErrReadImageFile);
    ASSERT_EQ(made->ReadData(bytes, 80, 20), 0);
    EXPECT_EQ(bytes[0], 80);
    EXPECT_EQ(bytes[19], 99);
}

TEST(HostContent, ExtractOverwriteClashesAndOwnHostPath) {
    testsupport::ScratchDir dir;
    testsupport::WriteTextFile(dir / "src.txt", "source data");
    NewImage image;
    QuarnellNodeObject* node = nullptr;
    ASSERT_EQ(image.root()->AddHostPath((dir / "src.txt").c_str(), &node), 0);
    QuarnellNodeFile* file = AsFile(node);
    HostFindData find;
    std::strcpy(find.fileName, "made.dat");
    find.sizeLow = 100;
    QuarnellNodeFile* made = nullptr;
    ASSERT_EQ(image.root()->AddVirtualFile(&find, &made), 0);
    made->provider = HundredBytes;
    // The year counts from 1900, so 106 is 2006; the time stamp of the extracted file is checked
    // against this date below.
    made->date = DateRecord{106, 3, 4, 5, 6, 7};

    // Onto its own host file: nothing happens.
    EXPECT_EQ(file->Extract(dir.path().c_str(), 1, nullptr, nullptr), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "src.txt").size(), 11u);

    const fs::path out = dir / "out";
    fs::create_directories(out);
    testsupport::WriteTextFile(out / "made.dat", "old");
    // With 0 as the second argument an existing file is kept and the call still reports success;
    // with 1 it is replaced.
    EXPECT_EQ(made->Extract(out.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(out / "made.dat").size(), 3u);  // kept
    EXPECT_EQ(made->Extract(out.c_str(), 1, nullptr, nullptr), 0);
    const auto written = testsupport::ReadFileBytes(out / "made.dat");
    ASSERT_EQ(written.size(), 100u);
    EXPECT_EQ(written[42], 42);
    struct stat st{};
    ASSERT_EQ(::stat((out / "made.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1141448767);  // 2006-03-04 05:06:07 UTC, the node's date

    fs::create_directories(out / "src.txt");
    // Overwriting is on, yet it does not let a file replace a folder, nor, in the reverse case
    // below, a folder replace a file.
    EXPECT_EQ(file->Extract(out.c_str(), 1, nullptr, nullptr), kErrExtractDirectoryClash);
    QuarnellNodeTree* folder = nullptr;
    ASSERT_EQ(image.root()->AddNewFolder(&folder, "made-folder"), 0);
    testsupport::WriteTextFile(out / "made-folder", "a file");
    EXPECT_EQ(folder->Extract(out.c_str(), 1, nullptr, nullptr), kErrExtractFileClash);
}

TEST(HostContent, ExtractOfAHostFileThatShrankOrVanishedFails) {
    testsupport::ScratchDir dir;
    testsupport::WriteTextFile(dir / "src.txt", std::string(1000, 's'));
    NewImage image;
    QuarnellNodeObject* node = nullptr;
    ASSERT_EQ(image.root()->AddHostPath((dir / "src.txt").c_str(), &node), 0);
    // The test does not create this folder; the extraction has to make it.
    const fs::path out = dir / "out";
    // Shorter than when it was added: the copy is not the node's data.
    testsupport::WriteTextFile(dir / "src.txt", std::string(10, 's'));
    EXPECT_EQ(node->Extract(out.c_str(), 1, nullptr, nullptr), kErrLoadFile);
    // Longer is the file as it now is, as the writers take it.
    testsupport::WriteTextFile(dir / "src.txt", std::string(3000, 'l'));
    EXPECT_EQ(node->Extract(out.c_str(), 1, nullptr, nullptr), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(out / "src.txt").size(), 3000u);
    // Gone: the source cannot be loaded, which is no fault of the target.
    fs::remove(dir / "src.txt");
    EXPECT_EQ(node->Extract(out.c_str(), 1, nullptr, nullptr), kErrLoadFile);
}
