// Log lines, error texts, the settings file and the reader switches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <vector>

#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/settings.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

// The log callback, category switch, error texts and environment variable belong to the whole
// process, so they are set or put back around each test. The scratch folder is new for each test,
// which therefore starts without a settings file.
class LogSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("MARLOW_CONFIG_DIR", dir_.path().c_str(), 1);
        // The lambda holds this, so TearDown must remove it before the fixture goes away.
        SetLogCallback([this](const std::string& line, uint8_t level) { lines_.push_back({line, level}); });
    }
    void TearDown() override {
        SetLogCallback({});
        SetLogShowCategories(false);
        StopLog();
        ResetErrorCodeTexts();
        ::unsetenv("MARLOW_CONFIG_DIR");
    }
    testsupport::ScratchDir dir_;
    std::vector<std::pair<std::string, uint8_t>> lines_;
};

TEST_F(LogSettings, LineShapes) {
    // The expected lines fit one shape: category and a space, error text, two spaces, message,
    // with outer blanks trimmed. With code 0 the error text is empty, which is why "Sender: 11" is
    // followed by three spaces. The general category shows no name.
    struct Case {
        bool categories;
        uint8_t category;
        int code;
        const char* message;
        const char* line;
    } cases[] = {
        {false, kLogIo, 0, "  plain  ", "plain"},
        {true, 11, 0, "raid", "Sender: 11   raid"},
        {true, kLogPTable, kErrTooManyPartitions, "x", "PTable Too many partitions  x"},
        {true, kLogGeneral, 0, "general", "general"},
        {false, kLogNtfs, 2, "", "Read Error"},
    };
    for (const Case& c : cases) {
        lines_.clear();
        SetLogShowCategories(c.categories);
        LogEvent(c.category, c.code, 0, 3, c.message);
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_EQ(lines_[0].first, c.line) << c.message;
        // 3 is the level passed to LogEvent; it must reach the callback unchanged.
        EXPECT_EQ(lines_[0].second, 3);
    }
    lines_.clear();
    LogTextInt(42, "Init Done");
    LogFormat("%s=%d", "a", 5);
    ASSERT_EQ(lines_.size(), 2u);
    // The number is appended after the text although it is passed first.
    EXPECT_EQ(lines_[0].first, "Init Done42");
    EXPECT_EQ(lines_[1].first, "a=5");
}

TEST_F(LogSettings, ErrorCodeTexts) {
    EXPECT_EQ(ErrorCodeText(0), "No Errors");
    EXPECT_EQ(ErrorCodeText(9), ErrorCodeText(10));
    EXPECT_EQ(ErrorCodeText(38), "Too many partitions");
    // 44 gives an empty text, whereas 45 and -3 have no text to give and come back as digits.
    EXPECT_EQ(ErrorCodeText(44), "");
    EXPECT_EQ(ErrorCodeText(45), "45");
    EXPECT_EQ(ErrorCodeText(-3), "-3");
    // A language file replaces the entries it holds and keeps the others.
    testsupport::WriteTextFile(dir_ / "lang.ini", "[errcode]\n2=Lesefehler\n38=Zu viele\n");
    LoadErrorTextsFromLanguage(dir_ / "lang.ini");
    EXPECT_EQ(ErrorCodeText(2), "Lesefehler");
    EXPECT_EQ(ErrorCodeText(38), "Zu viele");
    // 4 is not in the language file, so the built-in text must survive the load.
    EXPECT_EQ(ErrorCodeText(4), "Can't open disk");
}

TEST_F(LogSettings, SettingsValues) {
    EXPECT_EQ(SettingsFileName(), (dir_.path() / "tlv.ini").string());
    EXPECT_TRUE(SettingsWriteString("main", "text", "hello world"));
    EXPECT_TRUE(SettingsWriteString("main", "abc", "abc"));
    EXPECT_TRUE(SettingsWriteInt("main", "neg", -7));
    EXPECT_TRUE(SettingsWriteBool("debug", "flag", true));
    // Section and key were written in other letter case: lookups ignore it.
    EXPECT_EQ(SettingsReadString("MAIN", "Text", "d"), "hello world");
    EXPECT_EQ(SettingsReadString("main", "absent", "d"), "d");
    // Text that is not a number yields the default instead of 0.
    EXPECT_EQ(SettingsReadInt("main", "abc", 9), 9);
    EXPECT_EQ(SettingsReadInt("main", "neg", 9), -7);
    EXPECT_EQ(SettingsReadString("debug", "flag", ""), "1");
    EXPECT_TRUE(SettingsReadBool("debug", "flag", false));
    // Overwriting keeps one key.
    EXPECT_TRUE(SettingsWriteString("main", "text", "again"));
    EXPECT_EQ(SettingsReadString("main", "text", ""), "again");
    // A value longer than the buffer comes back cut.
    EXPECT_TRUE(SettingsWriteString("main", "long", std::string(2000, 'x')));
    EXPECT_EQ(SettingsReadString("main", "long", "").size(), kSettingsMaxValue);
    // A line break would plant a key of its own: refused.
    EXPECT_FALSE(SettingsWriteString("main", "inject", "x\n[debug]\nSaveLog=1"));
    EXPECT_FALSE(SettingsReadBool("debug", "SaveLog", false));

    // Replaces the file without going through the settings functions; the checks below pass only
    // if it is read again.
    testsupport::WriteTextFile(dir_ / "tlv.ini", "[empty]\n; comment\n[full]\nk=v\n");
    // A section holding nothing but a comment counts as absent.
    EXPECT_FALSE(SettingsSectionExists("empty"));
    EXPECT_TRUE(SettingsSectionExists("full"));
    EXPECT_TRUE(SettingsEraseSection("full"));
    EXPECT_FALSE(SettingsHasSection("full"));
    EXPECT_EQ(SettingsReadString("full", "k", "gone"), "gone");
}

// Without a home the settings live in a shared folder under /tmp, where
// another user may plant a link ahead of a save at a name the save would
// write first: it is never written through, and the save leaves nothing of
// its own beside the file.
TEST_F(LogSettings, SettingsSaveWritesThroughNoPlantedLink) {
    testsupport::WriteTextFile(dir_ / "victim", "keep");
    const std::string planted = "tlv.ini.tmp" + std::to_string(::getpid());
    // The link sits at a name built from the file name and process id; a save that opened it for
    // writing would change victim.
    fs::create_symlink(dir_ / "victim", dir_ / planted);
    EXPECT_TRUE(SettingsWriteString("main", "text", "hello"));
    EXPECT_TRUE(SettingsWriteString("main", "more", "again"));
    EXPECT_EQ(testsupport::ReadTextFile(dir_ / "victim"), "keep");
    EXPECT_EQ(testsupport::ReadTextFile(dir_ / "tlv.ini"), "[main]\ntext=hello\nmore=again\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    // The planted link is still there and no temporary file remains. tlv.ini sorts before the
    // longer name that starts with it.
    EXPECT_EQ(names, (std::vector<std::string>{"tlv.ini", planted, "victim"}));
}

TEST_F(LogSettings, LogFileOnlyWhenAskedAndNotThroughALink) {
    StartLog();
    LogText("no file");
    EXPECT_FALSE(fs::exists(dir_ / "marlow_flush.log"));
    EXPECT_EQ(lines_.size(), 1u);  // the sink still gets the line

    SettingsWriteBool("debug", "SaveLog", true);
    // The setting is picked up on start, so logging is started again after the change.
    StartLog();
    LogText("first");
    LogEvent(kLogIo, 4, 0, 3, "second");
    // Logging stops before the file is read, so that both lines have been written out.
    StopLog();
    std::ifstream in(dir_ / "marlow_flush.log");
    std::string a, b;
    std::getline(in, a);
    std::getline(in, b);
    EXPECT_EQ(a, "first");
    EXPECT_EQ(b, "Can't open disk  second");
    struct stat st{};
    ASSERT_EQ(::stat((dir_ / "marlow_flush.log").c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link at the log's place is not followed: its target stays untouched.
    testsupport::WriteTextFile(dir_ / "victim", "keep");
    fs::create_symlink(dir_ / "victim", dir_ / "linked.log");
    SettingsWriteString("debug", "FileNameLog", (dir_ / "linked.log").string());
    StartLog();
    LogText("must not land");
    StopLog();
    std::ifstream victim(dir_ / "victim");
    std::string kept;
    std::getline(victim, kept);
    EXPECT_EQ(kept, "keep");

    // Nor is a folder link another user put on its way (only root can give a
    // link to another user).
    const fs::path planted = testsupport::PlantForeignFolderLink(dir_.path(), dir_ / "private");
    // An empty path means no link could be planted, so without root the test ends here with the
    // checks above.
    if (planted.empty()) return;
    SettingsWriteString("debug", "FileNameLog", (planted / "flush.log").string());
    StartLog();
    LogText("must not land");
    StopLog();
    EXPECT_TRUE(fs::is_empty(dir_ / "private"));
}

// The sink is a plain vector: lines from several threads reach it one at a time.
TEST_F(LogSettings, LinesFromThreadsStayWhole) {
    SettingsWriteBool("debug", "SaveLog", true);
    StartLog();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // Each thread ends its lines with 100 copies of its own letter, a to h, so a mixed or
            // cut line shows at the end.
            for (int i = 0; i < 300; ++i) LogFormat("thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
        });
    for (auto& th : threads) th.join();
    // All writers must be joined first, or lines could arrive after the log has stopped.
    StopLog();
    EXPECT_EQ(lines_.size(), 8u * 300u);
    std::ifstream in(dir_ / "marlow_flush.log");
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // Guards the substr below, whose start would wrap around on a line under 100 characters.
        ASSERT_GT(line.size(), 100u);
        const char fill = line.back();
        EXPECT_EQ(line.substr(line.size() - 100), std::string(100, fill)) << line;
    }
    EXPECT_EQ(count, 8 * 300);
}

TEST_F(LogSettings, MessagesAndSwitches) {
    EXPECT_EQ(GetMessageText(0), "Unknown file system: %d");
    EXPECT_EQ(GetMessageText(102), "Image creation was aborted by user");
    // A number without a text comes back as its digits, as with the error codes.
    EXPECT_EQ(GetMessageText(170), "170");
    SetMessageText(97, "schlecht");
    EXPECT_EQ(GetMessageText(97), "schlecht");
    ResetMessageTexts();
    EXPECT_EQ(GetMessageText(97), "poor");

    LoadReaderSwitches();
    EXPECT_TRUE(FloppySupport());
    EXPECT_TRUE(FatAdvSearch());
    SettingsWriteInt("main", "floppysupport", 0);
    SettingsWriteInt("main", "FatAdvSearch", 0);
    // The stored zeros take effect when the switches are loaded again.
    LoadReaderSwitches();
    EXPECT_FALSE(FloppySupport());
    EXPECT_FALSE(FatAdvSearch());
    SetFatAdvSearch(true);
    SaveReaderSwitches();
    // Saving has to replace the 0 written above with the current value.
    EXPECT_EQ(SettingsReadString("main", "FatAdvSearch", ""), "1");
}

}  // namespace
