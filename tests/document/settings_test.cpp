// The window's settings object over the settings store: a set stored under
// the store's value names loads unchanged, and what the window stores is
// what the engine and the next start read.
#include "document/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "imagemodel/preferences.h"
#include "platform/registry.h"
#include "tests/support/fixtures.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        kept_ = CurrentSettings();
        setenv("QUARNELL_CONFIG_DIR", scratch_.path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QUARNELL_CONFIG_DIR");
        ApplySettings(kept_);
    }

    testsupport::ScratchDir scratch_;
    QuarnellSettings kept_;
};

TEST_F(SettingsTest, AStoredSetLoadsUnchangedAndAStoredChangeReadsBack) {
    const std::string folder = scratch_.path().string();
    {
        platform::RegKey key;
        ASSERT_EQ(platform::CreateRegistryKey(kPreferencesKeyPath, key), platform::kRegSuccess);
        for (const auto& [name, value] : {std::pair<const char*, uint32_t>{"UIFDefault", 1}, {"AllocOnce", 1},
                                          {"KeepHidden", 0}, {"EnableCache", 0}, {"CacheSize", 4096},
                                          {"mp3_bitrate", 320}, {"mp3_mode", 3}, {"mp3_preset", 0xFFFFFFFFu},
                                          {"EnableCDText", 1}, {"audio_pause", 300}})
            ASSERT_EQ(platform::SetRegistryDword(key, name, value), platform::kRegSuccess) << name;
        ASSERT_EQ(platform::SetRegistryString(key, "DefaultViewer", "/usr/bin/less"), platform::kRegSuccess);
        ASSERT_EQ(platform::SetRegistryString(key, "TempLocation", folder), platform::kRegSuccess);
        ASSERT_EQ(platform::CloseRegistryKey(key), platform::kRegSuccess);
    }
    const QuarnellSettings s = LoadSettings();
    EXPECT_TRUE(s.uifDefault);
    EXPECT_TRUE(s.allocOnce);
    EXPECT_FALSE(s.keepHidden);
    EXPECT_FALSE(s.enableCache);
    EXPECT_EQ(s.cacheKiB, 4096u);
    EXPECT_EQ(s.mp3Bitrate, 320u);
    EXPECT_EQ(s.mp3Mode, 3u);
    EXPECT_EQ(s.mp3Preset, 0xFFFFFFFFu);
    EXPECT_TRUE(s.cdText);
    EXPECT_EQ(s.audioPause, 300u);
    EXPECT_EQ(s.defaultViewer, "/usr/bin/less");
    EXPECT_EQ(s.tempLocation, folder);
    // The engine works with what was loaded.
    EXPECT_TRUE(g_Preferences.AllocOnce);
    EXPECT_FALSE(g_Preferences.KeepHidden);

    // A viewer longer than the store keeps loses its tail at a character,
    // never half of one ("é" is two bytes and would straddle the cut).
    QuarnellSettings changed = s;
    changed.defaultViewer = std::string(QuarnellSettings::kTextBytes - 1, 'v') + "\xC3\xA9";
    changed.tempLocation.clear();
    changed.keepHidden = true;
    ASSERT_EQ(StoreSettings(changed), 0);
    Preferences stored;
    LoadPreferences(stored);
    EXPECT_EQ(std::string(stored.DefaultViewer), std::string(QuarnellSettings::kTextBytes - 1, 'v'));
    EXPECT_STREQ(stored.TempLocation, "");
    EXPECT_TRUE(stored.KeepHidden);
    EXPECT_EQ(stored.CacheSize, 4096u);
    EXPECT_EQ(CurrentSettings().defaultViewer, std::string(QuarnellSettings::kTextBytes - 1, 'v'));
}

}  // namespace
