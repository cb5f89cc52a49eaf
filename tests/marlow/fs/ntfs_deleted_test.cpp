// Deleted-files mode: the whole MFT scanned, deleted entries as fls -rd and
// ntfsundelete show them, orphans below placeholders and "Unknown files".
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "marlow/base/fs_text.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/marlow/fs/ntfs_fixtures.h"
#include "tests/marlow/devices/ntfs_extension_runs.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace ntfstest;
using testsupport::ShellQuote;

namespace {

std::map<std::string, int64_t> FlsDeleted(const fs::path& image) {
    const std::string out = Tool("fls -r -d -p " + ShellQuote(image.string()));
    std::map<std::string, int64_t> entries;
    std::istringstream in(out);
    std::string line;
    const std::regex entry(R"(^\S+ \* (\d+)(-\d+-\d+)?:\t(.*)$)");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, entry) && std::string(m[3]).rfind("$OrphanFiles", 0) != 0)
            entries[m[3]] = std::stoll(m[1]);
    return entries;
}

TEST(NtfsDeletedFiles, DeletedEntriesAsFlsShowsThem) {
    REQUIRE_TOOL("fls");
    const fs::path image = SharedVolume(false);
    ASSERT_FALSE(image.empty());
    FileStorage storage(image);
    std::vector<std::string> reports;
    auto reader = std::make_unique<TNTFS_Garnocker>(&storage);
    ASSERT_TRUE(reader->Mount());
    reader->SetProgressCallback([&](int32_t, const std::string& text) {
        reports.push_back(text);
        return true;
    });
    ASSERT_TRUE(reader->Scan());
    const auto all = ListAll(*reader);
    std::map<std::string, int64_t> deleted;
    for (const auto& [path, e] : all)
        if ((e.attributes & kAttrDeleted) && path.rfind("Unknown files", 0) != 0) deleted[path] = e.id;
    EXPECT_EQ(deleted, FlsDeleted(image));
    // Live entries stay, hard links appear in both folders, and deleted
    // data that still lies in its record reads back.
    EXPECT_EQ(all.at("docs/random.bin").size, 1126523u);
    EXPECT_EQ(all.at("docs/hard-link.txt").id, all.at("hello.txt").id);
    EXPECT_TRUE(all.at("hello.txt").attributes & kAttrSeveralNames);
    EXPECT_EQ(ReadRecord(all.at("deleted.txt").record), "gone soon\n");
    EXPECT_EQ(ReadRecord(all.at("gone-dir/orphan.txt").record), "inside a deleted folder\n");
    EXPECT_EQ(ReadRecord(all.at("docs/random.bin").record).size(), 1126523u);
    // The scan reports its count, then ends the display.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_TRUE(std::regex_search(reports[reports.size() - 3], std::regex(R"(Searching for lost files \(\d+ of \d+\))")))
        << reports[reports.size() - 3];
    EXPECT_EQ(reports.back(), "");
}

// A fresh volume with nothing deleted: the scan lists what the live reader
// lists, every name of a hard-linked file, and the times of
// $STANDARD_INFORMATION (which ntfs-3g keeps in its 48-byte form).
TEST(NtfsDeletedFiles, AFreshVolumeScansAsTheLiveReaderListsIt) {
    REQUIRE_TOOL("fls");
    const fs::path image = BuildVolume("fresh", "", "8M", R"SH(
printf 'hello\n' > hello.txt; ln hello.txt hardlink.txt
mkdir sub; ln hello.txt sub/third.txt
head -c 100000 /dev/zero > grow.bin; touch -d '2013-01-01 00:00:00 UTC' grow.bin
)SH");
    ASSERT_FALSE(image.empty());
    FileStorage storage(image);
    auto live = ntfstest::Mount(storage, false);
    auto scanned = ntfstest::Mount(storage, true);
    ASSERT_TRUE(live && scanned);
    const auto liveAll = ListAll(*live);
    const auto scanAll = ListAll(*scanned);
    for (const char* path : {"hello.txt", "hardlink.txt", "sub/third.txt", "grow.bin"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(scanAll.count(path), 1u);
        ASSERT_EQ(liveAll.count(path), 1u);
        const TFileRecord& a = scanAll.at(path).record;
        const TFileRecord& b = liveAll.at(path).record;
        EXPECT_EQ(a.CreationTime, b.CreationTime);
        EXPECT_EQ(a.LastWriteTime, b.LastWriteTime);
        EXPECT_EQ(scanAll.at(path).size, liveAll.at(path).size);
    }
    EXPECT_EQ(scanAll.at("grow.bin").record.LastWriteTime, UnixTimeToFileTime(1356998400));
    // Nothing deleted, no pieces of the reserved records, no second names.
    for (const auto& [path, e] : scanAll) EXPECT_FALSE(e.attributes & kAttrDeleted) << path;
    TFileRecord unknown;
    EXPECT_FALSE(scanned->GetRecordByPath(u"Unknown files", unknown));
    std::set<std::string> names;
    TFileRecord rec;
    const int32_t h = scanned->FindFirst(u"\\", rec);
    ASSERT_NE(h, -1);
    do {
        if (!IsDotEntry(rec)) {
            EXPECT_TRUE(names.insert(Utf8(RecordName(rec))).second) << Utf8(RecordName(rec));
        }
    } while (scanned->FindNext(h, rec));
    scanned->FindClose(h);
}

TEST(NtfsDeletedFiles, OrphansGoToPlaceholdersAndPiecesAreNamed) {
    // A deleted folder whose record a new file then takes: its deleted file
    // names a parent that is no folder now.
    const fs::path built = BuildVolume("orphans", "", "8M", R"SH(
mkdir d; printf 'orphan\n' > d/f; printf 'keep\n' > g
rm -r d
)SH");
    ASSERT_FALSE(built.empty());
    testsupport::ScratchDir dir;
    const fs::path image = CopyOf(built, dir.path());
    // The folder's record now holds a file: in use, no folder flags.
    const auto listed = FlsDeleted(image);
    ASSERT_EQ(listed.count("d"), 1u);
    EditRecord(image, static_cast<uint32_t>(listed.at("d")), [](std::vector<uint8_t>& r) {
        r[22] = 1;
        for (size_t a = r[20]; a + 8 < r.size() && r[a] != 0xFF;) {
            const uint32_t length = r[a + 4] | (r[a + 5] << 8);
            if (r[a] == 0x30) r[a + 24 + 56 + 3] &= 0xEF;  // no folder bit in its name
            if (r[a] == 0x90) r[a] = 0x80;                 // its index root is data now
            if (length == 0) break;
            a += length;
        }
    });
    FileStorage storage(image);
    auto reader = ntfstest::Mount(storage, true);
    ASSERT_TRUE(reader);
    const auto all = ListAll(*reader);
    std::string orphanPath;
    for (const auto& [path, e] : all)
        if (path.size() > 2 && path.substr(path.size() - 2) == "/f") orphanPath = path;
    ASSERT_FALSE(orphanPath.empty());
    EXPECT_EQ(orphanPath, "Unknown files/Folder_ " + std::to_string(listed.at("d")) + "/f");
    EXPECT_TRUE(all.at(orphanPath).attributes & kAttrDeleted);
    EXPECT_EQ(ReadRecord(all.at(orphanPath).record), "orphan\n");
    EXPECT_EQ(all.count("g"), 1u);
    TFileRecord unknown;
    EXPECT_TRUE(reader->GetRecordByPath(u"Unknown files", unknown));
}

TEST(NtfsDeletedFiles, FiveThousandFilesInAFolderInBothModes) {
    const fs::path image = SharedVolume(true);
    ASSERT_FALSE(image.empty());
    FileStorage storage(image);
    for (bool deleted : {false, true}) {
        SCOPED_TRACE(deleted);
        auto reader = ntfstest::Mount(storage, deleted);
        ASSERT_TRUE(reader);
        TFileRecord many = RecordOf(*reader, "many");
        TFileRecord rec;
        const int32_t h = reader->FindFirstIn(many, rec, nullptr);
        ASSERT_NE(h, -1);
        std::set<std::string> names;
        while (reader->FindNext(h, rec)) names.insert(Utf8(RecordName(rec)));
        reader->FindClose(h);
        EXPECT_EQ(names.size(), 5000u);
        EXPECT_EQ(names.count("f4999"), 1u);
        EXPECT_EQ(ReadWhole(*reader, "many/f1234"), "1234");
    }
}

// frag.bin's runs went on in an extension record (ntfs_extension_runs.sh)
// until ntfs-3g deleted it: its records were freed, which stepped their
// sequence numbers past the ones its list names, and the list was cut short
// of the entry naming the extension record. The deleted file reads as icat
// reads it and fails there: the rest is unknown, not zeros. With the list's
// size put back, the freed extension record is the file's again and the
// file reads whole.
TEST(NtfsDeletedFiles, ADeletedFileWithRunsInAnExtensionRecord) {
    for (const char* tool : ntfsextension::kTools) REQUIRE_TOOL(tool);
    const fs::path dir = ntfsextension::Folder();
    ASSERT_FALSE(dir.empty());
    auto fact = [&dir](const char* name) { return ntfsextension::Fact(dir, name); };
    const int64_t record = static_cast<int64_t>(fact("record"));
    const uint64_t baseAt = fact("base_at");
    const std::vector<uint8_t> deleted = testsupport::ReadFileBytes(dir / "deleted.img");
    // The size fields of the base record's non-resident attribute list.
    uint64_t list = baseAt + (deleted[baseAt + 20] | (deleted[baseAt + 21] << 8));
    while (deleted[list] != 0x20 && deleted[list] != 0xFF && list < baseAt + 1024)
        list += deleted[list + 4] | (deleted[list + 5] << 8);
    ASSERT_EQ(deleted[list], 0x20);
    ASSERT_EQ(deleted[list + 8], 1);
    auto restored = deleted;
    for (const size_t field : {48, 56}) restored[list + field] = static_cast<uint8_t>(deleted[list + field] + 32);
    // ntfs-3g emptied the freed record that held the file's name, so the
    // MFT names it no more. Freed with their attributes kept, as other
    // systems leave them, its records name it from the extension record.
    auto freed = testsupport::ReadFileBytes(dir / "whole.img");
    for (uint64_t at = baseAt; at <= fact("ext_at"); at += 1024)
        if (at == baseAt || (freed[at + 32] | (freed[at + 33] << 8)) == record) freed[at + 22] &= 0xFE;
    const struct {
        const char* name;
        const std::vector<uint8_t>* bytes;
        std::string reference;
        const char* path;  // where the scan lists it, when the MFT still names it
    } cases[] = {
        {"as deleted", &deleted, testsupport::ReadTextFile(dir / "ref_deleted.bin"), nullptr},
        {"with the list's size put back", &restored, testsupport::ReadTextFile(dir / "ref.bin"), nullptr},
        {"freed with its attributes", &freed, testsupport::ReadTextFile(dir / "ref.bin"), "frag.bin"},
    };
    ASSERT_EQ(cases[0].reference.size(), fact("kept"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memstore::MemoryStorage storage(*c.bytes, 512);
        auto reader = ntfstest::Mount(storage, true);
        ASSERT_TRUE(reader);
        int found = 0;
        for (const auto& [path, e] : ListAll(*reader)) {
            // An extension record is no entry of its own.
            if (path.find("frag.bin") != std::string::npos) {
                EXPECT_EQ(e.id, record) << path;
            }
            if (e.id != record) continue;
            ++found;
            if (c.path != nullptr) {
                EXPECT_EQ(path, c.path);
            }
            EXPECT_TRUE(e.attributes & kAttrDeleted);
            const std::string read = ReadRecord(e.record);
            EXPECT_EQ(read.size(), c.reference.size());
            EXPECT_TRUE(read == c.reference) << "what was read differs from the tool's";
        }
        EXPECT_EQ(found, 1);
    }
}

// A file whose 41 names and 30 streams fill extension records: the scan
// lists it under every name, each the file itself with its data, and none
// of its extension records as a file or piece of its own.
TEST(NtfsDeletedFiles, NamesInExtensionRecordsAreTheFilesNames) {
    const fs::path image = AttributeListVolume();
    ASSERT_FALSE(image.empty());
    FileStorage storage(image);
    auto live = ntfstest::Mount(storage, false);
    auto scanned = ntfstest::Mount(storage, true);
    ASSERT_TRUE(live && scanned);
    const TFileRecord linked = RecordOf(*live, "linked");
    const std::string data = ReadRecord(linked);
    ASSERT_EQ(data.size(), 300000u);
    int names = 0;
    for (const auto& [path, e] : ListAll(*scanned)) {
        EXPECT_NE(path.rfind("Unknown files", 0), 0u) << path;
        if (path != "linked" && path.rfind("nnn", 0) != 0) continue;
        ++names;
        EXPECT_EQ(e.id, linked.Id) << path;
        EXPECT_EQ(e.size, 300000u) << path;
        if (names <= 2) {
            EXPECT_TRUE(ReadRecord(e.record) == data) << path;
        }
    }
    EXPECT_EQ(names, 41);
}

TEST(NtfsDeletedFiles, ACancelledScanKeepsWhatItFound) {
    const fs::path image = SharedVolume(true);
    ASSERT_FALSE(image.empty());
    FileStorage storage(image);
    auto reader = std::make_unique<TNTFS_Garnocker>(&storage);
    ASSERT_TRUE(reader->Mount());
    int calls = 0;
    reader->SetProgressCallback([&](int32_t value, const std::string&) {
        ++calls;
        return value < 0;  // stop at the first report
    });
    LogCapture log;
    ASSERT_TRUE(reader->Scan());
    EXPECT_TRUE(log.Contains("Scan of the Disk was aborted by user"));
    // The first 512 records were placed; the 5,000 files lie beyond them.
    const auto all = ListAll(*reader);
    EXPECT_EQ(all.count("hello.txt"), 1u);
    size_t many = 0;
    for (const auto& [path, e] : all) many += path.rfind("many/", 0) == 0;
    EXPECT_GT(many, 0u);
    EXPECT_LT(many, 5000u);
}

}  // namespace
