// A file over 4 GiB in a hybrid image made by genisoimage -allow-limited-size:
// its ISO 9660 record holds the size modulo 2^32, its UDF entry the whole
// size. qcli reads it whole, an edit keeps it whole in every tree (judged by
// 7z, isoinfo and the bytes at its ends), and an image whose records would
// have to be rewritten without room for the size is not saved at all. The
// files are sparse: the fixture costs little disk, the extraction 4.4 GB.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <fstream>
#include <regex>

#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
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
// made into image `name` by genisoimage with `options`, written sparse.
void MakeImage(const fs::path& dir, const std::string& options, const std::string& name) {
    const auto made = InFolder(dir, "mkdir -p t && echo gone >t/del.txt && truncate -s " + std::to_string(kBigSize) +
                                        " t/big.bin && printf HEADMARK | dd of=t/big.bin conv=notrunc status=none && "
                                        "printf ENDMARK! | dd of=t/big.bin bs=1 seek=" + std::to_string(kBigSize - 8) +
                                        " conv=notrunc status=none && genisoimage -quiet -allow-limited-size " +
                                        options + " t | cp --sparse=always /dev/stdin " + name + " && echo made");
    ASSERT_NE(made.find("made"), std::string::npos) << made;
}

TEST(QcliLargeFile, AFileOverFourGibibytesSurvivesAnEditWhole) {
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

    testsupport::WriteTextFile(dir / "new.txt", "new\n");
    const auto edited = RunQcli(dir.path(), "g.iso -d del.txt -a new.txt");
    ASSERT_EQ(edited.status, 0) << edited.output;
    // The UDF tree.
    const std::string udf = InFolder(dir.path(), "7z l -slt -tudf g.iso");
    const size_t entry = udf.find("Path = big.bin\n");
    ASSERT_NE(entry, std::string::npos) << udf;
    const size_t size = udf.find("\nSize = ", entry) + 8;
    EXPECT_EQ(std::stoull(udf.substr(size, udf.find('\n', size) - size)), kBigSize) << udf;
    EXPECT_NE(udf.find("Path = new.txt"), std::string::npos) << udf;
    EXPECT_EQ(udf.find("Path = del.txt"), std::string::npos) << udf;
    // The ISO 9660 and Joliet trees: extents in a row that add up to the file.
    for (const char* tree : {"-R", "-J"}) {
        SCOPED_TRACE(tree);
        const std::string listing = InFolder(dir.path(), std::string("isoinfo -l ") + tree + " -i g.iso");
        // isoinfo shows a record that more extents follow with a broken flags field.
        const std::regex record(R"((\d+) \w{3} +\d+ \d{4} \[ *(\d+) [0-9A-F]+\]? +big\.bin)");
        uint64_t total = 0, first = 0, next = 0;
        for (auto it = std::sregex_iterator(listing.begin(), listing.end(), record); it != std::sregex_iterator(); ++it) {
            const uint64_t bytes = std::stoull((*it)[1]), sector = std::stoull((*it)[2]);
            if (total == 0) first = sector;
            else EXPECT_EQ(sector, next);
            next = sector + (bytes + kSectorSize - 1) / kSectorSize;
            total += bytes;
        }
        EXPECT_EQ(total, kBigSize) << listing;
        EXPECT_EQ(BytesAt(dir / "g.iso", first * kSectorSize, 8), "HEADMARK");
        EXPECT_EQ(BytesAt(dir / "g.iso", first * kSectorSize + kBigSize - 8, 8), "ENDMARK!");
    }
}

// Read through its UDF tree alone, the file has no ISO 9660 record that a
// save could keep: the edit is refused and the image left as it was.
TEST(QcliLargeFile, ASaveThatCannotRecordTheSizeIsRefusedUntouched) {
    REQUIRE_TOOL("genisoimage");
    ScratchDir dir;
    MakeImage(dir.path(), "-udf", "u.iso");
    const auto before = fs::last_write_time(dir / "u.iso");
    const std::string head = BytesAt(dir / "u.iso", 0, 1 << 20);
    testsupport::WriteTextFile(dir / "new.txt", "new\n");
    const auto r = RunQcli(dir.path(), "u.iso -d del.txt -a new.txt");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(fs::last_write_time(dir / "u.iso"), before);
    EXPECT_EQ(BytesAt(dir / "u.iso", 0, 1 << 20), head);
}

}  // namespace
