// Large images: a folder of 5,000 files, a file of more than 100 MB, reads at
// any offset, extraction progress and cancel.
#include <gtest/gtest.h>

#include <cstring>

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
    EXPECT_EQ(isotest::LoadedListing(control.root),
              isotest::WithoutFolderSizes(isofixtures::IsoinfoListing(image, "-R")));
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
