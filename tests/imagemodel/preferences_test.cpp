/*
 * Exercises the preferences record against a registry store kept in a scratch folder. The fixture
 * points QUARNELL_CONFIG_DIR at that folder, so saving, loading and the tests' own registry calls
 * all meet in the same registry.txt. Some tests round-trip a whole record; others plant raw values
 * through a registry key and then load, which shows what the loader keeps, limits or replaces by a
 * default. The variable has to be set before any of these calls, and a test that swaps the folder
 * relies on the fixture to unset it afterwards.
 */
#include "imagemodel/preferences.h"

#include "platform/registry.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so scratch_ exists before SetUp and is
    // destroyed only after TearDown has unset the variable.
    void SetUp() override { setenv("QUARNELL_CONFIG_DIR", scratch_.path().c_str(), 1); }
    void TearDown() override { unsetenv("QUARNELL_CONFIG_DIR"); }

    // EXPECT is used because the ASSERT macros need a function returning void; after a failure the
    // key is still returned and the calls using it run on.
    platform::RegKey PrefsKey() {
        platform::RegKey key;
        EXPECT_EQ(platform::CreateRegistryKey(kPreferencesKeyPath, key), platform::kRegSuccess);
        return key;
    }

    // Holds the expected defaults for the whole record. A changed default must also be changed in
    // the fallback rows of LoadChecksEveryValue, such as 192 for a bad bitrate.
    static void ExpectDefaults(const Preferences& p) {
        EXPECT_FALSE(p.UIFDefault);
        EXPECT_FALSE(p.AllocOnce);
        EXPECT_TRUE(p.KeepHidden);
        EXPECT_TRUE(p.EnableShellExt);
        EXPECT_TRUE(p.EnableCache);
        EXPECT_EQ(p.CacheSize, 8192u);
        EXPECT_STREQ(p.DefaultViewer, "xdg-open");
        EXPECT_STREQ(p.TempLocation, "");
        EXPECT_EQ(p.mp3_bitrate, 192u);
        EXPECT_EQ(p.mp3_mode, 1u);
        EXPECT_EQ(p.mp3_preset, 2u);
        EXPECT_FALSE(p.EnableCDText);
        EXPECT_EQ(p.audio_pause, 150u);
    }

    testsupport::ScratchDir scratch_;
};

}  // namespace

TEST_F(PreferencesTest, MissingOrDamagedStoreGivesDefaults) {
    Preferences p;
    // Two fields are moved off their defaults first, so the check proves that loading overwrites
    // the record instead of leaving it as it was.
    p.CacheSize = 1;
    std::strcpy(p.DefaultViewer, "changed");
    LoadPreferences(p);
    ExpectDefaults(p);

    // A saved store cut short, or not a store at all, reads as no store.
    Preferences saved;
    // 4096 differs from the default 8192, so a value salvaged from a damaged store would show up
    // in ExpectDefaults.
    saved.CacheSize = 4096;
    ASSERT_EQ(SavePreferences(saved), 0);
    const fs::path file = scratch_.path() / "registry.txt";
    const auto bytes = testsupport::ReadFileBytes(file);
    // Each cut starts again from the full bytes held in memory, so the cuts do not add up. Losing
    // just the last byte is already enough to reject the whole store.
    for (size_t cut : {bytes.size() - 1, bytes.size() / 2, size_t(5)}) {
        testsupport::WriteFileBytes(file, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
        LoadPreferences(p);
        ExpectDefaults(p);
    }
    testsupport::WriteTextFile(file, std::string(100000, '\xFF'));
    LoadPreferences(p);
    ExpectDefaults(p);
}

TEST_F(PreferencesTest, SaveThenLoadGivesTheSameRecord) {
    Preferences saved;
    // Each field gets a value that survives the loader's checks: 81919 is one below the cache
    // limit, 270000 is exactly the pause limit, and TempLocation names a folder that exists.
    // Values outside those rules would come back changed and break the comparison.
    saved.UIFDefault = true;
    saved.AllocOnce = true;
    saved.KeepHidden = false;
    saved.EnableShellExt = false;
    saved.EnableCache = false;
    saved.CacheSize = 81919;
    std::strcpy(saved.DefaultViewer, "/usr/bin/less -R");
    std::strcpy(saved.TempLocation, scratch_.path().c_str());
    saved.mp3_bitrate = 320;
    saved.mp3_mode = 3;
    saved.mp3_preset = 0xFFFFFFFFu;
    saved.EnableCDText = true;
    saved.audio_pause = 270000;
    ASSERT_EQ(SavePreferences(saved), 0);

    Preferences loaded;
    LoadPreferences(loaded);
    // The five bytes cover the flags from UIFDefault to EnableCache only while these are declared
    // side by side and take one byte each; reordering the record breaks this check.
    EXPECT_EQ(0, std::memcmp(&saved.UIFDefault, &loaded.UIFDefault, 5));
    EXPECT_EQ(loaded.CacheSize, saved.CacheSize);
    EXPECT_STREQ(loaded.DefaultViewer, saved.DefaultViewer);
    EXPECT_STREQ(loaded.TempLocation, saved.TempLocation);
    EXPECT_EQ(loaded.mp3_bitrate, saved.mp3_bitrate);
    EXPECT_EQ(loaded.mp3_mode, saved.mp3_mode);
    EXPECT_EQ(loaded.mp3_preset, saved.mp3_preset);
    EXPECT_EQ(loaded.EnableCDText, saved.EnableCDText);
    EXPECT_EQ(loaded.audio_pause, saved.audio_pause);

    // Booleans are stored as 1 and 0, texts with their terminator.
    platform::RegKey key = PrefsKey();
    // 9 is neither of the stored values, so a query that writes nothing cannot pass.
    uint32_t value = 9;
    EXPECT_EQ(platform::QueryRegistryDword(key, "UIFDefault", value), platform::kRegSuccess);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(platform::QueryRegistryDword(key, "KeepHidden", value), platform::kRegSuccess);
    EXPECT_EQ(value, 0u);
    uint32_t type = 0, size = 0;
    // With a null data pointer the call reports only type and size. The text has 16 characters, so
    // the size is 17.
    EXPECT_EQ(platform::QueryRegistryValue(key, "DefaultViewer", &type, nullptr, &size), platform::kRegSuccess);
    EXPECT_EQ(type, platform::kRegSz);
    EXPECT_EQ(size, std::strlen(saved.DefaultViewer) + 1);
}

TEST_F(PreferencesTest, LoadChecksEveryValue) {
    struct Case { const char* name; uint32_t stored; uint32_t Preferences::*field; uint32_t expected; };
    // Two policies are covered. CacheSize and audio_pause are capped, so 100000 becomes 81920; the
    // mp3 fields fall back to their default, so mode 5 becomes 1 and preset 7001 becomes 2. The
    // rows sit on both sides of each limit.
    const Case cases[] = {
        {"CacheSize", 100000, &Preferences::CacheSize, 81920},
        {"CacheSize", 81920, &Preferences::CacheSize, 81920},
        {"CacheSize", 0xFFFFFFFF, &Preferences::CacheSize, 81920},
        {"CacheSize", 0, &Preferences::CacheSize, 0},
        {"audio_pause", 300000, &Preferences::audio_pause, 270000},
        {"audio_pause", 270001, &Preferences::audio_pause, 270000},
        {"audio_pause", 0, &Preferences::audio_pause, 0},
        {"mp3_bitrate", 100, &Preferences::mp3_bitrate, 192},
        {"mp3_bitrate", 32, &Preferences::mp3_bitrate, 32},
        {"mp3_bitrate", 0, &Preferences::mp3_bitrate, 192},
        {"mp3_mode", 0, &Preferences::mp3_mode, 1},
        {"mp3_mode", 5, &Preferences::mp3_mode, 1},
        {"mp3_mode", 3, &Preferences::mp3_mode, 3},
        {"mp3_mode", 2, &Preferences::mp3_mode, 2},
        {"mp3_preset", 0xFFFFFFFF, &Preferences::mp3_preset, 0xFFFFFFFF},
        {"mp3_preset", 0, &Preferences::mp3_preset, 0},
        {"mp3_preset", 5, &Preferences::mp3_preset, 5},
        {"mp3_preset", 6, &Preferences::mp3_preset, 2},
        {"mp3_preset", 7000, &Preferences::mp3_preset, 7000},
        {"mp3_preset", 7001, &Preferences::mp3_preset, 2},
        {"mp3_preset", 0xFFFFFFFE, &Preferences::mp3_preset, 2},
    };
    for (const auto& c : cases) {
        // Starting without a store leaves one planted value per case. The key is created after the
        // removal, so it belongs to the new store.
        fs::remove(scratch_.path() / "registry.txt");
        platform::RegKey key = PrefsKey();
        ASSERT_EQ(platform::SetRegistryDword(key, c.name, c.stored), platform::kRegSuccess);
        Preferences p;
        LoadPreferences(p);
        EXPECT_EQ(p.*c.field, c.expected) << c.name << " " << c.stored;
    }

    // Flags: any nonzero value is true; the value type is not checked.
    fs::remove(scratch_.path() / "registry.txt");
    platform::RegKey key = PrefsKey();
    // The low byte of 0x100 is zero, so reading the flag from one byte would wrongly give false.
    platform::SetRegistryDword(key, "AllocOnce", 0x100);
    platform::SetRegistryValue(key, "KeepHidden", platform::kRegBinary, "\0\0\0\0", 4);
    platform::SetRegistryValue(key, "EnableCache", platform::kRegBinary, "\0\0\0\0\0", 5);  // too big: ignored
    Preferences p;
    LoadPreferences(p);
    EXPECT_TRUE(p.AllocOnce);
    EXPECT_FALSE(p.KeepHidden);
    EXPECT_TRUE(p.EnableCache);
}

TEST_F(PreferencesTest, TextsAreBoundedAndTempLocationMustBeAFolder) {
    const fs::path file = scratch_ / "plain.txt";
    testsupport::WriteTextFile(file, "x");
    struct Case { std::string stored; std::string expected; };
    const Case cases[] = {
        {scratch_.path().string(), scratch_.path().string()},
        {file.string(), ""},                                  // a file, not a folder
        {(scratch_ / "gone").string(), ""},                   // no longer exists
        {"", ""},
    };
    // The store is kept between cases; each one overwrites TempLocation and loads into a fresh
    // record.
    for (const auto& c : cases) {
        platform::RegKey key = PrefsKey();
        ASSERT_EQ(platform::SetRegistryString(key, "TempLocation", c.stored), platform::kRegSuccess);
        Preferences p;
        LoadPreferences(p);
        EXPECT_EQ(std::string(p.TempLocation), c.expected) << c.stored;
    }

    platform::RegKey key = PrefsKey();
    // 259 letters plus the terminator make 260 bytes, the longest text that fits.
    ASSERT_EQ(platform::SetRegistryString(key, "DefaultViewer", std::string(259, 'v')), platform::kRegSuccess);
    Preferences p;
    LoadPreferences(p);
    EXPECT_EQ(std::string(p.DefaultViewer), std::string(259, 'v'));
    ASSERT_EQ(platform::SetRegistryString(key, "DefaultViewer", std::string(260, 'v')), platform::kRegSuccess);
    // p still holds the 259 letters, so seeing the default afterwards proves that the load
    // replaced them.
    LoadPreferences(p);
    EXPECT_STREQ(p.DefaultViewer, "xdg-open");  // does not fit: default stays
    // 260 bytes without a terminator cannot be a text of this record.
    ASSERT_EQ(platform::SetRegistryValue(key, "DefaultViewer", platform::kRegSz, std::string(260, 'w').data(), 260),
              platform::kRegSuccess);
    LoadPreferences(p);
    EXPECT_STREQ(p.DefaultViewer, "xdg-open");

    // An unterminated record text is saved bounded.
    Preferences odd;
    // Fills the array to its last byte, so saving must stop at the array's size instead of
    // searching for a terminator.
    std::memset(odd.DefaultViewer, 'z', sizeof odd.DefaultViewer);
    ASSERT_EQ(SavePreferences(odd), 0);
    LoadPreferences(p);
    EXPECT_STREQ(p.DefaultViewer, "xdg-open");  // 260 letters + terminator do not fit
}

TEST_F(PreferencesTest, InstallPath) {
    char buffer[16] = "untouched";
    EXPECT_FALSE(ReadInstallPath(buffer, sizeof buffer));
    platform::RegKey key;
    ASSERT_EQ(platform::CreateRegistryKey(kProgramKeyPath, key), platform::kRegSuccess);
    ASSERT_EQ(platform::SetRegistryString(key, "path", "/opt/quarnell"), platform::kRegSuccess);
    // The path takes 14 bytes with its terminator: it fits the 16-byte buffer but not the 8-byte
    // one below, where the call fails.
    EXPECT_TRUE(ReadInstallPath(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "/opt/quarnell");
    char small[8];
    EXPECT_FALSE(ReadInstallPath(small, sizeof small));
}

TEST_F(PreferencesTest, SaveReportsAStoreThatCannotBeWritten) {
    // A plain file stands where a parent folder is needed, so the store's folder cannot be created
    // whatever rights the test runs with.
    const fs::path blocked = scratch_ / "blocked";
    testsupport::WriteTextFile(blocked, "a file where the folder should be");
    setenv("QUARNELL_CONFIG_DIR", (blocked / "sub").c_str(), 1);
    EXPECT_NE(SavePreferences(Preferences{}), 0);
}
