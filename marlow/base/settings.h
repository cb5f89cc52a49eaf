// Marlow's settings file "tlv.ini": an INI file read and written as a whole on
// every call, never kept open. It lives in $MARLOW_CONFIG_DIR when set, else in
// $XDG_CONFIG_HOME/marlow, else in $HOME/.config/marlow.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The settings folder and the full path of "tlv.ini" in it.
std::filesystem::path MarlowConfigDir();
std::string SettingsFileName();

// At most this many characters of a value are handed back.
inline constexpr size_t kSettingsMaxValue = 1023;

std::string SettingsReadString(std::string_view section, std::string_view key, std::string_view def);
std::string SettingsGetString(std::string_view section, std::string_view key, std::string_view def);
bool SettingsWriteString(std::string_view section, std::string_view key, std::string_view value);
bool SettingsWriteValue(std::string_view section, std::string_view key, std::string_view value);
int64_t SettingsReadInt(std::string_view section, std::string_view key, int32_t def);
bool SettingsWriteInt(std::string_view section, std::string_view key, int32_t value);
bool SettingsReadBool(std::string_view section, std::string_view key, bool def);
bool SettingsWriteBool(std::string_view section, std::string_view key, bool flag);
bool SettingsEraseSection(std::string_view section);
bool SettingsClearSection(std::string_view section);
bool SettingsSectionExists(std::string_view section);
bool SettingsHasSection(std::string_view section);

// As SettingsReadString, on any INI file (language files).
std::string IniFileReadString(std::string_view section, std::string_view key, std::string_view def,
                              const std::filesystem::path& fileName);

// An INI text parsed once, for callers that read many keys of one file
// (language files); lookups compare section and key names without case.
class TIniText {
public:
    TIniText();
    ~TIniText();
    TIniText(TIniText&&) noexcept;
    TIniText& operator=(TIniText&&) noexcept;
    static TIniText FromText(std::string_view text);
    // The value (at most kSettingsMaxValue characters), or nothing when the
    // section or key is missing.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    std::string Get(std::string_view section, std::string_view key, std::string_view def) const;

private:
    struct Parsed;
    std::unique_ptr<Parsed> parsed_;
};
