/*
 * Moves the user's options between one in-memory record and the settings store, and looks up the
 * installation folder there. Loading starts from a full set of defaults and then lets each stored
 * value replace its default only after it was read and, where a limit applies, checked or clamped.
 * Saving writes the record as it stands, so limits are applied on the next load and not on the way
 * out. The small helpers leave their target untouched on failure, which is what lets defaults
 * survive missing values.
 */
#include "imagemodel/preferences.h"

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "platform/registry.h"

Preferences g_Preferences;

// The view points into prefs, so it holds only while that record lives and its text is unchanged.
std::string_view ChosenTempLocation(const Preferences& prefs) {
    const size_t chosen = strnlen(prefs.TempLocation, sizeof prefs.TempLocation);
    if (chosen == sizeof prefs.TempLocation) return {};
    return std::string_view(prefs.TempLocation, chosen);
}

namespace {

constexpr uint32_t kMaxCacheSize = 81920;     // KiB
// At 75 sectors a second, 270000 / 75 = 3600 seconds.
constexpr uint32_t kMaxAudioPause = 270000;   // sectors (one hour)
constexpr uint32_t kMp3PresetNone = 0xFFFFFFFFu;

constexpr uint32_t kMp3Bitrates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr uint32_t kMp3NamedPresets[] = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000};

template <size_t N>
bool OneOf(uint32_t value, const uint32_t (&allowed)[N]) {
    for (uint32_t a : allowed)
        if (a == value) return true;
    return false;
}

// A number stored in up to 4 bytes (little-endian); the type is not checked.
bool ReadNumber(const platform::RegKey& key, const char* name, uint32_t& out) {
    // Zeroed first, so a value stored in fewer than 4 bytes reads as a small number: the single
    // byte 05 gives 5.
    uint8_t bytes[4] = {};
    uint32_t size = sizeof bytes;
    if (platform::QueryRegistryValue(key, name, nullptr, bytes, &size) != platform::kRegSuccess) return false;
    // Built by shifts, so the host's byte order does not matter: 00 20 00 00 gives 0x2000 = 8192.
    out = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

void ReadFlag(const platform::RegKey& key, const char* name, bool& out) {
    uint32_t value;
    if (ReadNumber(key, name, value)) out = value != 0;
}

bool ReadText(const platform::RegKey& key, const char* name, char (&out)[kPreferenceTextSize]) {
    // The query fills a local buffer, so a failed one cannot disturb the default in out.
    char text[kPreferenceTextSize];
    if (platform::QueryRegistryString(key, name, text, sizeof text) != platform::kRegSuccess) return false;
    std::memcpy(out, text, sizeof text);
    return true;
}

bool IsExistingFolder(const char* path) {
    // With an error code, a path that cannot be examined counts as no folder instead of throwing.
    std::error_code ec;
    return path[0] != '\0' && std::filesystem::is_directory(path, ec);
}

std::string_view BoundedText(const char (&text)[kPreferenceTextSize]) {
    return std::string_view(text, strnlen(text, kPreferenceTextSize));
}

}  // namespace

void SetDefaultPreferences(Preferences& prefs) {
    std::memset(static_cast<void*>(&prefs), 0, sizeof prefs);
    prefs = Preferences{};
}

void LoadPreferences(Preferences& prefs) {
    SetDefaultPreferences(prefs);
    platform::RegKey key;
    if (platform::OpenRegistryKey(kPreferencesKeyPath, key) != platform::kRegSuccess) return;

    ReadFlag(key, "UIFDefault", prefs.UIFDefault);
    ReadFlag(key, "AllocOnce", prefs.AllocOnce);
    ReadFlag(key, "KeepHidden", prefs.KeepHidden);
    ReadFlag(key, "EnableShellExt", prefs.EnableShellExt);
    ReadFlag(key, "EnableCache", prefs.EnableCache);
    ReadFlag(key, "EnableCDText", prefs.EnableCDText);

    uint32_t value;
    // Too large a size is clamped (100000 becomes 81920), while a bitrate outside the list, such
    // as 100, is ignored and 192 stays.
    if (ReadNumber(key, "CacheSize", value)) prefs.CacheSize = value >= kMaxCacheSize ? kMaxCacheSize : value;
    if (ReadNumber(key, "mp3_bitrate", value) && OneOf(value, kMp3Bitrates)) prefs.mp3_bitrate = value;
    // Mode 0 is turned into 1, 1 to 3 are kept, and 4 or more leaves the default.
    if (ReadNumber(key, "mp3_mode", value) && value <= 3) prefs.mp3_mode = value == 0 ? 1 : value;
    if (ReadNumber(key, "mp3_preset", value) &&
        (value == kMp3PresetNone || value <= 5 || OneOf(value, kMp3NamedPresets)))
        prefs.mp3_preset = value;
    if (ReadNumber(key, "audio_pause", value)) prefs.audio_pause = value > kMaxAudioPause ? kMaxAudioPause : value;

    ReadText(key, "DefaultViewer", prefs.DefaultViewer);
    // Held apart until the folder is known to exist; one deleted since the last save leaves
    // TempLocation empty.
    char folder[kPreferenceTextSize];
    if (ReadText(key, "TempLocation", folder) && IsExistingFolder(folder))
        std::memcpy(prefs.TempLocation, folder, sizeof folder);

    platform::CloseRegistryKey(key);
}

long SavePreferences(const Preferences& prefs) {
    platform::RegKey key;
    if (const long created = platform::CreateRegistryKey(kPreferencesKeyPath, key); created != platform::kRegSuccess)
        return created;

    long result = platform::kRegSuccess;
    // Keeps the first failure only. The argument is evaluated before the call, so later values are
    // still written after one fails.
    auto keep = [&result](long step) {
        if (result == platform::kRegSuccess) result = step;
    };
    const std::initializer_list<std::pair<const char*, bool>> flags = {
        {"UIFDefault", prefs.UIFDefault},     {"AllocOnce", prefs.AllocOnce},     {"KeepHidden", prefs.KeepHidden},
        {"EnableShellExt", prefs.EnableShellExt}, {"EnableCache", prefs.EnableCache},
    };
    for (const auto& [name, on] : flags) keep(platform::SetRegistryDword(key, name, on ? 1 : 0));
    keep(platform::SetRegistryDword(key, "CacheSize", prefs.CacheSize));
    keep(platform::SetRegistryString(key, "DefaultViewer", BoundedText(prefs.DefaultViewer)));
    keep(platform::SetRegistryString(key, "TempLocation", BoundedText(prefs.TempLocation)));
    keep(platform::SetRegistryDword(key, "mp3_bitrate", prefs.mp3_bitrate));
    keep(platform::SetRegistryDword(key, "mp3_mode", prefs.mp3_mode));
    keep(platform::SetRegistryDword(key, "mp3_preset", prefs.mp3_preset));
    keep(platform::SetRegistryDword(key, "EnableCDText", prefs.EnableCDText ? 1 : 0));
    keep(platform::SetRegistryDword(key, "audio_pause", prefs.audio_pause));
    // Closing counts as a step too: its failure is returned when all the writes succeeded.
    keep(platform::CloseRegistryKey(key));
    return result;
}

bool ReadInstallPath(char* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return false;
    platform::RegKey key;
    if (platform::OpenRegistryKey(kProgramKeyPath, key) != platform::kRegSuccess) return false;
    // The outcome is held so that the key is closed whether or not the value was read.
    const bool read = platform::QueryRegistryString(key, "path", buffer, capacity) == platform::kRegSuccess;
    platform::CloseRegistryKey(key);
    return read;
}
