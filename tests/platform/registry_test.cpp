/*
 * Exercises a settings store that keeps registry-style keys and typed values in one text file,
 * registry.txt. Values are set through one group of calls and read back through another, with the
 * sizes and error codes checked along the way. The fixture points QUARNELL_CONFIG_DIR at a scratch
 * folder before any key is touched, so the user's own settings stay out of it. Other tests replace
 * the file with damaged text or change the environment variables that choose its folder.
 */
#include "platform/registry.h"

#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Points the settings store at a scratch folder for one test.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("QUARNELL_CONFIG_DIR", scratch_.path().c_str(), 1); }
    void TearDown() override { unsetenv("QUARNELL_CONFIG_DIR"); }
    fs::path File() const { return scratch_.path() / "registry.txt"; }

    testsupport::ScratchDir scratch_;
};

}  // namespace

TEST_F(RegistryTest, ValuesRoundTripThroughTheFile) {
    RegKey key;
    // Opening never creates: the missing key is reported and no file appears. Only
    // CreateRegistryKey brings both into being.
    EXPECT_EQ(OpenRegistryKey("SOFTWARE\\Quarnell\\Preferences", key), kRegFileNotFound);
    EXPECT_FALSE(fs::exists(File()));
    ASSERT_EQ(CreateRegistryKey("SOFTWARE\\Quarnell\\Preferences", key), kRegSuccess);
    // A space, a line break, a percent sign, a control character and a byte that isn't UTF-8 would
    // all upset a file made of lines and words unless escaped. The literal is split because the e
    // of "end" would otherwise be read as part of the hex escape.
    const std::string odd = "sp ace\n%\x01\xFF" "end";  // escapes survive
    const uint8_t blob[] = {0, 1, 2, 0xFE, 0xFF};
    EXPECT_EQ(SetRegistryDword(key, "CacheSize", 0xDEADBEEF), kRegSuccess);
    EXPECT_EQ(SetRegistryString(key, "DefaultViewer", "my viewer"), kRegSuccess);
    EXPECT_EQ(SetRegistryValue(key, odd, kRegBinary, blob, sizeof blob), kRegSuccess);
    // An empty name is valid, and so is a null pointer as long as the length is 0.
    EXPECT_EQ(SetRegistryValue(key, "", kRegBinary, nullptr, 0), kRegSuccess);
    EXPECT_EQ(CloseRegistryKey(key), kRegSuccess);

    // Parents exist once a child does; names and paths ignore case.
    ASSERT_EQ(OpenRegistryKey("\\software\\QUARNELL\\", key), kRegSuccess);
    ASSERT_EQ(OpenRegistryKey("software\\quarnell\\preferences", key), kRegSuccess);
    uint32_t number = 0;
    EXPECT_EQ(QueryRegistryDword(key, "cachesize", number), kRegSuccess);
    EXPECT_EQ(number, 0xDEADBEEFu);
    char text[16];
    EXPECT_EQ(QueryRegistryString(key, "DefaultViewer", text, sizeof text), kRegSuccess);
    EXPECT_STREQ(text, "my viewer");
    char tiny[9];  // "my viewer" needs 10 bytes
    EXPECT_EQ(QueryRegistryString(key, "DefaultViewer", tiny, sizeof tiny), kRegMoreData);

    uint32_t type = 0;
    uint8_t back[8] = {};
    uint32_t size = sizeof back;
    EXPECT_EQ(QueryRegistryValue(key, odd, &type, back, &size), kRegSuccess);
    EXPECT_EQ(type, kRegBinary);
    ASSERT_EQ(size, sizeof blob);
    EXPECT_EQ(0, memcmp(back, blob, sizeof blob));
    // The size goes both ways: it enters as the room available and comes back as the length
    // needed, here 5, even when the call fails.
    size = 2;
    EXPECT_EQ(QueryRegistryValue(key, odd, nullptr, back, &size), kRegMoreData);
    EXPECT_EQ(size, sizeof blob);
    // Without a buffer the call only reports type and length, and having no room is then not an
    // error.
    size = 0;
    EXPECT_EQ(QueryRegistryValue(key, "DefaultViewer", &type, nullptr, &size), kRegSuccess);
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(size, 10u);  // stored with its terminator
    EXPECT_EQ(QueryRegistryValue(key, "", &type, nullptr, &size), kRegSuccess);
    EXPECT_EQ(size, 0u);
    // A 5-byte value is not a number.
    EXPECT_EQ(QueryRegistryDword(key, odd, number), kRegMoreData);

    // Deleting ignores case as well. The second attempt, in the original spelling, finds nothing
    // left.
    EXPECT_EQ(DeleteRegistryValue(key, "CACHESIZE"), kRegSuccess);
    EXPECT_EQ(DeleteRegistryValue(key, "CacheSize"), kRegFileNotFound);
    EXPECT_EQ(QueryRegistryDword(key, "CacheSize", number), kRegFileNotFound);

    // Only the settings file is left behind: no temporary files.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(scratch_.path())) {
        EXPECT_EQ(entry.path().filename(), "registry.txt");
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(RegistryTest, BadRequestsAreRefused) {
    RegKey key;
    // An empty path, a lone separator and an empty part in the middle are refused, while
    // separators at either end are accepted, as the round trip above shows.
    for (const char* path : {"", "\\", "a\\\\b"}) EXPECT_EQ(CreateRegistryKey(path, key), kRegInvalidParameter) << path;
    EXPECT_EQ(CreateRegistryKey(std::string(kRegMaxPathLength + 1, 'k'), key), kRegInvalidParameter);
    // A handle that was never opened is refused for writing and also for closing.
    RegKey closed;
    EXPECT_EQ(SetRegistryDword(closed, "x", 1), kRegInvalidParameter);
    EXPECT_EQ(CloseRegistryKey(closed), kRegInvalidParameter);
    ASSERT_EQ(CreateRegistryKey("A", key), kRegSuccess);
    // A null pointer is only accepted together with length 0, so four bytes from nowhere are
    // refused.
    EXPECT_EQ(SetRegistryValue(key, "big", kRegBinary, nullptr, 4), kRegInvalidParameter);
    std::vector<uint8_t> huge(kRegMaxValueBytes + 1);
    EXPECT_EQ(SetRegistryValue(key, "big", kRegBinary, huge.data(), static_cast<uint32_t>(huge.size())),
              kRegInvalidParameter);
    char text[4];
    // A buffer of size 0 can't hold even a terminator. It is refused before the name is looked up,
    // as the same missing name gives a different code on the next line.
    EXPECT_EQ(QueryRegistryString(key, "none", text, 0), kRegInvalidParameter);
    EXPECT_EQ(QueryRegistryString(key, "none", text, sizeof text), kRegFileNotFound);

    // A text stored without a terminator comes back terminated, or not at all.
    ASSERT_EQ(SetRegistryValue(key, "raw", kRegSz, "abcd", 4), kRegSuccess);
    // Four letters and the added terminator need exactly 5 bytes. The 4-byte buffer below would
    // hold the letters but not the terminator, so it gets an error instead of an open-ended
    // string.
    char fits[5];
    EXPECT_EQ(QueryRegistryString(key, "raw", fits, sizeof fits), kRegSuccess);
    EXPECT_STREQ(fits, "abcd");
    EXPECT_EQ(QueryRegistryString(key, "raw", text, sizeof text), kRegMoreData);
}

TEST_F(RegistryTest, DamagedFileReadsAsEmpty) {
    RegKey key;
    ASSERT_EQ(CreateRegistryKey("SOFTWARE\\Quarnell", key), kRegSuccess);
    ASSERT_EQ(SetRegistryString(key, "path", "/opt/q"), kRegSuccess);
    const auto good = testsupport::ReadFileBytes(File());
    const std::string text(good.begin(), good.end());

    // A file starts with a version line and closes with an end mark and its line break, which is
    // how a cut copy is told from a whole one. A value line holds the type, the data as pairs of
    // hex digits and the name with percent escapes, and belongs to the key line before it. Names
    // differing only in case count as duplicates.
    const std::string damaged[] = {
        text.substr(0, text.size() - 1),      // no final line break
        text.substr(0, text.size() - 4),      // the end mark cut off
        text.substr(0, text.size() / 2),
        "",
        "quarnell-registry 2\nend\n",
        "quarnell-registry 1\nvalue 1 00 x\nend\n",                          // value before any key
        "quarnell-registry 1\nkey A\nvalue 1 0 x\nend\n",                    // odd hex
        "quarnell-registry 1\nkey A\nvalue 99999999999 00 x\nend\n",         // type beyond 32 bits
        "quarnell-registry 1\nkey A\nvalue 1 00 %4\nend\n",                  // cut escape
        "quarnell-registry 1\nkey A\nvalue 1 00 x\nvalue 1 00 X\nend\n",     // duplicate name
        "quarnell-registry 1\nkey A\\\\B\nend\n",
        std::string("quarnell-registry 1\nkey A\0B\nend\n", 30),
    };
    for (const auto& bytes : damaged) {
        testsupport::WriteTextFile(File(), bytes);
        // The key was in the store a moment ago. That it is gone now shows that opening goes by
        // the file's present content and not by a copy kept in memory.
        EXPECT_EQ(OpenRegistryKey("SOFTWARE\\Quarnell", key), kRegFileNotFound) << bytes;
    }
    fs::remove(File());
    fs::create_directory(File());  // unreadable as a file
    EXPECT_EQ(OpenRegistryKey("SOFTWARE\\Quarnell", key), kRegFileNotFound);
    RegKey a;
    EXPECT_EQ(CreateRegistryKey("A", a), kRegWriteFault);  // cannot replace a folder
    // The folder has to go, or the write below would fail in the same way.
    fs::remove(File());

    // Writing after damage starts a fresh, valid file.
    testsupport::WriteTextFile(File(), "garbage");
    ASSERT_EQ(CreateRegistryKey("B", key), kRegSuccess);
    ASSERT_EQ(SetRegistryDword(key, "n", 5), kRegSuccess);
    uint32_t n = 0;
    EXPECT_EQ(QueryRegistryDword(key, "n", n), kRegSuccess);
    EXPECT_EQ(n, 5u);
}

TEST(RegistryFolder, EnvironmentChoosesTheFolder) {
    const char* saved[] = {getenv("QUARNELL_CONFIG_DIR"), getenv("XDG_CONFIG_HOME"), getenv("HOME")};
    // The text is copied because the setenv and unsetenv calls below may invalidate what getenv
    // returned. The old pointers serve afterwards only to tell whether a variable was set.
    const std::string keep[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
    unsetenv("QUARNELL_CONFIG_DIR");
    setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(SettingsFolder(), fs::path("/x/cfg/quarnell"));
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
    EXPECT_EQ(SettingsFolder(), fs::path("/home/u/.config/quarnell"));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsFolder(), fs::path("/home/u/.config/quarnell"));
    setenv("QUARNELL_CONFIG_DIR", "/tmp/q", 1);
    // This variable wins over the other two and names the folder itself, so no quarnell part is
    // added, unlike with XDG_CONFIG_HOME and HOME.
    EXPECT_EQ(SettingsFolder(), fs::path("/tmp/q"));
    const char* names[] = {"QUARNELL_CONFIG_DIR", "XDG_CONFIG_HOME", "HOME"};
    for (int i = 0; i < 3; ++i) {
        // A variable that was unset before is removed again and not left behind as an empty
        // string.
        if (saved[i]) setenv(names[i], keep[i].c_str(), 1);
        else unsetenv(names[i]);
    }
}
