// The message log and the product record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "marlow/app/product.h"
#include "marlow/app/tlog.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged, so line endings can be compared exactly. A file that can't be opened
// gives an empty string, so a failed save shows up as a text mismatch.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TLog, LevelsAndShownEntries) {
    TLog log;
    log.SetMinLevel(1);
    // With the minimum at 1, Add answers -1 for both level 0 entries and the index among the shown
    // entries for the others: t1 gets 0, t3 gets 1.
    const uint8_t levels[] = {0, 1, 0, 2};
    const int indexes[] = {-1, 0, -1, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(log.Add(levels[i], "t" + std::to_string(i)), indexes[i]);
    EXPECT_EQ(log.ShownCount(), 2);
    TLogEntry e;
    ASSERT_TRUE(log.GetItem(1, e));
    EXPECT_EQ(e.Level, 2);
    EXPECT_EQ(e.Text, "t3");
    EXPECT_FALSE(log.GetItem(2, e));  // one past the end: cleared
    // The record still held "t3" and level 2 from the earlier read, so these checks prove that the
    // failed call overwrote it.
    EXPECT_EQ(e.Text, "");
    EXPECT_EQ(e.Level, 0);
    EXPECT_FALSE(log.GetItem(-1, e));
    // The text takes in hidden entries too, with CRLF between entries and none after the last.
    EXPECT_EQ(log.GetText(), "t0\r\nt1\r\nt2\r\nt3");
    // Entries hidden when added are kept, so lowering the minimum shows them and shifts the
    // indexes: t3 moves from 1 to 3.
    log.SetMinLevel(0);
    EXPECT_EQ(log.ShownCount(), 4);
    ASSERT_TRUE(log.GetItem(2, e));
    EXPECT_EQ(e.Text, "t2");
    log.Clear();
    EXPECT_EQ(log.ShownCount(), 0);
    EXPECT_EQ(log.GetText(), "");
}

TEST(TLog, ReadsInAnyOrderMatchAPlainWalk) {
    TLog log;
    std::mt19937 random(7);
    std::vector<std::string> expected[4];
    for (int i = 0; i < 300; ++i) {
        const auto level = static_cast<uint8_t>(random() % 4);
        log.Add(level, "e" + std::to_string(i));
        // An entry belongs to the list of every minimum up to its own level: level 2 goes into
        // lists 0, 1 and 2.
        for (int min = 0; min <= level; ++min) expected[min].push_back("e" + std::to_string(i));
    }
    // The order both raises and lowers the minimum on a log that has already been read, so a
    // position kept from the previous filter would give wrong texts.
    for (uint8_t min : {3, 0, 2, 1}) {
        log.SetMinLevel(min);
        ASSERT_EQ(log.ShownCount(), static_cast<int>(expected[min].size()));
        TLogEntry e;
        for (int i = 0; i < log.ShownCount(); ++i) {  // sequential, as the log window paints
            ASSERT_TRUE(log.GetItem(i, e));
            ASSERT_EQ(e.Text, expected[min][i]);
        }
        for (int n = 0; n < 200; ++n) {  // random, from wherever the cursor stands
            const int i = static_cast<int>(random() % log.ShownCount());
            ASSERT_TRUE(log.GetItem(i, e));
            ASSERT_EQ(e.Text, expected[min][i]) << "min " << int(min) << " index " << i;
        }
    }
}

TEST(TLog, SaveToFile) {
    testsupport::ScratchDir dir;
    TLog log;
    log.SetMinLevel(2);
    log.Add(0, "hidden");
    log.Add(3, "error");
    const fs::path target = dir / "missing" / "deeper" / "log.txt";
    ASSERT_TRUE(log.SaveToFile(target, false));
    // The file also holds the entry below the minimum level, and each line ends in a bare LF,
    // unlike GetText.
    EXPECT_EQ(ReadAll(target), "hidden\nerror\n");
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(log.SaveToFile(target, true));
    const std::string timed = ReadAll(target);
    // The earlier save began with "h", so a leading "<" shows that the file was replaced and not
    // appended to.
    ASSERT_EQ(timed.front(), '<');
    EXPECT_NE(timed.find("> hidden\n<"), std::string::npos) << timed;

    // A link at the target is not followed: the file it names stays as it was.
    testsupport::WriteTextFile(dir / "victim", "keep");
    fs::create_symlink(dir / "victim", dir / "link.txt");
    EXPECT_FALSE(log.SaveToFile(dir / "link.txt", false));
    EXPECT_EQ(ReadAll(dir / "victim"), "keep");

    // Nor is a folder link that another user may have put on the way: the
    // walk refuses it, and the folder it leads to gets nothing. (Only root
    // can give the link to another user.)
    const fs::path planted = testsupport::PlantForeignFolderLink(dir.path(), dir / "private");
    // Without the planted link the test ends here as passed, and the two checks below don't run.
    if (planted.empty()) return;
    EXPECT_FALSE(log.SaveToFile(planted / "log.txt", false));
    EXPECT_TRUE(fs::is_empty(dir / "private"));
}

TEST(Product, RecordAndVersionText) {
    EXPECT_FALSE(SelectProduct("ZZ"));
    ASSERT_TRUE(SelectProduct(kMarlowProductCode));
    EXPECT_EQ(Product().DisplayName, "Halvard Marlow");
    EXPECT_EQ(GetProductRegistryKey(), "SOFTWARE\\Halvard\\Marlow\\");
    ASSERT_TRUE(SelectProduct(kMarlowProductCode, "Other Name"));
    EXPECT_EQ(Product().DisplayName, "Other Name");
    SelectProduct(kMarlowProductCode);
    const std::pair<const char*, const char*> versions[] = {
        {"2.0.0.0", "2.0"}, {"2.1.3.4", "2.1.3.4"}, {"3.0.0.7", "3.0"}, {"", ""}};
    for (const auto& [in, out] : versions) EXPECT_EQ(VersionText(in), out) << in;
    ReadProductVersion();
    EXPECT_EQ(Product().Version, "1.0");
}

}  // namespace
