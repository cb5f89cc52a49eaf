// The undo journal of in-place updates: what it saves, that a rollback gives
// back exactly the old bytes, and that a write whose old bytes cannot be
// saved never reaches the image.
#include "volumefs/update_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "imagemodel/engine_error.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    return bytes;
}

void WriteAt(CorvinFile& file, uint64_t offset, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(file.Seek(SeekLow(int64_t(offset)), SeekHigh(int64_t(offset)), 0), 0);
    ASSERT_EQ(file.Write(bytes.data(), uint32_t(bytes.size())), bytes.size());
}

TEST(UpdateJournalTest, RollbackRestoresOverlappingWrites) {
    testsupport::ScratchDir scratch;
    const fs::path image = scratch / "image.bin";
    const auto original = Pattern(10 * 2048 + 100, 3);
    testsupport::WriteFileBytes(image, original);

    CorvinFile file;
    ASSERT_TRUE(file.Open(image.c_str(), "rb+"));
    JournaledImageFile journal(&file);
    ASSERT_EQ(journal.Begin((scratch / "undo").string()), kErrSuccess);
    EXPECT_EQ(journal.OriginalLength(), original.size());

    WriteAt(journal, 2048, Pattern(4096, 90));          // [2048, 6144)
    WriteAt(journal, 1000, Pattern(2048, 91));          // overlaps the start
    WriteAt(journal, 5000, Pattern(3000, 92));          // overlaps the end
    WriteAt(journal, 3000, Pattern(100, 93));           // wholly inside: nothing new to save
    WriteAt(journal, original.size() - 50, Pattern(5000, 94));  // runs past the old end
    EXPECT_EQ(journal.SavedBytes(), (8000 - 1000) + 50u);
    ASSERT_NE(testsupport::ReadFileBytes(image), original);

    ASSERT_EQ(journal.Rollback(), kErrSuccess);
    file.Close();
    fs::resize_file(image, journal.OriginalLength());
    EXPECT_EQ(testsupport::ReadFileBytes(image), original);
    journal.Discard();
    EXPECT_FALSE(fs::exists(scratch / "undo"));
}

TEST(UpdateJournalTest, WriteIsRefusedWhenOldBytesCannotBeSaved) {
    testsupport::ScratchDir scratch;
    const fs::path image = scratch / "image.bin";
    const auto original = Pattern(4096, 5);
    testsupport::WriteFileBytes(image, original);
    CorvinFile file;
    ASSERT_TRUE(file.Open(image.c_str(), "rb+"));

    JournaledImageFile noFolder(&file);
    EXPECT_EQ(noFolder.Begin((scratch / "missing" / "undo").string()), kErrCreateTempFile);
    const auto bytes = Pattern(100, 1);
    EXPECT_EQ(noFolder.Write(bytes.data(), 100), 0u);

    // A journal on a full device: every save fails.
    JournaledImageFile full(&file);
    ASSERT_EQ(full.Begin("/dev/full"), kErrSuccess);
    ASSERT_EQ(full.Seek(0, 0, 0), 0);
    EXPECT_EQ(full.Write(bytes.data(), 100), 0u);
    // Past the old end nothing needs saving, so that write goes through.
    ASSERT_EQ(full.Seek(4096, 0, 0), 0);
    EXPECT_EQ(full.Write(bytes.data(), 100), 100u);
    file.Close();
    auto now = testsupport::ReadFileBytes(image);
    now.resize(original.size());
    EXPECT_EQ(now, original);
}

}  // namespace
