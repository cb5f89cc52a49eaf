// Hostile records patched into real volumes: each walk ends fast with what
// can still be read; nothing reads outside its record or the volume.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <random>

#include "marlow/base/fs_text.h"
#include "tests/fuzz/ntfs_entry.h"
#include "tests/fuzz/ntfs_parts_entry.h"
#include "tests/marlow/fs/ntfs_fixtures.h"
#include "tests/marlow/devices/ntfs_extension_runs.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace ntfstest;

namespace {

// Generous for a loaded machine; a loop or a gigabyte allocation would not
// finish in it.
constexpr auto kFast = std::chrono::seconds(60);

uint32_t Get32(const std::vector<uint8_t>& r, size_t at) {
    return r[at] | (r[at + 1] << 8) | (r[at + 2] << 16) | (uint32_t{r[at + 3]} << 24);
}
void Put32(std::vector<uint8_t>& r, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Offset of the first attribute of a type in a record, or 0.
size_t FindAttribute(const std::vector<uint8_t>& r, uint32_t type) {
    for (size_t a = r[20] | (r[21] << 8); a + 16 <= r.size();) {
        const uint32_t t = Get32(r, a), length = Get32(r, a + 4);
        if (t == type) return a;
        if (t == 0xFFFFFFFF || length == 0) break;
        a += length;
    }
    return 0;
}

std::vector<uint8_t> LoadImage(const fs::path& image) {
    std::vector<uint8_t> bytes(fs::file_size(image));
    std::ifstream in(image, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Mounts in both modes and walks everything; answers the files of the
// normal walk.
int WalkEndsFast(const fs::path& image) {
    const auto bytes = LoadImage(image);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(fuzzentry::NtfsEntry(bytes));
    memstore::MemoryStorage storage(bytes, 512);
    auto reader = ntfstest::Mount(storage, false);
    fuzzentry::WalkStats stats;
    if (reader) {
        EXPECT_TRUE(fuzzentry::NtfsWalkReader(*reader, stats));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, kFast);
    return stats.files;
}

class NtfsHostile : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path shared = SharedVolume(false);
        ASSERT_FALSE(shared.empty());
        image_ = CopyOf(shared, dir_.path());
        FileStorage storage(image_);
        auto reader = ntfstest::Mount(storage, false);
        ASSERT_TRUE(reader);
        for (const auto& [path, e] : ListAll(*reader)) ids_[path] = static_cast<uint32_t>(e.id);
    }
    testsupport::ScratchDir dir_;
    fs::path image_;
    std::map<std::string, uint32_t> ids_;
};

TEST_F(NtfsHostile, BrokenFixupsAndAttributeLengths) {
    const int intact = WalkEndsFast(image_);
    // The root's update sequence claims far more strides than a record has.
    EditRecord(image_, 5, [](std::vector<uint8_t>& r) { r[6] = 0xFF, r[7] = 0xFF; });
    // A file's first attribute of length 0, another's running past the record.
    EditRecord(image_, ids_.at("hello.txt"), [](std::vector<uint8_t>& r) { Put32(r, r[20] + 4, 0); });
    EditRecord(image_, ids_.at("empty.bin"), [](std::vector<uint8_t>& r) { Put32(r, r[20] + 4, 0xFFFFFFF0); });
    // A resident value claiming more than its record.
    EditRecord(image_, ids_.at("target/inside.txt"), [](std::vector<uint8_t>& r) {
        const size_t a = FindAttribute(r, 0x80);
        ASSERT_NE(a, 0u);
        Put32(r, a + 16, 0x7FFFFFFF);
    });
    const int files = WalkEndsFast(image_);
    EXPECT_GT(files, intact / 2);
    FileStorage storage(image_);
    auto reader = ntfstest::Mount(storage, false);
    ASSERT_TRUE(reader);
    TFileRecord rec;
    ASSERT_TRUE(reader->FindPath(u"\\hello.txt", rec, nullptr, true));
    EXPECT_EQ(reader->OpenFile(rec, -1), -1);
    // The value is cut at its record's end.
    ASSERT_TRUE(reader->FindPath(u"\\target\\inside.txt", rec, nullptr, true));
    const int32_t h = reader->OpenFile(rec, -1);
    ASSERT_NE(h, -1);
    std::vector<uint8_t> buf(4096);
    EXPECT_LE(reader->ReadFile(h, buf.data(), 4096), 1024u);
    int32_t closing = h;
    reader->CloseFile(closing);
}

TEST_F(NtfsHostile, RunListsOutsideTheVolumeOrOverflowing) {
    // random.bin: its first run moved far past the volume's end.
    EditRecord(image_, ids_.at("docs/random.bin"), [](std::vector<uint8_t>& r) {
        const size_t a = FindAttribute(r, 0x80);
        ASSERT_NE(a, 0u);
        const size_t runs = a + (r[a + 32] | (r[a + 33] << 8));
        const unsigned l = r[runs] & 0xF, o = r[runs] >> 4;
        for (unsigned i = 0; i < o; ++i) r[runs + 1 + l + i] = i + 1 == o ? 0x7F : 0xFF;
    });
    // noise.bin (compressed): a run length of 2^63 - 1 clusters.
    EditRecord(image_, ids_.at("packed/noise.bin"), [](std::vector<uint8_t>& r) {
        const size_t a = FindAttribute(r, 0x80);
        ASSERT_NE(a, 0u);
        const size_t runs = a + (r[a + 32] | (r[a + 33] << 8));
        const unsigned o = r[runs] >> 4;
        std::vector<uint8_t> list{static_cast<uint8_t>(0x08 | (o << 4)), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
        for (unsigned i = 0; i < o; ++i) list.push_back(1);
        list.push_back(0);
        std::memcpy(r.data() + runs, list.data(), std::min<size_t>(list.size(), r.size() - runs - 8));
    });
    WalkEndsFast(image_);
    FileStorage storage(image_);
    auto reader = ntfstest::Mount(storage, false);
    ASSERT_TRUE(reader);
    // Runs that leave the volume give no data: the read fails at once and
    // says why, rather than handing out zeros.
    LogCapture log;
    EXPECT_EQ(ReadWhole(*reader, "docs/random.bin"), "");
    EXPECT_TRUE(log.Contains("outside the volume"));
    EXPECT_EQ(ReadWhole(*reader, "docs/deep/deeper/leaf.txt"), "leaf\n");
}

TEST_F(NtfsHostile, ADamagedCompressedChunkFailsTheRead) {
    std::u16string sectors;
    {
        FileStorage storage(image_);
        auto reader = ntfstest::Mount(storage, false);
        ASSERT_TRUE(reader);
        reader->GetFileInfoText(RecordOf(*reader, "packed/text.txt"), sectors);
    }
    // The first chunk header of the first unit gets an unknown signature.
    const uint64_t first = std::stoull(Utf8(sectors));
    Patch(image_, first * 512 + 1, {0x50});
    FileStorage storage(image_);
    auto reader = ntfstest::Mount(storage, false);
    ASSERT_TRUE(reader);
    LogCapture log;
    const int32_t h = reader->OpenFile(RecordOf(*reader, "packed/text.txt"), -1);
    std::vector<uint8_t> buf(65536);
    EXPECT_EQ(reader->ReadFile(h, buf.data(), 65536), 0u);
    int32_t closing = h;
    reader->CloseFile(closing);
    EXPECT_TRUE(log.Contains("is damaged"));
}

TEST(NtfsHostileSizes, SectorListsAreCapped) {
    const fs::path built = BuildVolume("sectorlist", "", "128M", "head -c 5000 /dev/urandom > f\n");
    ASSERT_FALSE(built.empty());
    testsupport::ScratchDir dir;
    const fs::path image = CopyOf(built, dir.path());
    uint32_t id = 0;
    {
        FileStorage storage(image);
        auto reader = ntfstest::Mount(storage, false);
        ASSERT_TRUE(reader);
        id = static_cast<uint32_t>(RecordOf(*reader, "f").Id);
    }
    // One run of 9,000 clusters: 72,000 sectors of 512 bytes.
    EditRecord(image, id, [](std::vector<uint8_t>& r) {
        const size_t a = FindAttribute(r, 0x80);
        ASSERT_NE(a, 0u);
        const size_t runs = a + (r[a + 32] | (r[a + 33] << 8));
        ASSERT_EQ(r[runs] & 0xF, 1);
        const unsigned o = r[runs] >> 4;
        std::vector<uint8_t> run{static_cast<uint8_t>(0x02 | (o << 4)), 0x28, 0x23};
        run.insert(run.end(), r.begin() + runs + 2, r.begin() + runs + 2 + o);
        run.push_back(0);
        std::copy(run.begin(), run.end(), r.begin() + runs);
    });
    FileStorage storage(image);
    auto reader = ntfstest::Mount(storage, false);
    ASSERT_TRUE(reader);
    std::u16string text;
    reader->GetFileInfoText(RecordOf(*reader, "f"), text);
    EXPECT_EQ(std::count(text.begin(), text.end(), u','), 65536);
}

TEST_F(NtfsHostile, DamagedDataSizeIsNotTrusted) {
    // A 1 TB data size over 1.1 MB of runs.
    EditRecord(image_, ids_.at("docs/random.bin"), [](std::vector<uint8_t>& r) {
        const size_t a = FindAttribute(r, 0x80);
        ASSERT_NE(a, 0u);
        Put32(r, a + 48, 0);
        Put32(r, a + 52, 0x100);
    });
    FileStorage storage(image_);
    auto reader = ntfstest::Mount(storage, false);
    ASSERT_TRUE(reader);
    TFileRecord rec = RecordOf(*reader, "docs/random.bin");
    int32_t h = reader->OpenFile(rec, -1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(reader->GetFileSize(h), (1126523 + 4095) / 4096 * 4096);
    reader->CloseFile(h);
}

TEST_F(NtfsHostile, AnIndexEntryNamingAnAncestorListsOnlyDotDot) {
    // deeper's entry of leaf.txt now names docs, its grandparent, as a folder.
    const uint32_t docs = ids_.at("docs");
    EditRecord(image_, ids_.at("docs/deep/deeper"), [&](std::vector<uint8_t>& r) {
        const size_t a = FindAttribute(r, 0x90);
        ASSERT_NE(a, 0u);
        const size_t value = a + (r[a + 20] | (r[a + 21] << 8));
        const size_t entry = value + 16 + Get32(r, value + 16);
        Put32(r, entry, docs);
        r[entry + 16 + 56 + 3] |= 0x10;  // a folder
        std::memset(r.data() + entry + 16 + 48, 0, 8);
    });
    WalkEndsFast(image_);
    FileStorage storage(image_);
    auto reader = ntfstest::Mount(storage, false);
    ASSERT_TRUE(reader);
    TFileRecord loop = RecordOf(*reader, "docs/deep/deeper/leaf.txt");
    EXPECT_EQ(loop.Id, docs);
    TFileRecord rec;
    const int32_t h = reader->FindFirstIn(loop, rec, nullptr);
    ASSERT_NE(h, -1);
    EXPECT_TRUE(IsDotEntry(rec));
    EXPECT_FALSE(reader->FindNext(h, rec));
    reader->FindClose(h);
}

TEST(NtfsHostileLists, SelfReferringAttributeList) {
    const fs::path built = AttributeListVolume();
    ASSERT_FALSE(built.empty());
    testsupport::ScratchDir dir;
    const fs::path image = CopyOf(built, dir.path());
    uint32_t linked = 0;
    {
        FileStorage intact(image);
        auto reader = ntfstest::Mount(intact, false);
        ASSERT_TRUE(reader);
        linked = static_cast<uint32_t>(RecordOf(*reader, "linked").Id);
    }
    // The list is too long for the record: its entries lie in a cluster.
    // Every one now refers to the record that holds the list.
    uint64_t cluster = 0;
    EditRecord(image, linked, [&](std::vector<uint8_t>& r) {
        const size_t a = FindAttribute(r, 0x20);
        ASSERT_NE(a, 0u);
        ASSERT_EQ(r[a + 8], 1);
        const size_t runs = a + (r[a + 32] | (r[a + 33] << 8));
        const unsigned l = r[runs] & 0xF, o = r[runs] >> 4;
        for (unsigned i = 0; i < o; ++i) cluster |= uint64_t{r[runs + 1 + l + i]} << (8 * i);
    });
    ASSERT_GT(cluster, 0u);
    auto list = LoadImage(image);
    std::vector<uint8_t> value(list.begin() + cluster * 4096, list.begin() + (cluster + 1) * 4096);
    int changed = 0;
    for (size_t e = 0; e + 26 <= value.size();) {
        const size_t step = value[e + 4] | (value[e + 5] << 8);
        if (step == 0) break;
        Put32(value, e + 16, linked);
        ++changed;
        e += step;
    }
    EXPECT_GT(changed, 60);
    Patch(image, cluster * 4096, value);
    WalkEndsFast(image);
    FileStorage storage(image);
    auto reader = ntfstest::Mount(storage, false);
    ASSERT_TRUE(reader);
    // The main data lives in the base record and still reads; the streams
    // that lived elsewhere are gone.
    EXPECT_EQ(ReadWhole(*reader, "linked").size(), 300000u);
    TUSER_ADS_List streams;
    reader->GetStreams(RecordOf(*reader, "linked"), streams);
    EXPECT_LT(streams.size(), 10u);
}

// frag.bin's runs go on in an extension record its attribute list names
// (tests/marlow/devices/ntfs_extension_runs.sh). Each row damages that
// record, the list's entry for it or the sectors under it: the file then
// reads up to where its base record's runs end and fails there, never with
// zeros in place of the rest, and the volume still lists and walks.
TEST(NtfsHostileLists, ExtensionRecordLostOrNotTheOneNamed) {
    for (const char* tool : ntfsextension::kTools) REQUIRE_TOOL(tool);
    const fs::path dir = ntfsextension::Folder();
    ASSERT_FALSE(dir.empty());
    auto fact = [&dir](const char* name) { return ntfsextension::Fact(dir, name); };
    const uint64_t base = fact("record"), record = fact("ext_at"), entry = fact("entry_at");
    const size_t kept = fact("kept");
    const std::string reference = testsupport::ReadTextFile(dir / "ref.bin");
    const auto intact = LoadImage(dir / "whole.img");
    // The cluster of the base record's (non-resident) attribute list.
    const uint64_t baseAt = fact("base_at");
    const std::vector<uint8_t> baseRecord(intact.begin() + static_cast<std::ptrdiff_t>(baseAt),
                                          intact.begin() + static_cast<std::ptrdiff_t>(baseAt + 1024));
    const size_t list = FindAttribute(baseRecord, 0x20);
    ASSERT_NE(list, 0u);
    ASSERT_EQ(baseRecord[list + 8], 1);
    const size_t pairs = list + (baseRecord[list + 32] | (baseRecord[list + 33] << 8));
    std::vector<uint8_t> faraway(baseRecord[pairs] >> 4, 0xFF);
    ASSERT_FALSE(faraway.empty());
    faraway.back() = 0x7F;
    struct Case {
        const char* name;
        uint64_t at;
        std::vector<uint8_t> bytes;
        const char* logged;
        bool unreadable = false;  // the record's sectors fail instead
    };
    const Case cases[] = {
        {"sectors that cannot be read", 0, {}, "cannot be read", true},
        {"an entry naming the base record", entry + 16, {uint8_t(base), uint8_t(base >> 8), 0, 0}, "lost or damaged"},
        {"an entry naming the root folder's record", entry + 16, {5, 0, 0, 0}, "belongs to another file"},
        {"an entry whose record number needs 48 bits", entry + 20, {1, 0}, "cannot be read"},
        {"a record of another file", record + 32, {5, 0, 0, 0}, "belongs to another file"},
        {"an entry shorter than its header", entry + 4, {8, 0}, "lost or damaged"},
        {"an entry longer than the list", entry + 4, {0xFF, 0xFF}, "lost or damaged"},
        {"a list whose cluster lies outside the volume", baseAt + pairs + 1 + (baseRecord[pairs] & 0xF), faraway,
         "outside the volume"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = intact;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        memstore::MemoryStorage storage(bytes, 512);
        if (c.unreadable) storage.Failing = {static_cast<int64_t>(record / 512), static_cast<int64_t>(record / 512 + 1)};
        const auto start = std::chrono::steady_clock::now();
        auto reader = ntfstest::Mount(storage, false);
        ASSERT_TRUE(reader);
        const auto all = ListAll(*reader);
        EXPECT_EQ(all.count("frag.bin") + all.count("fill.bin"), 2u);
        LogCapture log;
        const std::string read = ReadWhole(*reader, "frag.bin");
        EXPECT_EQ(read.size(), kept);
        EXPECT_TRUE(read == reference.substr(0, kept)) << "what was read differs from the tool's";
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_TRUE(log.Contains("lost or damaged"));
        fuzzentry::WalkStats stats;
        EXPECT_TRUE(fuzzentry::NtfsWalkReader(*reader, stats));
        EXPECT_LT(std::chrono::steady_clock::now() - start, kFast);
    }
    memstore::MemoryStorage storage(intact, 512);
    auto reader = ntfstest::Mount(storage, false);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(ReadWhole(*reader, "frag.bin") == reference);
}

TEST_F(NtfsHostile, FoldersWhoseParentsFormALoopGoToUnknownFiles) {
    // deep names deeper as its parent, deeper names deep: a loop only the
    // full scan sees.
    const uint32_t deep = ids_.at("docs/deep"), deeper = ids_.at("docs/deep/deeper");
    for (auto [record, parent] : {std::pair{deep, deeper}, std::pair{deeper, deep}})
        EditRecord(image_, record, [parent = parent](std::vector<uint8_t>& r) {
            const size_t a = FindAttribute(r, 0x30);
            ASSERT_NE(a, 0u);
            Put32(r, a + (r[a + 20] | (r[a + 21] << 8)), parent);
        });
    const auto start = std::chrono::steady_clock::now();
    FileStorage storage(image_);
    auto reader = ntfstest::Mount(storage, true);
    ASSERT_TRUE(reader);
    const auto all = ListAll(*reader);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kFast);
    bool placed = false;
    for (const auto& [path, e] : all)
        if (e.id == deep || e.id == deeper) placed = placed || path.rfind("Unknown files/", 0) == 0;
    EXPECT_TRUE(placed);
    EXPECT_EQ(all.count("docs/deep"), 0u);
}

TEST_F(NtfsHostile, RandomBytesInTheMft) {
    const auto bytes = LoadImage(image_);
    const uint64_t mft = RecordOffset(image_, 0);
    std::mt19937 random(7);
    for (int copy = 0; copy < 6; ++copy) {
        auto mutated = bytes;
        for (int i = 0; i < 64; ++i) mutated[mft + random() % (100 * 1024)] = static_cast<uint8_t>(random());
        EXPECT_TRUE(fuzzentry::NtfsEntry(mutated)) << copy;
    }
}

}  // namespace
