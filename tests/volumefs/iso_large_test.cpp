// Large images: a folder of 5,000 files, a file of more than 100 MB, reads at
// any offset, extraction progress and cancel.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "byteio/engine_error.h"
#include "imagemodel/iso_directory_pieces.h"
#include "imagemodel/node_file.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/iso_fixtures.h"
#include "tests/volumefs/iso_tree_support.h"

namespace fs = std::filesystem;

namespace {

QuarnellNodeFile* FileNamed(QuarnellNodeTree* dir, const char* name) {
    auto* node = dir->FindChild(name);
    return node && node->IsFile() ? static_cast<QuarnellNodeFile*>(node) : nullptr;
}

struct Progress {
    std::vector<std::pair<std::string, uint64_t>> calls;
    QuarnellControl* cancelOn = nullptr;  // cancel when the first file starts
    static void Callback(void* user, QuarnellNodeObject* node, uint64_t done) {
        auto* self = static_cast<Progress*>(user);
        self->calls.emplace_back(node->name.Text(), done);
        if (self->cancelOn && node->IsFile()) self->cancelOn->cancelRequested = true;
    }
};

}  // namespace

TEST(IsoLarge, FolderOfFiveThousandFiles) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    testsupport::ScratchDir dir;
    const fs::path source = isofixtures::ManyFilesTree();
    const fs::path image = isofixtures::Image("xorriso -as mkisofs -R -J", source);
    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    auto* many = static_cast<QuarnellNodeTree*>(control.root->FindChild("many"));
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->children.Count(), 5000);
    // The folder is read in pieces: its records span several.
    EXPECT_GT(many->size, uint64_t{IsoDirectoryPieces::kPieceSectors} * control.sectorSize);
    EXPECT_EQ(isotest::LoadedListing(control.root),
              isotest::WithoutFolderSizes(isofixtures::IsoinfoListing(image, "-R")));
    EXPECT_TRUE(control.loadDiagnostics.Empty());
    // Every file of the ISO 9660 tree was found in the Joliet one too.
    int notInJoliet = 0;
    for (QuarnellNodeObject* child : many->children) notInJoliet += child->notInJoliet ? 1 : 0;
    EXPECT_EQ(notInJoliet, 0);
    ASSERT_EQ(control.root->Extract((dir / "out").c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(isotest::DiffTrees(dir / "out", source), "");

    // Cancel during the walk: the call still succeeds and stops early; the
    // file whose copy the cancel cut is gone, so whatever stays is whole.
    Progress progress;
    progress.cancelOn = &control;
    ASSERT_EQ(many->Extract((dir / "cancelled").c_str(), 0, Progress::Callback, &progress), 0);
    const auto written = isotest::EntriesBelow(dir / "cancelled" / "many");
    EXPECT_LT(written.size(), 10u);
    for (const std::string& name : written)
        EXPECT_EQ(testsupport::ReadFileBytes(dir / "cancelled" / "many" / name),
                  testsupport::ReadFileBytes(source / "many" / name))
            << name;
    control.cancelRequested = false;
}

TEST(IsoLarge, FileOverOneHundredMegabytes) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path source = isofixtures::BigFileTree();
    const fs::path image = isofixtures::Image("xorriso -as mkisofs -R -J", source);
    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    QuarnellNodeFile* big = FileNamed(control.root, "big.bin");
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(big->size, isofixtures::kBigFileSize);

    // Reads that start and end inside sectors, span many, and run past the end.
    struct Read {
        uint32_t offset;
        uint32_t count;
        std::string expected;
        int result;
    };
    const uint32_t size = static_cast<uint32_t>(isofixtures::kBigFileSize);
    const Read reads[] = {
        {0, 5, "MARK!", 0},
        {2045, 9, std::string("\0\0MARK!\0\0", 9), 0},
        {(50u << 20) - 1, 7, std::string("\0MARK!\0", 7), 0},
        {size - 5, 5, "MARK!", 0},
        {size - 4, 5, "", 5},
        {size, 0, "", 0},
    };
    for (const auto& r : reads) {
        std::string got(r.count, 'x');
        EXPECT_EQ(big->ReadData(got.data(), r.offset, r.count), r.result) << r.offset;
        if (r.result == 0) {
            EXPECT_EQ(got, r.expected) << r.offset;
        }
    }
    std::vector<uint8_t> span(3 * 2048 * 64 + 100);
    ASSERT_EQ(big->ReadData(span.data(), 1000, static_cast<uint32_t>(span.size())), 0);
    EXPECT_EQ(std::memcmp(span.data() + 1047, "MARK!", 5), 0);

    Progress progress;
    ASSERT_EQ(big->Extract((dir / "out").c_str(), 0, Progress::Callback, &progress), 0);
    ASSERT_GE(progress.calls.size(), 3u);
    EXPECT_EQ(progress.calls.front().second, 0u);
    EXPECT_EQ(progress.calls.back().second, isofixtures::kBigFileSize);
    for (size_t i = 1; i < progress.calls.size(); ++i) EXPECT_GT(progress.calls[i].second, progress.calls[i - 1].second);
    EXPECT_EQ(testsupport::RunCommand("cmp " + testsupport::ShellQuote((dir / "out" / "big.bin").string()) + " " +
                                      testsupport::ShellQuote((source / "big.bin").string())).status, 0);
}

// A folder read in pieces keeps every check of a folder read whole: damage in
// a later piece is found there. Cases: a record that would cross its sector
// (the folder is left out, reported at its last sector) and a record too
// short to use (skipped, the rest loaded).
TEST(IsoLarge, DamageInALaterPieceOfAFolder) {
    REQUIRE_TOOL("xorriso");
    const fs::path image = isofixtures::Image("xorriso -as mkisofs -R -J", isofixtures::ManyFilesTree());
    uint32_t extent = 0, sectors = 0, sectorSize = 0;
    {
        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        auto* many = control.root->FindChild("many");
        ASSERT_NE(many, nullptr);
        extent = many->startSector;
        sectors = many->sectorCount;
        sectorSize = control.sectorSize;
    }
    const uint32_t damaged = extent + IsoDirectoryPieces::kPieceSectors + 3;
    ASSERT_LT(damaged, extent + sectors);
    struct Case {
        const char* what;
        uint8_t fill;     // every byte of the damaged sector
        uint8_t length;   // then its first record's length byte
        bool folderKept;
    };
    // Records of 200 bytes, too short for their identifiers, until one
    // would cross the sector; a record of 20 bytes and padding.
    for (const Case& c : {Case{"record across its sector", 200, 200, false}, Case{"record too short", 0, 20, true}}) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir;
        const fs::path copy = dir.path() / "damaged.iso";
        fs::copy_file(image, copy);
        {
            std::string sector(sectorSize, static_cast<char>(c.fill));
            sector[0] = static_cast<char>(c.length);
            std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(uint64_t{damaged} * sectorSize));
            file.write(sector.data(), static_cast<std::streamsize>(sector.size()));
            ASSERT_TRUE(file.good());
        }
        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(copy.c_str(), 0, nullptr, nullptr), 0);
        auto* many = static_cast<QuarnellNodeTree*>(control.root->FindChild("many"));
        ASSERT_FALSE(control.loadDiagnostics.Empty());
        const LoadDiagnostic& first = control.loadDiagnostics.Kept().front();
        if (c.folderKept) {
            ASSERT_NE(many, nullptr);
            // Files before and after the damaged sector are there.
            EXPECT_NE(many->FindChild("file0000.txt"), nullptr);
            EXPECT_NE(many->FindChild("file4999.txt"), nullptr);
            EXPECT_LT(many->children.Count(), 5000);
            EXPECT_EQ(first.code, kErrInvalidFileEntry);
            EXPECT_EQ(first.sector, damaged);
        } else {
            EXPECT_EQ(many, nullptr);
            EXPECT_EQ(first.code, kErrInvalidDirectory);
            EXPECT_EQ(first.sector, extent + sectors - 1);
            EXPECT_EQ(first.reason, "folder's records are damaged, left out");
        }
    }
}
