// Volumes made by mkntfs and filled through ntfs-3g, listed and read by the
// reader and compared with what ntfs-3g's tools, its mount and sleuthkit
// (fls, icat) show of the same image.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "marlow/fs/block_file_stream.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/fs/ntfs_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace ntfstest;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Path -> record of every entry `fls -r -p` lists (streams, the volume's own
// $ files and deleted entries left out).
std::map<std::string, int64_t> FlsListing(const fs::path& image, bool deleted) {
    // The -p switch gives whole paths, so keys line up with the paths ListAll returns; -d limits
    // the output to deleted entries.
    const std::string out = Tool("fls -r -p " + std::string(deleted ? "-d " : "") + ShellQuote(image.string()));
    std::map<std::string, int64_t> entries;
    std::istringstream in(out);
    std::string line;
    // Groups: 1 the deleted mark, 2 the MFT record number, 3 the attribute type and id, 4 the
    // realloc note, 5 the path. For "r/r 64-128-2:", a tab and "docs/a.txt", group 2 is 64 and
    // group 5 is docs/a.txt.
    const std::regex entry(R"(^\S+ (\* )?(\d+)(-\d+-\d+)?(\(realloc\))?:\t(.*)$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, m, entry)) continue;
        const std::string path = m[5];
        // A colon sets a named stream apart from its file. Only a leading $ is tested, so a $ name
        // inside a folder stays in the map.
        if (path.find(':') != std::string::npos || path.rfind("$", 0) == 0) continue;
        // Without -d, fls prints deleted entries among the live ones, so the mark has to be
        // checked here too.
        if (!deleted && m[1].matched) continue;
        entries[path] = std::stoll(m[2]);
    }
    return entries;
}

// Each test gets its own storage and reader over the image SharedVolume returns, so tests must not
// write to that image. Members are destroyed in reverse order: the reader goes before the storage
// it was mounted on.
class NtfsVolume : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = SharedVolume(false);
        // A fatal failure in SetUp makes gtest skip the test body, so tests can use the reader
        // without checking it again.
        ASSERT_FALSE(image_.empty());
        storage_ = std::make_unique<FileStorage>(image_);
        reader_ = ntfstest::Mount(*storage_, false);
        ASSERT_TRUE(reader_);
    }
    // The address is a record number for the unnamed data, or record-type-id, such as 64-128-5,
    // for one particular attribute.
    std::string Icat(const std::string& address) {
        return Tool("icat " + ShellQuote(image_.string()) + " " + address);
    }

    testsupport::ScratchDir dir_;
    fs::path image_;
    std::unique_ptr<FileStorage> storage_;
    std::unique_ptr<TNTFS> reader_;
};

TEST_F(NtfsVolume, ListingMatchesFls) {
    REQUIRE_TOOL("fls");
    auto ours = ListAll(*reader_);
    std::map<std::string, int64_t> ourIds;
    for (const auto& [path, e] : ours)
        if (path.rfind("$", 0) != 0) ourIds[path] = e.id;
    // Comparing the maps checks the record number of each path as well as the set of paths.
    EXPECT_EQ(ourIds, FlsListing(image_, false));
    // Two empty listings would also be equal; the lower bound rules that out.
    EXPECT_GE(ourIds.size(), 20u);
    // Kinds, sizes and flags as the mount made them.
    EXPECT_TRUE(ours.at("docs").attributes & kAttrDirectory);
    EXPECT_EQ(ours.at("docs/random.bin").size, 1126523u);
    // A hard link is a second name of one record, so both paths must show the same id.
    EXPECT_EQ(ours.at("docs/hard-link.txt").id, ours.at("hello.txt").id);
    EXPECT_TRUE(ours.at("packed/text.txt").attributes & kAttrCompressed);
    EXPECT_TRUE(ours.at("junction").attributes & kAttrLink);
    EXPECT_TRUE(ours.at("relative").attributes & kAttrLink);
    EXPECT_TRUE(ours.at("symlink").attributes & kAttrLink);
    // Larger than the volume, but sparse: listed with its size.
    EXPECT_EQ(ours.at("huge-sparse.bin").size, 100u * 1024 * 1024 + 4);
    // A long name and a short one are listed once.
    EXPECT_EQ(ours.count("docs/LLLLLL~1"), 0u);
}

TEST_F(NtfsVolume, FilesReadAsIcatAndNtfscatReadThem) {
    REQUIRE_TOOL("icat");
    REQUIRE_TOOL("ntfscat");
    const auto listing = ListAll(*reader_);
    for (const char* path : {"hello.txt", "docs/random.bin", "packed/text.txt", "packed/noise.bin",
                             "packed/mixed.bin", "mixed-sparse.bin", "empty.bin", "docs/deep/deeper/leaf.txt"}) {
        SCOPED_TRACE(path);
        const std::string theirs = Icat(std::to_string(listing.at(path).id));
        // The two reference tools must agree with each other first; a failure here is not about
        // the reader.
        EXPECT_EQ(theirs, Tool("ntfscat " + ShellQuote(image_.string()) + " " + ShellQuote(std::string("/") + path) +
                               " 2>/dev/null"));
        // Pieces of 1000 bytes start and end inside clusters, 4096 is one cluster, and 1 MiB spans
        // many clusters in one call. The result must not depend on the size of the requests.
        for (size_t piece : {size_t{1000}, size_t{4096}, size_t{1} << 20})
            EXPECT_TRUE(ReadWhole(*reader_, path, piece) == theirs) << "piece " << piece;
    }
    // Holes and data in one 16-cluster chunk of a file that is not
    // compressed: read as they lie, not decompressed.
    const std::string mixed = ReadWhole(*reader_, "mixed-sparse.bin");
    ASSERT_EQ(mixed.size(), 200000u);
    EXPECT_EQ(mixed.substr(0, 5), "start");
    // 20480 is 5 * 4096, so this text opens cluster 5, in the same 16-cluster chunk as "start" in
    // cluster 0.
    EXPECT_EQ(mixed.substr(20480, 6), "middle");
    // The search begins right after "middle" (20480 + 6) and runs to the end, so the trailing hole
    // must read as zeros.
    EXPECT_EQ(mixed.find_first_not_of('\0', 20486), std::string::npos);
    // The file larger than the volume: its head, its tail, zeros between.
    TFileRecord huge = RecordOf(*reader_, "huge-sparse.bin");
    TBlockFileStreamStorage stream(huge, -1);
    ASSERT_EQ(stream.GetSize(), 100 * 1024 * 1024 + 4);
    // Filled with x so that bytes the read leaves untouched fail the zero check below.
    std::string head(65536, 'x');
    ASSERT_EQ(stream.Read(head.data(), 65536), 65536);
    EXPECT_EQ(head.substr(0, 4), "head");
    EXPECT_EQ(head.find_first_not_of('\0', 4), std::string::npos);
    // Origin 2 counts from the end, so reading resumes at 104857600, the last four bytes.
    stream.Seek(-4, 2);
    std::string tail(4, '\0');
    EXPECT_EQ(stream.Read(tail.data(), 4), 4);
    EXPECT_EQ(tail, "tail");
}

TEST_F(NtfsVolume, ExportMatchesTheMountStreamsIncluded) {
    REQUIRE_TOOL("icat");
    const auto listing = ListAll(*reader_);
    // Through our stream into files, against the same files read back
    // through an ntfs-3g mount of the image.
    const fs::path mine = dir_ / "mine";
    const fs::path theirs = dir_ / "theirs";
    fs::create_directories(mine);
    for (const auto& [path, e] : listing) {
        // What is skipped here must also be excluded from the diff below, or diff reports it as
        // present on one side only.
        if (path.rfind("$", 0) == 0 || (e.attributes & kAttrLink) || path == "huge-sparse.bin") continue;
        if (e.attributes & kAttrDirectory) {
            fs::create_directories(mine / path);
            continue;
        }
        testsupport::WriteTextFile(mine / path, ReadRecord(e.record));
    }
    // A copy is mounted: while the shared image is mounted, ntfs-3g's own
    // tools refuse it, and other tests read it with them at the same time.
    const fs::path copy = dir_ / "mounted.img";
    fs::copy_file(image_, copy, fs::copy_options::overwrite_existing);
    // The mount is read-only. A failed mount ends the test here, since diff would otherwise
    // compare against an empty folder.
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(theirs.string()) + " && ntfs-3g -o ro " +
                         ShellQuote(copy.string()) + " " + ShellQuote(theirs.string())).status, 0);
    const auto diff = RunCommand("diff -r -x junction -x symlink -x huge-sparse.bin -x relative " +
                                 ShellQuote(theirs.string()) + " " + ShellQuote(mine.string()) + " 2>&1");
    // Unmounting comes before the result is checked, and falls back to umount if fusermount fails,
    // so a difference in content does not leave the mount behind.
    RunCommand("fusermount -u " + ShellQuote(theirs.string()) + " || umount " + ShellQuote(theirs.string()));
    EXPECT_EQ(diff.status, 0) << diff.output;
    // Named streams against sleuthkit's view of the same attribute.
    for (const auto& [path, stream] : {std::pair<std::string, std::string>{"hello.txt", "extra"},
                                       {"docs/random.bin", "big stream"}}) {
        SCOPED_TRACE(path);
        const std::string ours = ReadWhole(*reader_, path, 65536, stream);
        // Without -p, fls prints only the last part of each name, which is why the folder is cut
        // off below.
        const std::string fls = Tool("fls -r " + ShellQuote(image_.string()));
        std::smatch m;
        // For a path without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole
        // name is kept.
        const std::string leaf = path.substr(path.rfind('/') + 1);
        // Type 128 is 0x80, the data attribute. The full address is captured because a bare record
        // number would make icat print the unnamed data instead.
        ASSERT_TRUE(std::regex_search(fls, m, std::regex("(\\d+-128-\\d+):\\t" + leaf + ":" + stream)));
        EXPECT_TRUE(ours == Icat(m[1])) << ours.size();
    }
    EXPECT_EQ(ReadWhole(*reader_, "hello.txt", 65536, "extra"), "stream data\n");
}

TEST_F(NtfsVolume, StreamsOfAFile) {
    TUSER_ADS_List list;
    ASSERT_TRUE(reader_->GetStreams(RecordOf(*reader_, "hello.txt"), list));
    std::map<std::u16string, TUSER_ADS_List_Item> data;
    // Only data attributes (0x80) are kept, keyed by name; the empty name is the file's main
    // content.
    for (const auto& item : list)
        if (item.Type == 0x80) data[item.Name] = item;
    // Must stop the test on failure: operator[] below would quietly insert an empty item for a
    // missing name.
    ASSERT_EQ(data.size(), 2u);
    EXPECT_TRUE(data[u""].IsMainOrMeta);
    EXPECT_EQ(data[u""].StreamSize, 14u);
    EXPECT_FALSE(data[u"extra"].IsMainOrMeta);
    EXPECT_EQ(data[u"extra"].StreamSize, 12u);
    // The compressed flag of a compressed file's data.
    TUSER_ADS_List packed;
    ASSERT_TRUE(reader_->GetStreams(RecordOf(*reader_, "packed/text.txt"), packed));
    EXPECT_TRUE(std::any_of(packed.begin(), packed.end(), [](const auto& i) { return i.Type == 0x80 && (i.Flags & 1); }));
    // The other attributes are listed as metadata.
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const auto& i) { return i.Type == 0x30 && i.IsMainOrMeta; }));
    // A stream opened by its catalogue index.
    for (const auto& item : list) {
        if (item.Name != u"extra") continue;
        // The name is left empty, so the index alone has to pick out the extra stream.
        int32_t h = reader_->OpenStream(RecordOf(*reader_, "hello.txt"), 0x80, item.Index, u"");
        ASSERT_NE(h, -1);
        char buf[32] = {};
        // The buffer is larger than the stream, so the count shows that reading stops at the
        // stream's end.
        EXPECT_EQ(reader_->ReadFile(h, buf, sizeof buf), 12u);
        reader_->CloseFile(h);
    }
}

TEST_F(NtfsVolume, JunctionsAndAbsoluteLinksLeadToTheirTargets) {
    TFileRecord junction = RecordOf(*reader_, "junction");
    TFileRecord child;
    // The search only starts here: the loop below calls FindNext before it looks at child, so the
    // first entry has to come from that call.
    const int32_t h = reader_->FindFirstIn(junction, child, nullptr);
    ASSERT_NE(h, -1);
    std::set<std::string> names;
    while (reader_->FindNext(h, child)) names.insert(Utf8(RecordName(child)));
    reader_->FindClose(h);
    EXPECT_EQ(names, std::set<std::string>{"inside.txt"});
    EXPECT_EQ(reader_->Links->Resolve(u"\\junction\\"), u"\\target\\");
    // Resolved paths keep the closing backslash even when the target is a file.
    EXPECT_EQ(reader_->Links->Resolve(u"\\symlink\\"), u"\\target\\inside.txt\\");
    // A relative target is not followed.
    EXPECT_EQ(reader_->Links->Resolve(u"\\relative\\"), u"\\relative\\");
    TFileRecord rec;
    // Here the junction is in the middle of the path, so the lookup has to pass through it to
    // reach the file.
    EXPECT_TRUE(reader_->GetRecordByPath(u"\\junction\\inside.txt", rec));
    EXPECT_EQ(Utf8(RecordName(rec)), "inside.txt");
}

TEST_F(NtfsVolume, LabelFreeSpaceAndSectors) {
    REQUIRE_TOOL("ntfsinfo");
    const std::string info = Tool("ntfsinfo -m " + ShellQuote(image_.string()) + " 2>/dev/null");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Free Clusters:\s*(\d+))")));
    int64_t free = 0;
    EXPECT_TRUE(reader_->GetFreeSpace(free));
    // ntfsinfo counts clusters and the reader returns bytes; a cluster of this volume is 4096
    // bytes.
    EXPECT_EQ(free, std::stoll(m[1]) * 4096);
    // Sector lists: a file's clusters as istat shows them.
    const auto listing = ListAll(*reader_);
    const std::string istat =
        Tool("istat " + ShellQuote(image_.string()) + " " + std::to_string(listing.at("docs/random.bin").id));
    std::u16string text;
    reader_->GetFileInfoText(RecordOf(*reader_, "docs/random.bin"), text);
    const std::string sectors = Utf8(text);
    // Captures the first cluster number printed under the unnamed, non-resident data attribute.
    ASSERT_TRUE(std::regex_search(istat, m, std::regex(R"(\$DATA \(128-\d+\)\s+Name: N/A\s+Non-Resident[^\n]*\n(\d+))")));
    // A 4096-byte cluster is eight 512-byte sectors, so cluster 1000 would start at sector 8000.
    EXPECT_EQ(sectors.substr(0, sectors.find(',')), std::to_string(std::stoll(m[1]) * 8));
    // One comma for each sector, counted in whole clusters: 1126523 bytes round up to 276
    // clusters, which gives 2208 sectors.
    EXPECT_EQ(std::count(sectors.begin(), sectors.end(), ','), (1126523 + 4095) / 4096 * 8);
    // A resident file: the sector of its MFT record.
    reader_->GetFileInfoText(RecordOf(*reader_, "hello.txt"), text);
    // stoll stops at the first character that is not a digit, so this takes the first sector
    // listed and turns it into a byte offset.
    EXPECT_EQ(std::stoll(Utf8(text)) * 512, static_cast<long long>(RecordOffset(image_, listing.at("hello.txt").id)));
}

}  // namespace

namespace {

TEST(NtfsAttributeList, NamesAndStreamsInExtensionRecords) {
    REQUIRE_TOOL("fls");
    const fs::path image = AttributeListVolume();
    ASSERT_FALSE(image.empty());
    FileStorage storage(image);
    auto reader = ntfstest::Mount(storage, false);
    ASSERT_TRUE(reader);
    const auto all = ListAll(*reader);
    std::map<std::string, int64_t> ours;
    for (const auto& [path, e] : all)
        if (path.rfind("$", 0) != 0) ours[path] = e.id;
    EXPECT_EQ(ours.size(), 41u);
    EXPECT_EQ(ours, FlsListing(image, false));
    const int64_t id = ours.at("linked");
    EXPECT_EQ(ReadWhole(*reader, "linked"), Tool("icat " + ShellQuote(image.string()) + " " + std::to_string(id)));
    TUSER_ADS_List list;
    ASSERT_TRUE(reader->GetStreams(RecordOf(*reader, "linked"), list));
    const std::string fls = Tool("fls " + ShellQuote(image.string()));
    int named = 0;
    for (const auto& item : list) {
        // The unnamed data was already compared through icat above.
        if (item.Type != 0x80 || item.Name.empty()) continue;
        ++named;
        EXPECT_EQ(item.StreamSize, 700u);
        std::smatch m;
        const std::string name = Utf8(item.Name);
        // The newline closes the name; without it, a name would also match a longer one that
        // starts with it.
        ASSERT_TRUE(std::regex_search(fls, m, std::regex("(\\d+-128-\\d+):\\tlinked:" + name + "\n")));
        EXPECT_TRUE(ReadWhole(*reader, "linked", 65536, name) ==
                    Tool("icat " + ShellQuote(image.string()) + " " + std::string(m[1])));
    }
    // Keeps the loop from passing when streams held in extension records are not listed.
    EXPECT_EQ(named, 30);
}

}  // namespace
