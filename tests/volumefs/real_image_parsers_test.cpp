// The byte-span parsers against images made by real mastering tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/fixtures.h"
#include "volumefs/iso_record.h"
#include "volumefs/path_table.h"
#include "volumefs/rock_ridge.h"
#include "volumefs/volume_descriptor.h"

using namespace volumefs;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Reads a finished image through a file descriptor that it closes when it goes out of scope. If
// the open failed, fd_ stays negative and the first Read reports the error, so the constructor
// needs no check.
class ImageBytes {
public:
    explicit ImageBytes(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {}
    ~ImageBytes() { if (fd_ >= 0) ::close(fd_); }
    int Read(uint64_t offset, std::span<uint8_t> out) const {
        // pread leaves the file position alone, so callers may read in any order. A short read,
        // such as one running past the end of the image, counts as a failure and not as fewer
        // bytes.
        return ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(out.size()) ? 0 : 5;
    }
    SectorReadFn Sectors() const {
        // The sector number is widened before the multiplication: sector 2097152 times 2048 is
        // 2^32, which would wrap to 0 in 32 bits. The returned function captures this, so the
        // ImageBytes must outlive it.
        return [this](uint32_t s, std::span<uint8_t> out) { return Read(uint64_t{s} * 2048, out); };
    }
    std::vector<uint8_t> Extent(uint32_t sector, uint32_t bytes) const {
        // Rounds up to whole sectors: 2049 bytes give a 4096-byte buffer, 0 bytes an empty one.
        // Callers that need the exact length pass it on separately.
        std::vector<uint8_t> b((bytes + 2047) / 2048 * 2048);
        // EXPECT, because ASSERT needs a function returning void. After a failed read the test
        // goes on with the buffer but is already marked failed.
        EXPECT_EQ(Read(uint64_t{sector} * 2048, b), 0);
        return b;
    }

private:
    int fd_;
};

std::string MakeSource(const testsupport::ScratchDir& dir) {
    const auto src = dir / "src";
    std::filesystem::create_directories(src / "sub" / "deeper");
    testsupport::WriteTextFile(src / (std::string(130, 'n') + ".txt"), "long\n");
    testsupport::WriteTextFile(src / "sub" / "deeper" / "f.txt", "x\n");
    testsupport::WriteTextFile(src / "plain", "p\n");
    return src.string();
}

}  // namespace

TEST(RealImageParsers, DescriptorsPathTablesAndRockRidgeNames) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("genisoimage");
    testsupport::ScratchDir dir;
    const std::string src = MakeSource(dir);
    const std::string longName = std::string(130, 'n') + ".txt";
    const std::vector<std::pair<std::string, std::string>> makers = {
        {"xorriso", "xorriso -as mkisofs -R -J -quiet -o "},
        {"genisoimage", "genisoimage -quiet -R -J -joliet-long -o "},
    };
    for (const auto& [name, command] : makers) {
        SCOPED_TRACE(name);
        const std::string iso = (dir / (name + ".iso")).string();
        ASSERT_EQ(RunCommand(command + ShellQuote(iso) + " " + ShellQuote(src) + " 2>/dev/null").status, 0);
        ImageBytes image(iso);
        const uint64_t sectors = std::filesystem::file_size(iso) / 2048;

        DescriptorSet set;
        ASSERT_EQ(ScanDescriptorSet(sectors, [&](uint32_t s, std::span<uint8_t> out) { return image.Read(uint64_t{s} * 2048, out); }, set), 0);
        // ISO 9660 reserves sectors 0-15, so the first descriptor is at 16, and 0 can stand for
        // "no supplementary descriptor" in the next check.
        EXPECT_EQ(set.pvdSector, 16u);
        EXPECT_NE(set.svdSector, 0u);
        EXPECT_GT(set.terminatorSector, set.svdSector);

        std::vector<uint8_t> pvdBytes = image.Extent(set.pvdSector, 2048), svdBytes = image.Extent(set.svdSector, 2048);
        VolumeDescriptor pvd, svd;
        ASSERT_TRUE(ParseVolumeDescriptor(pvdBytes, pvd));
        ASSERT_TRUE(ParseVolumeDescriptor(svdBytes, svd));
        EXPECT_EQ(pvd.volumeSpaceSize, sectors);
        EXPECT_EQ(svd.jolietLevel, 3);

        // Both path tables list the same four directories in the same order.
        std::vector<PathTableRecord> little, big;
        // The extent comes back padded to a sector, so the true table size is passed too;
        // otherwise the bytes after the last record would be parsed as well.
        ASSERT_EQ(ParsePathTable(image.Extent(pvd.lPathTable, pvd.pathTableSize), pvd.pathTableSize,
                                 PathTableOrder::Little, little), kPathTableOk);
        ASSERT_EQ(ParsePathTable(image.Extent(pvd.mPathTable, pvd.pathTableSize), pvd.pathTableSize,
                                 PathTableOrder::Big, big), kPathTableOk);
        ASSERT_EQ(little.size(), 3u);
        ASSERT_EQ(big.size(), 3u);
        for (size_t i = 0; i < little.size(); ++i) {
            EXPECT_EQ(little[i].extent, big[i].extent);
            EXPECT_EQ(little[i].parent, big[i].parent);
        }
        EXPECT_EQ(little[1].identifier, "SUB");
        // Parent numbers count from 1, so 2 means little[1], SUB, which makes this record
        // "deeper".
        EXPECT_EQ(little[2].parent, 2);

        // Walk the root of the ISO 9660 tree: Rock Ridge found, names read.
        IsoRecord root;
        ASSERT_TRUE(ParseIsoRecord(pvd.rootRecord, root));
        const auto rootBytes = image.Extent(root.extent, root.dataLength);
        IsoRecordWalker walker(rootBytes, 2048);
        IsoRecord rec;
        std::vector<std::string> names;
        bool first = true;
        while (walker.Next(rec) == IsoRecordWalker::Step::Record) {
            // The first record is the root's own entry, whose system use area carries the SP entry
            // that detection looks for.
            if (first) {
                EXPECT_TRUE(SystemUseHasRockRidge(rec.systemUse, 2048, image.Sectors()));
            }
            first = false;
            if (rec.IsSelf() || rec.IsParent()) continue;
            const auto rr = ReadRockRidgeEntries(rec.systemUse, 2048, image.Sectors());
            EXPECT_EQ(rr.walkResult, kSuspOk);
            EXPECT_TRUE(rr.nameFound);
            EXPECT_TRUE(rr.pxFound);
            names.push_back(rr.name);
        }
        // Records are ordered by ISO identifier, not by Rock Ridge name, hence the sort. The loop
        // also stops at a step that yields no record, so a damaged directory would show here as
        // missing names.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{longName, "plain", "sub"}));

        // The Joliet tree's names.
        IsoRecord jroot;
        ASSERT_TRUE(ParseIsoRecord(svd.rootRecord, jroot));
        const auto jBytes = image.Extent(jroot.extent, jroot.dataLength);
        IsoRecordWalker jwalker(jBytes, 2048);
        std::vector<std::string> jnames;
        while (jwalker.Next(rec) == IsoRecordWalker::Step::Record)
            if (!rec.IsSelf() && !rec.IsParent()) jnames.push_back(JolietIdentifierToName(rec.identifier));
        std::sort(jnames.begin(), jnames.end());
        // Stops here on a wrong count because the lines below index into jnames. The long name
        // starts with "n" and sorts before "plain" and "sub", so it is element 0.
        ASSERT_EQ(jnames.size(), 3u);
        EXPECT_EQ(jnames[1], "plain");
        EXPECT_EQ(jnames[0].substr(0, 60), longName.substr(0, 60));  // Joliet cuts long names
    }
}

TEST(RealImageParsers, PlainIsoWithoutRockRidge) {
    REQUIRE_TOOL("genisoimage");
    testsupport::ScratchDir dir;
    const std::string src = MakeSource(dir);
    const std::string iso = (dir / "plain.iso").string();
    ASSERT_EQ(RunCommand("genisoimage -quiet -o " + ShellQuote(iso) + " " + ShellQuote(src) + " 2>/dev/null").status, 0);
    ImageBytes image(iso);
    VolumeDescriptor pvd;
    ASSERT_TRUE(ParseVolumeDescriptor(image.Extent(16, 2048), pvd));
    IsoRecord root;
    ASSERT_TRUE(ParseIsoRecord(pvd.rootRecord, root));
    const auto rootBytes = image.Extent(root.extent, root.dataLength);
    IsoRecordWalker walker(rootBytes, 2048);
    IsoRecord rec;
    ASSERT_EQ(walker.Next(rec), IsoRecordWalker::Step::Record);
    EXPECT_FALSE(SystemUseHasRockRidge(rec.systemUse, 2048, image.Sectors()));
    std::vector<std::string> names;
    while (walker.Next(rec) == IsoRecordWalker::Step::Record)
        if (!rec.IsParent()) names.push_back(IsoIdentifierToName(rec.identifier));
    std::sort(names.begin(), names.end());
    // Without -R and -J the 130 n's shrink to eight, and IsoIdentifierToName must return PLAIN
    // with neither a version number nor a trailing dot.
    EXPECT_EQ(names, (std::vector<std::string>{"NNNNNNNN.TXT", "PLAIN", "SUB"}));
}
