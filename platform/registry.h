// The current user's settings store: keys named by backslash paths
// ("SOFTWARE\\Quarnell\\Preferences"), each holding named, typed values, with
// results numbered like the system error codes callers compare against.
//
// Kept in one text file, registry.txt, in the settings folder:
// $QUARNELL_CONFIG_DIR when set, else $XDG_CONFIG_HOME/quarnell, else
// $HOME/.config/quarnell. Every change rewrites the file through a temporary
// file and a rename, so a reader never sees half a file. A file that cannot be
// read or does not parse is taken as empty: the callers then see their
// defaults. Key paths and value names compare without regard to ASCII case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Value types.
inline constexpr uint32_t kRegSz = 1;      // zero-terminated text
inline constexpr uint32_t kRegBinary = 3;  // bytes
inline constexpr uint32_t kRegDword = 4;   // 4-byte little-endian number

// Results.
inline constexpr long kRegSuccess = 0;
inline constexpr long kRegFileNotFound = 2;       // no such key or value
inline constexpr long kRegWriteFault = 29;        // the settings file could not be written
inline constexpr long kRegInvalidParameter = 87;  // bad path, name, type or size
inline constexpr long kRegMoreData = 234;         // the caller's buffer is too small

// Limits of what the store keeps; larger requests are refused.
inline constexpr size_t kRegMaxPathLength = 1024;
inline constexpr size_t kRegMaxNameLength = 16383;
inline constexpr uint32_t kRegMaxValueBytes = 1u << 20;

// An open key: its path, normalised (no leading, trailing or doubled
// backslashes). Closing is only for symmetry with opening.
struct RegKey {
    std::string path;
    bool open = false;
};

// Folder of the settings file (empty when no folder can be found).
std::filesystem::path SettingsFolder();

// Opens an existing key (one that holds values or has sub-keys);
// kRegFileNotFound when there is none.
long OpenRegistryKey(std::string_view path, RegKey& key);
// Opens a key, creating it (and so its parents) when missing.
long CreateRegistryKey(std::string_view path, RegKey& key);
long CloseRegistryKey(RegKey& key);

// Reads a value. size holds the buffer's size on entry and the value's size on
// return; data may be null to ask for the size only. kRegMoreData (buffer left
// as it was) when the buffer is smaller than the value. type may be null.
long QueryRegistryValue(const RegKey& key, std::string_view name, uint32_t* type, void* data, uint32_t* size);
long SetRegistryValue(const RegKey& key, std::string_view name, uint32_t type, const void* data, uint32_t size);
long DeleteRegistryValue(const RegKey& key, std::string_view name);

// A number: any value of exactly 4 bytes, read little-endian.
long QueryRegistryDword(const RegKey& key, std::string_view name, uint32_t& value);
long SetRegistryDword(const RegKey& key, std::string_view name, uint32_t value);

// A text into buffer of capacity bytes, always zero-terminated on success;
// kRegMoreData when the text and its terminator do not fit.
long QueryRegistryString(const RegKey& key, std::string_view name, char* buffer, size_t capacity);
// Stores text as kRegSz with its terminator.
long SetRegistryString(const RegKey& key, std::string_view name, std::string_view text);

}  // namespace platform
