// A file over 4 GiB in a hybrid image made by genisoimage -allow-limited-size:
// its ISO 9660 record holds the size modulo 2^32, its UDF entry the whole
// size. qcli reads it whole, and an edit keeps it whole in every tree,
// judged by 7z, isoinfo and the bytes at its ends. The files are sparse: the
// fixture costs little disk, the extraction 4.4 GB. And a file over 1 GiB,
// which every writer records in several UDF extents, is left where it lies
// by later saves.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <fstream>
#include <regex>

#include "tests/qcli/qcli_run.h"
#include "tests/volumefs/udf_fixtures.h"

namespace fs = std::filesystem;
using qclitest::Contains;
using qclitest::InFolder;
using qclitest::RunQcli;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

constexpr uint64_t kBigSize = 4400000000ull;
constexpr uint64_t kSectorSize = 2048;
// The fixture is sparse; the extraction writes the whole file.
constexpr uint64_t kRoomNeeded = kBigSize + (1ull << 30);

std::string BytesAt(const fs::path& file, uint64_t offset, size_t count) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    return in.gcount() == static_cast<std::streamsize>(count) ? bytes : std::string();
}

// t/big.bin (4.4 GB of zeros between a marker at each end) and t/del.txt,
// made into image `name` by genisoimage with `options`, written sparse. dd
// takes the pipe in large blocks: a copy in small ones cost more than twice
// the time.
void MakeImage(const fs::path& dir, const std::string& options, const std::string& name) {
    const auto made = InFolder(dir, "mkdir -p t && echo gone >t/del.txt && truncate -s " + std::to_string(kBigSize) +
                                        " t/big.bin && printf HEADMARK | dd of=t/big.bin conv=notrunc status=none && "
                                        "printf ENDMARK! | dd of=t/big.bin bs=1 seek=" + std::to_string(kBigSize - 8) +
                                        " conv=notrunc status=none && genisoimage -quiet -allow-limited-size " +
                                        options + " t | dd of=" + name +
                                        " bs=1M iflag=fullblock conv=sparse status=none && echo made");
    ASSERT_NE(made.find("made"), std::string::npos) << made;
}

// After `qcli IMAGE -d del.txt -a new.txt`: the UDF tree (7z) has the whole
// file and the edit; each ISO 9660 tree given (isoinfo options) has records
// of extents in a row that add up to the file, over the file's own bytes.
void ExpectEditedWhole(const fs::path& dir, const std::string& image, std::initializer_list<const char*> trees) {
    testsupport::WriteTextFile(dir / "new.txt", "new\n");
    const auto edited = RunQcli(dir, image + " -d del.txt -a new.txt");
    ASSERT_EQ(edited.status, 0) << edited.output;
    const std::string udf = InFolder(dir, "7z l -slt -tudf " + image);
    const size_t entry = udf.find("Path = big.bin\n");
    ASSERT_NE(entry, std::string::npos) << udf;
    const size_t size = udf.find("\nSize = ", entry) + 8;
    EXPECT_EQ(std::stoull(udf.substr(size, udf.find('\n', size) - size)), kBigSize) << udf;
    EXPECT_NE(udf.find("Path = new.txt"), std::string::npos) << udf;
    EXPECT_EQ(udf.find("Path = del.txt"), std::string::npos) << udf;
    for (const char* tree : trees) {
        SCOPED_TRACE(tree);
        const std::string listing = InFolder(dir, std::string("isoinfo -l ") + tree + " -i " + image);
        // isoinfo shows a record that more extents follow with a broken flags field.
        const std::regex record(R"((\d+) \w{3} +\d+ \d{4} \[ *(\d+) [0-9A-F]+\]? +big\.bin)", std::regex::icase);
        uint64_t total = 0, first = 0, next = 0;
        for (auto it = std::sregex_iterator(listing.begin(), listing.end(), record); it != std::sregex_iterator(); ++it) {
            const uint64_t bytes = std::stoull((*it)[1]), sector = std::stoull((*it)[2]);
            if (total == 0) first = sector;
            else EXPECT_EQ(sector, next);
            next = sector + (bytes + kSectorSize - 1) / kSectorSize;
            total += bytes;
        }
        EXPECT_EQ(total, kBigSize) << listing;
        EXPECT_EQ(BytesAt(dir / image, first * kSectorSize, 8), "HEADMARK");
        EXPECT_EQ(BytesAt(dir / image, first * kSectorSize + kBigSize - 8, 8), "ENDMARK!");
    }
}

// Opened through its Rock Ridge tree: the size comes from the UDF tree.
TEST(QcliLargeFile, AFileOverFourGibibytesIsReadAndKeptWhole) {
    for (const char* tool : {"genisoimage", "7z", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    struct statvfs room{};
    if (::statvfs(dir.path().c_str(), &room) != 0 || uint64_t(room.f_bavail) * room.f_frsize < kRoomNeeded)
        GTEST_SKIP() << "needs " << (kRoomNeeded >> 20) << " MiB free beside the scratch folder";
    MakeImage(dir.path(), "-udf -R -J", "g.iso");

    // Read whole before any edit, as 7z reads it.
    const auto extracted = RunQcli(dir.path(), "g.iso -x q");
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    EXPECT_EQ(fs::file_size(dir / "q/big.bin"), kBigSize);
    EXPECT_EQ(BytesAt(dir / "q/big.bin", 0, 8), "HEADMARK");
    EXPECT_EQ(BytesAt(dir / "q/big.bin", kBigSize - 8, 8), "ENDMARK!");
    fs::remove_all(dir / "q");

    ExpectEditedWhole(dir.path(), "g.iso", {"-R", "-J"});
}

// Opened through its UDF tree (no Rock Ridge): the file stays where it lies
// and the new ISO 9660 tree names it in several extents; it is never moved
// out of the way of the anchor that would lie inside it.
TEST(QcliLargeFile, AFileOfTheUdfTreeIsKeptWhereItLies) {
    for (const char* tool : {"genisoimage", "7z", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    MakeImage(dir.path(), "-udf", "u.iso");
    ExpectEditedWhole(dir.path(), "u.iso", {""});
}

// A file of 1.06 GiB takes two UDF extents, whether genisoimage, qcli's
// own UDF-only save or udfclient (into a writable volume with less room left
// than the file takes) wrote it. Two unrelated adds after it leave it where
// it lies (the image grows by less than 1 MiB each time), and 7z, udfinfo
// and isoinfo read every file whole.
TEST(QcliLargeFile, AFileOfSeveralUdfExtentsStaysWhereItLies) {
    for (const char* tool : {"genisoimage", "mkudffs", "udfclient", "7z", "udfinfo", "isoinfo", "cmp"}) REQUIRE_TOOL(tool);
    constexpr uint64_t kSize = 1140850688;
    enum Maker { kGenisoimage, kQcliUdfOnly, kUdfclient };
    const struct {
        const char* what;
        Maker maker;
    } cases[] = {{"genisoimage -udf", kGenisoimage}, {"qcli -au+", kQcliUdfOnly}, {"udfclient", kUdfclient}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const auto made = InFolder(dir.path(), "mkdir -p t/sub && echo note >t/note.txt && echo inner >t/sub/inner.txt && "
                                                   "truncate -s " + std::to_string(kSize) +
                                                   " t/big.bin && printf HEADMARK | dd of=t/big.bin conv=notrunc status=none && "
                                                   "printf EXTENTS! | dd of=t/big.bin bs=1 seek=1073739776 conv=notrunc status=none && "
                                                   "printf ENDMARK! | dd of=t/big.bin bs=1 seek=" + std::to_string(kSize - 8) +
                                                   " conv=notrunc status=none && echo made");
        ASSERT_TRUE(Contains(made, "made")) << made;
        if (c.maker == kQcliUdfOnly) {
            ASSERT_TRUE(Contains(InFolder(dir.path(), "mkdir s && cp -r t/note.txt t/sub s/ && genisoimage -quiet -J -o u.iso s && "
                                                      "echo made"),
                                 "made"));
            const auto r = RunQcli(dir.path(), "u.iso -au+ -a t/big.bin");
            ASSERT_EQ(r.status, 0) << r.output;
        } else if (c.maker == kUdfclient) {
            udffixtures::UdfclientVolume("--udfrev=0x0201", 2048, 1800ull << 20, dir / "t", dir / "u.iso");
        } else {
            ASSERT_TRUE(Contains(InFolder(dir.path(), "genisoimage -quiet -udf t | dd of=u.iso bs=1M iflag=fullblock "
                                                      "conv=sparse status=none && echo made"),
                                 "made"));
        }
        for (const char* added : {"one.txt", "two.txt"}) {
            testsupport::WriteTextFile(dir / added, std::string(added) + "\n");
            const uint64_t before = fs::file_size(dir / "u.iso");
            const auto r = RunQcli(dir.path(), std::string("u.iso -a ") + added);
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_LT(fs::file_size(dir / "u.iso"), before + (1u << 20)) << added;
        }
        const std::string info = InFolder(dir.path(), "udfinfo u.iso");
        EXPECT_TRUE(Contains(info, "\nnumfiles=5\n")) << info;
        for (const auto& [file, original] :
             {std::pair{"big.bin", "t/big.bin"}, std::pair{"note.txt", "t/note.txt"}, std::pair{"sub/inner.txt", "t/sub/inner.txt"},
              std::pair{"one.txt", "one.txt"}, std::pair{"two.txt", "two.txt"}}) {
            EXPECT_EQ(InFolder(dir.path(), std::string("7z x -so -tudf u.iso ") + file + " | cmp - " + original + " && echo SAME"),
                      "SAME\n")
                << file;
        }
        if (c.maker != kGenisoimage) continue;
        // The ISO 9660 tree names the same bytes.
        EXPECT_EQ(InFolder(dir.path(), "isoinfo -i u.iso -x '/BIG.BIN;1' | cmp - t/big.bin && echo SAME"), "SAME\n");
    }
}

}  // namespace
