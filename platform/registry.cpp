/*
 * Keeps registry-style keys and values in one text file in the settings folder. The functions that
 * open, create, query, set or delete check their arguments, take gStoreMutex and read the whole
 * file anew into a Store; those that change something then write the whole Store back. A RegKey is
 * only a path and an open flag, so it holds no resource and sees changes made since it was opened.
 * The number and string functions convert their data and go through the raw value functions. Paths
 * and names are compared without regard to ASCII case, but keep the spelling they were first
 * stored with.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/signal_cleanup.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// File format, one record a line, every token free of blanks:
//   quarnell-registry 1
//   key <escaped path>
//   value <type> <hex data or -> <escaped name>
//   end
// Texts escape every byte outside '!'..'~' and '%' itself as %XX.
constexpr std::string_view kFileName = "registry.txt";
// ParseStore compares the first line with this as a whole, so a file with any other header reads
// as an empty store.
constexpr std::string_view kHeader = "quarnell-registry 1";
// Shows that the file is complete: one cut off exactly after a line would otherwise look well
// formed.
constexpr std::string_view kEnd = "end";
// 8 MiB. LoadStore checks it before each append, so the text in memory never grows past it.
constexpr size_t kMaxFileBytes = 8u << 20;

// The type is stored and returned as a plain number; the loading and saving code does not
// interpret the data by it.
struct Value {
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// The path is the full one, with backslashes between components. Keys form a flat list without
// links to parents; KeyExists works out the tree from the paths.
struct Key {
    std::string path;
    std::vector<Value> values;
};

using Store = std::vector<Key>;

// Held from loading to saving, or two threads could each save a store lacking the other's change.
// It is not recursive, so the number and string functions leave the locking to the value functions
// they call.
std::mutex gStoreMutex;  // one change at a time within the process

// Folds A to Z only and ignores the locale; bytes of other letters must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Lower(x) == Lower(y);
           });
}

// A key path without leading/trailing backslashes; nullopt for an empty path,
// an empty component or one that is too long.
std::optional<std::string> NormalisePath(std::string_view path) {
    while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    // The limit applies to the whole path after trimming, not to single components.
    if (path.empty() || path.size() > kRegMaxPathLength) return std::nullopt;
    if (path.find("\\\\") != std::string_view::npos) return std::nullopt;
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(path);
}

// An empty name is valid and names a value like any other.
bool ValidName(std::string_view name) {
    return name.size() <= kRegMaxNameLength && name.find('\0') == std::string_view::npos;
}

std::string Escape(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Blanks and line ends are escaped too, since they separate the tokens and records: "a b%"
        // becomes "a%20b%25".
        if (c > ' ' && c < 0x7F && c != '%') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Both digits must lie within the text: "%4" has size 2 and is refused, "%41" has size
            // 3 and passes.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c > ' ' && c < 0x7F) {
            out += text[i];
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::string HexBytes(const std::vector<uint8_t>& data) {
    // A lone "-" keeps the field from being empty, as ParseLine splits the line at single blanks.
    if (data.empty()) return "-";
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text) {
    std::vector<uint8_t> out;
    if (text == "-") return out;
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > kRegMaxValueBytes) return std::nullopt;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexValue(text[i]);
        const int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::optional<uint32_t> ParseType(std::string_view text) {
    // UINT32_MAX has ten digits, so longer texts are refused before the sum could overflow 64
    // bits; ten-digit values above it fail the check after the loop.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Finds only keys with a record of their own, not parents that exist through a longer path. The
// pointer is good until the store's vector grows.
Key* FindKey(Store& store, std::string_view path) {
    for (Key& key : store)
        if (SameText(key.path, path)) return &key;
    return nullptr;
}

Value* FindValue(Key& key, std::string_view name) {
    for (Value& value : key.values)
        if (SameText(value.name, name)) return &value;
    return nullptr;
}

// A key exists when it was created or when some key lies below it.
bool KeyExists(const Store& store, std::string_view path) {
    for (const Key& key : store) {
        if (SameText(key.path, path)) return true;
        // With "Tools\Disc\View" stored, "tools\disc" exists because character 10 is a backslash
        // and the text before it matches. "tools\di" does not, since character 8 is an "s".
        if (key.path.size() > path.size() && key.path[path.size()] == '\\' &&
            SameText(std::string_view(key.path).substr(0, path.size()), path))
            return true;
    }
    return false;
}

bool ParseLine(std::string_view line, Store& store) {
    if (line.substr(0, 4) == "key ") {
        const auto path = Unescape(line.substr(4));
        if (!path) return false;
        const auto normal = NormalisePath(*path);
        // The path must already be in the normal form that saving writes, and a second record for
        // the same key makes the file malformed.
        if (!normal || *normal != *path || FindKey(store, *path)) return false;
        store.push_back(Key{*path, {}});
        return true;
    }
    if (line.substr(0, 6) != "value " || store.empty()) return false;
    line.remove_prefix(6);
    // The first two blanks split the fields: "4 01000000 Speed" gives type 4, the bytes 01 00 00
    // 00 and the name "Speed".
    const size_t typeEnd = line.find(' ');
    if (typeEnd == std::string_view::npos) return false;
    const size_t dataEnd = line.find(' ', typeEnd + 1);
    if (dataEnd == std::string_view::npos) return false;
    const auto type = ParseType(line.substr(0, typeEnd));
    auto data = ParseHexBytes(line.substr(typeEnd + 1, dataEnd - typeEnd - 1));
    // For an empty name the line ends with the blank after the data; substr at the line's very end
    // then yields an empty text.
    const auto name = Unescape(line.substr(dataEnd + 1));
    if (!type || !data || !name || !ValidName(*name)) return false;
    // A value belongs to the nearest key line above it, so the order of the records carries
    // meaning.
    Key& key = store.back();
    if (FindValue(key, *name)) return false;
    key.values.push_back(Value{*name, *type, std::move(*data)});
    return true;
}

// The whole file, or nullopt when it is malformed in any way.
std::optional<Store> ParseStore(std::string_view text) {
    Store store;
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() < 2 || lines.front() != kHeader || lines.back() != kEnd) return std::nullopt;
    // Leaves out the header and the end line. An empty line between them is refused by ParseLine,
    // which spoils the whole file.
    for (size_t i = 1; i + 1 < lines.size(); ++i)
        if (!ParseLine(lines[i], store)) return std::nullopt;
    return store;
}

std::string FormatStore(const Store& store) {
    std::string out(kHeader);
    out += '\n';
    for (const Key& key : store) {
        out += "key " + Escape(key.path) + '\n';
        for (const Value& value : key.values)
            out += "value " + std::to_string(value.type) + ' ' + HexBytes(value.data) + ' ' + Escape(value.name) + '\n';
    }
    out += kEnd;
    out += '\n';
    return out;
}

// An empty path means that no settings folder is known: LoadStore then gives an empty store and
// SaveStore a write fault.
fs::path StoreFile() {
    const fs::path folder = SettingsFolder();
    return folder.empty() ? fs::path() : folder / kFileName;
}

// Reads the store; a missing, unreadable, oversized or malformed file is empty.
Store LoadStore() {
    const fs::path file = StoreFile();
    if (file.empty()) return {};
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char chunk[4096];
    bool ok = true;
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is repeated; any other error discards what was read so
        // far.
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (got == 0) break;
        if (text.size() + static_cast<size_t>(got) > kMaxFileBytes) {
            ok = false;
            break;
        }
        text.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    if (!ok) return {};
    auto store = ParseStore(text);
    return store ? std::move(*store) : Store{};
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = write(fd, text.data(), text.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take only part of the text, so the loop goes on with the rest.
        text.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

// Makes a new temporary file in folder under a name of its own ("registry.txt."
// and six random characters), registered for removal before the name
// appears, so neither a stop signal nor the program's end leaves it; -1 when
// none could be made.
int MakeTemporary(int folder, std::string& name, int& slot) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    // The bounds are inclusive and sizeof counts the terminator: 62 letters make 63 bytes, so the
    // last index is 61.
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = std::string(kFileName) + ".";
        for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
        const NameStep step;
        slot = RemoveOnSignal(folder, name.c_str());
        // O_EXCL refuses a name that already exists, so no other file is ever opened here; mode
        // 0600 gives access to the owner alone.
        const int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        // Saved at once, since the call that follows may change errno.
        const int error = errno;
        ForgetOnSignal(slot);
        slot = -1;
        // Only a name already taken is worth another try with new letters; other errors would most
        // likely repeat.
        if (error != EEXIST) return -1;
    }
    return -1;
}

// Replaces the file: a temporary file beside it, flushed, then renamed over.
long SaveStore(const Store& store) {
    const fs::path file = StoreFile();
    if (file.empty()) return kRegWriteFault;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return kRegWriteFault;
    // Creating, renaming and removing all go through this descriptor, so they act on the same
    // folder even if its path changes meanwhile.
    const int folder = open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return kRegWriteFault;
    std::string temp;
    int slot = -1;
    const int fd = MakeTemporary(folder, temp, slot);
    if (fd < 0) {
        close(folder);
        return kRegWriteFault;
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool written = WriteAll(fd, FormatStore(store)) && fsync(fd) == 0;
    // Closed even after a failed write, and an error reported only on closing also prevents the
    // rename.
    const bool closed = close(fd) == 0;
    bool renamed = false;
    {
        // The name leaves the removal list as it is renamed.
        const NameStep step;
        // Within one folder the rename replaces the old file in a single step, so a reader finds
        // either the old store or the new one, never a mixture.
        renamed = written && closed && renameat(folder, temp.c_str(), folder, std::string(kFileName).c_str()) == 0;
        if (!renamed) unlinkat(folder, temp.c_str(), 0);
        ForgetOnSignal(slot);
    }
    close(folder);
    return renamed ? kRegSuccess : kRegWriteFault;
}

}  // namespace

// The first usable variable wins, and an empty one counts as unset. QUARNELL_CONFIG_DIR is taken
// as it is, while XDG_CONFIG_HOME must be absolute. With only HOME=/home/user the result is
// /home/user/.config/quarnell.
fs::path SettingsFolder() {
    if (const char* dir = getenv("QUARNELL_CONFIG_DIR"); dir && *dir) return fs::path(dir);
    if (const char* xdg = getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "quarnell";
    if (const char* home = getenv("HOME"); home && *home) return fs::path(home) / ".config" / "quarnell";
    return {};
}

long OpenRegistryKey(std::string_view path, RegKey& key) {
    // Cleared first, so that every failure leaves the caller with a closed key.
    key = RegKey{};
    const auto normal = NormalisePath(path);
    if (!normal) return kRegInvalidParameter;
    std::lock_guard lock(gStoreMutex);
    if (!KeyExists(LoadStore(), *normal)) return kRegFileNotFound;
    key.path = *normal;
    key.open = true;
    return kRegSuccess;
}

long CreateRegistryKey(std::string_view path, RegKey& key) {
    key = RegKey{};
    const auto normal = NormalisePath(path);
    if (!normal) return kRegInvalidParameter;
    std::lock_guard lock(gStoreMutex);
    Store store = LoadStore();
    // An existing key, even one that is only the parent of another, is opened without writing the
    // file.
    if (!KeyExists(store, *normal)) {
        store.push_back(Key{*normal, {}});
        if (const long result = SaveStore(store); result != kRegSuccess) return result;
    }
    key.path = *normal;
    key.open = true;
    return kRegSuccess;
}

long CloseRegistryKey(RegKey& key) {
    // Closing a key twice reports an invalid parameter, as the first call cleared the open flag.
    if (!key.open) return kRegInvalidParameter;
    key = RegKey{};
    return kRegSuccess;
}

long QueryRegistryValue(const RegKey& key, std::string_view name, uint32_t* type, void* data, uint32_t* size) {
    // A null data with a size asks only for the length; data without a size is refused because its
    // capacity would be unknown.
    if (!key.open || !ValidName(name) || (data && !size)) return kRegInvalidParameter;
    std::lock_guard lock(gStoreMutex);
    Store store = LoadStore();
    Key* found = FindKey(store, key.path);
    Value* value = found ? FindValue(*found, name) : nullptr;
    if (!value) return kRegFileNotFound;
    const auto length = static_cast<uint32_t>(value->data.size());
    if (type) *type = value->type;
    // size carries the capacity in and the length out. When the buffer is too small nothing is
    // copied, but the type and the needed length are already filled in.
    if (data && *size < length) {
        *size = length;
        return kRegMoreData;
    }
    if (data && length > 0) std::memcpy(data, value->data.data(), length);
    if (size) *size = length;
    return kRegSuccess;
}

long SetRegistryValue(const RegKey& key, std::string_view name, uint32_t type, const void* data, uint32_t size) {
    if (!key.open || !ValidName(name) || size > kRegMaxValueBytes || (size > 0 && !data)) return kRegInvalidParameter;
    std::lock_guard lock(gStoreMutex);
    Store store = LoadStore();
    Key* found = FindKey(store, key.path);
    // The key may exist only as a parent, or its record may be gone since it was opened; it gets a
    // record here. The pointer is taken after push_back, which may move the elements.
    if (!found) {
        store.push_back(Key{key.path, {}});
        found = &store.back();
    }
    Value* value = FindValue(*found, name);
    if (!value) {
        found->values.push_back(Value{std::string(name), type, {}});
        value = &found->values.back();
    }
    value->type = type;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // A size of 0 stores an empty value, and data may then be null.
    value->data.assign(bytes, bytes + size);
    return SaveStore(store);
}

long DeleteRegistryValue(const RegKey& key, std::string_view name) {
    if (!key.open || !ValidName(name)) return kRegInvalidParameter;
    std::lock_guard lock(gStoreMutex);
    Store store = LoadStore();
    Key* found = FindKey(store, key.path);
    if (!found) return kRegFileNotFound;
    auto& values = found->values;
    const auto it = std::find_if(values.begin(), values.end(), [&](const Value& v) { return SameText(v.name, name); });
    if (it == values.end()) return kRegFileNotFound;
    // The file is rewritten only once a value was really removed; both failures above leave it
    // untouched.
    values.erase(it);
    return SaveStore(store);
}

long QueryRegistryDword(const RegKey& key, std::string_view name, uint32_t& value) {
    uint8_t bytes[4] = {};
    uint32_t size = sizeof bytes;
    const long result = QueryRegistryValue(key, name, nullptr, bytes, &size);
    if (result != kRegSuccess) return result;
    // Only the length is checked, not the stored type. Longer values have already failed with
    // kRegMoreData, so this catches the shorter ones.
    if (size != sizeof bytes) return kRegInvalidParameter;
    value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return kRegSuccess;
}

long SetRegistryDword(const RegKey& key, std::string_view name, uint32_t value) {
    // Lowest byte first whatever the machine's byte order: 513 is stored as 01 02 00 00.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return SetRegistryValue(key, name, kRegDword, bytes, sizeof bytes);
}

long QueryRegistryString(const RegKey& key, std::string_view name, char* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return kRegInvalidParameter;
    // No value is longer than kRegMaxValueBytes, so a huge capacity need not be allocated in full.
    std::vector<char> bytes(std::min<size_t>(capacity, kRegMaxValueBytes));
    uint32_t size = static_cast<uint32_t>(bytes.size());
    const long result = QueryRegistryValue(key, name, nullptr, bytes.data(), &size);
    if (result != kRegSuccess) return result;
    // Texts may have been stored without their terminator: add one when it fits.
    const size_t length = strnlen(bytes.data(), size);
    // The text ends at its first zero byte or at the end of the data. Five characters stored
    // without a terminator do not fit a capacity of 5, as the added one makes six.
    if (length + 1 > capacity) return kRegMoreData;
    std::memcpy(buffer, bytes.data(), length);
    buffer[length] = '\0';
    return kRegSuccess;
}

long SetRegistryString(const RegKey& key, std::string_view name, std::string_view text) {
    if (text.size() + 1 > kRegMaxValueBytes) return kRegInvalidParameter;
    // A string_view need not end in a zero byte; the copy supplies the terminator, which is stored
    // as part of the value.
    std::string stored(text);
    return SetRegistryValue(key, name, kRegSz, stored.c_str(), static_cast<uint32_t>(stored.size() + 1));
}

}  // namespace platform
