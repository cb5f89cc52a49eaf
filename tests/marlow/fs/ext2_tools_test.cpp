// Volumes made by mke2fs -d, listed and read by the reader and compared with
// what debugfs and sleuthkit (fls, icat) show of the same image.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "marlow/base/fs_text.h"
#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace ext2test;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

struct VolumeCase {
    const char* name;
    const char* type;
    const char* options;
};

// Paths and inodes of every entry as `fls -r -p` lists them (deleted ones
// too with -d only).
std::map<std::string, int64_t> FlsListing(const fs::path& image, bool deletedOnly) {
    const auto r = RunCommand("fls -r -p " + std::string(deletedOnly ? "-d " : "") + ShellQuote(image.string()));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, int64_t> out;
    std::istringstream in(r.output);
    std::string line;
    const std::regex entry(R"(^\S+ (\* )?(\d+)(\(realloc\))?:\t(.*)$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, m, entry)) continue;
        const std::string path = m[4];
        if (path.rfind("$OrphanFiles", 0) == 0 || path == "lost+found") continue;
        out[path] = std::stoll(m[2]);
    }
    return out;
}

class ExtVolumes : public ::testing::TestWithParam<VolumeCase> {
protected:
    void SetUp() override {
        REQUIRE_TOOL("mke2fs");
        src_ = dir_ / "src";
        MakeSourceTree(src_, false);
        image_ = dir_ / "volume.img";
        made_ = MakeVolume(image_, GetParam().type, GetParam().options, src_, "24M");
    }

    testsupport::ScratchDir dir_;
    fs::path src_, image_;
    bool made_ = false;
};

TEST_P(ExtVolumes, ListingMatchesFlsAndExportMatchesRdump) {
    REQUIRE_TOOL("fls");
    REQUIRE_TOOL("debugfs");
    ASSERT_TRUE(made_);
    FileStorage storage(image_);
    auto reader = Mount(storage, false);
    ASSERT_TRUE(reader);
    auto ours = ListAll(*reader);
    ours.erase("lost+found");

    // Every name and inode fls lists, and nothing more.
    const auto theirs = FlsListing(image_, false);
    EXPECT_GE(theirs.size(), 18u);
    std::map<std::string, int64_t> ourInodes;
    for (const auto& [path, e] : ours) ourInodes[path] = e.inode;
    // fls follows no link either, but it lists the inside of folders we reach
    // only through links; compare the same set.
    EXPECT_EQ(ourInodes, theirs);

    // Kinds and sizes as the source had them.
    EXPECT_EQ(ours.at("docs").attributes, kAttrDirectory);
    EXPECT_EQ(ours.at("short-link").attributes, kAttrLink | kAttrSystem);  // it names a file
    EXPECT_EQ(ours.at("deep-link").attributes, kAttrLink | kAttrDirectory | kAttrSystem);
    EXPECT_EQ(ours.at("a-fifo").attributes, kAttrNormal);
    EXPECT_EQ(ours.at("sparse.bin").size, fs::file_size(src_ / "sparse.bin"));
    EXPECT_EQ(ours.at("docs/hard-link.txt").inode, ours.at("hello.txt").inode);

    // Contents through the stream against debugfs rdump of the same image.
    const fs::path rdump = dir_ / "rdump";
    fs::create_directories(rdump);
    ASSERT_EQ(RunCommand("debugfs -R " + ShellQuote("rdump / " + rdump.string()) + " " +
                         ShellQuote(image_.string()) + " >/dev/null 2>&1").status, 0);
    const fs::path mine = dir_ / "mine";
    ASSERT_TRUE(ExportAll(*reader, mine));
    fs::remove(mine / "a-fifo");  // rdump leaves FIFOs out
    fs::remove_all(mine / "lost+found");
    fs::remove_all(rdump / "lost+found");
    const auto diff = RunCommand("diff -r --no-dereference " + ShellQuote(rdump.string()) + " " +
                                 ShellQuote(mine.string()) + " 2>&1");
    EXPECT_EQ(diff.status, 0) << diff.output;
}

TEST_P(ExtVolumes, FilesReadAsIcatReadsThemInAnyPieceSize) {
    REQUIRE_TOOL("icat");
    ASSERT_TRUE(made_);
    FileStorage storage(image_);
    auto reader = Mount(storage, false);
    ASSERT_TRUE(reader);
    const auto listing = ListAll(*reader);
    for (const char* path : {"docs/random.bin", "docs/letters.txt", "sparse.bin", "hole-first.bin", "empty.bin"}) {
        SCOPED_TRACE(path);
        const auto icat = RunCommand("icat " + ShellQuote(image_.string()) + " " +
                                     std::to_string(listing.at(path).inode));
        ASSERT_EQ(icat.status, 0);
        for (size_t piece : {size_t{1000}, size_t{4096}, size_t{1} << 20})
            EXPECT_TRUE(ReadWhole(*reader, path, piece) == icat.output) << "piece " << piece;
    }
    // A hole reads as zeros, and the data after it is there.
    const std::string holeFirst = ReadWhole(*reader, "hole-first.bin");
    EXPECT_EQ(holeFirst.size(), 3u * 1024 * 1024 + 3);
    EXPECT_EQ(holeFirst.substr(holeFirst.size() - 3), "end");
    EXPECT_EQ(holeFirst.find_first_not_of('\0'), holeFirst.size() - 3);
}

TEST_P(ExtVolumes, PathsAndLinksResolve) {
    ASSERT_TRUE(made_);
    FileStorage storage(image_);
    auto reader = Mount(storage, false);
    ASSERT_TRUE(reader);
    TFileRecord rec;
    // Lookups ignore case and a trailing backslash; files only when asked.
    ASSERT_TRUE(reader->FindPath(u"\\DOCS\\deep\\", rec, nullptr, false));
    EXPECT_EQ(Utf8(RecordName(rec)), "deep");
    EXPECT_FALSE(reader->FindPath(u"\\hello.txt", rec, nullptr, false));
    EXPECT_TRUE(reader->FindPath(u"\\hello.txt", rec, nullptr, true));
    // The short link's target is kept in the inode and reads as a file.
    EXPECT_EQ(ReadWhole(*reader, "short-link"), "hello.txt");
    EXPECT_EQ(ReadWhole(*reader, "long-link").size(), fs::read_symlink(src_ / "long-link").string().size());
    // A link to a folder lists the folder it names.
    ASSERT_TRUE(reader->FindPath(u"\\deep-link", rec, nullptr, false));
    TFileRecord child;
    const int32_t h = reader->FindFirstIn(rec, child, nullptr);
    ASSERT_NE(h, -1);
    std::set<std::string> names;
    while (reader->FindNext(h, child)) names.insert(Utf8(RecordName(child)));
    reader->FindClose(h);
    EXPECT_EQ(names, std::set<std::string>{"deeper"});
    // Through the link table: a path through the link, and a file in it.
    EXPECT_NE(reader->FindFirst(u"\\deep-link\\deeper", child), -1);
    ASSERT_TRUE(reader->GetRecordByPath(u"\\deep-link\\deeper\\", rec));
    EXPECT_EQ(Utf8(RecordName(rec)), "deeper");
}

INSTANTIATE_TEST_SUITE_P(Types, ExtVolumes,
                         ::testing::Values(VolumeCase{"ext2", "ext2", ""},
                                           VolumeCase{"ext2_no_filetype", "ext2", "-O ^filetype"},
                                           VolumeCase{"ext3", "ext3", ""},
                                           VolumeCase{"ext4", "ext4", ""},
                                           VolumeCase{"ext4_4k", "ext4", "-b 4096"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only a link whose target, followed through the links on its way, ends on a
// folder is one: a dangling link, a link to one and a link through a file
// are small files holding their targets (as debugfs stat names them), so
// an export writes them as such rather than failing on a folder.
TEST(ExtLinks, OnlyLinksEndingOnAFolderAreFolders) {
    REQUIRE_TOOL("mke2fs");
    REQUIRE_TOOL("debugfs");
    testsupport::ScratchDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src / "d/inner");
    testsupport::WriteTextFile(src / "hello.txt", "hello\n");
    struct Link {
        const char* name;
        std::string target;
        bool folder;
    };
    const Link links[] = {
        {"dangling", "nowhere", false},          {"to-dangling", "dangling", false},
        {"absolute-dangling", "/gone/x", false}, {"through-file", "hello.txt/x", false},
        {"to-file", "hello.txt", false},         {"to-dir", "d", true},
        {"to-link-to-dir", "to-dir", true},      {"through-link", "to-dir/inner", true},
        {"loop-a", "loop-b", false},             {"loop-b", "loop-a", false},
        {"long-dangling", std::string(200, 'q'), false},
    };
    for (const Link& l : links) fs::create_symlink(l.target, src / l.name);
    const fs::path image = dir / "links.img";
    ASSERT_TRUE(MakeVolume(image, "ext4", "", src, "8M"));
    FileStorage storage(image);
    auto reader = Mount(storage, false);
    ASSERT_TRUE(reader);
    const auto ours = ListAll(*reader);
    for (const Link& l : links) {
        SCOPED_TRACE(l.name);
        ASSERT_EQ(ours.count(l.name), 1u);
        EXPECT_EQ(ours.at(l.name).attributes, kAttrLink | kAttrSystem | (l.folder ? kAttrDirectory : 0u));
        const std::string stat = Debugfs(image, std::string("stat /") + l.name);
        EXPECT_NE(stat.find("Type: symlink"), std::string::npos) << stat;
        if (!l.folder) {
            EXPECT_EQ(ReadWhole(*reader, l.name), l.target);
        }
    }
}

}  // namespace
