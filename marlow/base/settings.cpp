/*
 * Reads and edits INI text by parsing it into sections of lines, finding names without regard to
 * ASCII case and writing the whole structure back. A settings write parses the file, changes one
 * line in memory and hands everything to WriteIni, which swaps the finished file in; comments and
 * blank lines pass through as raw text. TIniText keeps one parse for many lookups. The typed
 * settings functions all go through the string ones.
 */
#include "marlow/base/settings.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "byteio/staged_file.h"
#include "marlow/base/wide_text.h"

namespace fs = std::filesystem;

namespace {

struct IniLine {
    std::string key;    // empty for a section header or another line
    std::string value;
    std::string raw;    // the line as read (kept for comments and headers)
};

struct IniSection {
    std::string name;
    std::vector<IniLine> lines;
};

// Lines before the first header live in a section with an empty name.
using IniFile = std::vector<IniSection>;

// Carriage returns go too, so a file with CRLF line ends gives the same keys and values as one
// with LF.
std::string Trim(std::string_view text) {
    size_t b = 0;
    while (b < text.size() && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r')) ++b;
    size_t e = text.size();
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) --e;
    return std::string(text.substr(b, e - b));
}

IniFile ParseIniStream(std::istream& in) {
    // The nameless section exists from the start at index 0, so back() below has a section to add
    // to even before a header is read.
    IniFile file(1);
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            file.push_back({Trim(std::string_view(t).substr(1, t.size() - 2)), {}});
            continue;
        }
        IniLine entry;
        entry.raw = line;
        // The first = splits the line: "a = b=c" gives key "a" and value "b=c". A line without =,
        // one starting with ; or one with nothing before = keeps an empty key and survives only as
        // raw.
        const size_t eq = t.find('=');
        if (eq != std::string::npos && t[0] != ';') {
            entry.key = Trim(std::string_view(t).substr(0, eq));
            entry.value = Trim(std::string_view(t).substr(eq + 1));
        }
        file.back().lines.push_back(std::move(entry));
    }
    return file;
}

// A file that cannot be opened yields one empty nameless section: reads then fall back to their
// defaults and a first write starts from nothing.
IniFile ParseIni(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return ParseIniStream(in);
}

bool WriteIni(const fs::path& path, const IniFile& file) {
    std::ostringstream out;
    for (size_t i = 0; i < file.size(); ++i) {
        if (i > 0) out << '[' << file[i].name << "]\n";
        for (const IniLine& l : file[i].lines) {
            if (l.key.empty()) out << l.raw << '\n';
            else out << l.key << '=' << l.value << '\n';
        }
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // Written beside the file and renamed over it, so a reader never sees half
    // a file. Without a home the folder is a shared one under /tmp: the new
    // file is written through the descriptor that made it and renamed in the
    // folder the walk held, so nothing another user puts under either name or
    // on the way is written through.
    StagedFile staged(path.string());
    if (!staged.Prepare()) return false;
    const std::string text = out.str();
    // write may take only part of the text, so the loop goes on from done. An interrupted call is
    // repeated; any other failure returns before Commit, so the unfinished text does not replace
    // the old file.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(staged.Descriptor(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return staged.Commit() == 0;
}

// The search starts at 1, so keys above the first header are never found. The first of several
// sections with one name wins. The pointer may go stale once a section is added to or removed from
// file.
IniSection* FindSection(IniFile& file, std::string_view section) {
    for (size_t i = 1; i < file.size(); ++i)
        if (AsciiEqualNoCase(file[i].name, section)) return &file[i];
    return nullptr;
}

const IniLine* FindKey(const IniSection& s, std::string_view key) {
    for (const IniLine& l : s.lines)
        if (!l.key.empty() && AsciiEqualNoCase(l.key, key)) return &l;
    return nullptr;
}

}  // namespace

namespace {

// At most kSettingsMaxValue bytes, never ending inside a UTF-8 sequence.
std::string CutValue(std::string_view value) {
    if (value.size() <= kSettingsMaxValue) return std::string(value);
    // value[end] is the first byte to be dropped. If a two-byte character sits at 1022 and 1023,
    // byte 1023 is a continuation byte, so end steps back to 1022 and the character goes as a
    // whole.
    size_t end = kSettingsMaxValue;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    return std::string(value.substr(0, end));
}

}  // namespace

struct TIniText::Parsed {
    IniFile file;
};

// Defaulted here and not in the header, where Parsed is incomplete and unique_ptr could not delete
// it.
TIniText::TIniText() = default;
TIniText::~TIniText() = default;
TIniText::TIniText(TIniText&&) noexcept = default;
TIniText& TIniText::operator=(TIniText&&) noexcept = default;

TIniText TIniText::FromText(std::string_view text) {
    TIniText ini;
    std::istringstream in{std::string(text)};
    ini.parsed_ = std::make_unique<Parsed>(Parsed{ParseIniStream(in)});
    return ini;
}

std::optional<std::string> TIniText::Get(std::string_view section, std::string_view key) const {
    // Null in an object that was default-constructed or moved from; it then answers as if empty.
    if (!parsed_) return std::nullopt;
    const IniSection* s = FindSection(parsed_->file, section);
    const IniLine* l = s ? FindKey(*s, key) : nullptr;
    if (!l) return std::nullopt;
    return CutValue(l->value);
}

std::string TIniText::Get(std::string_view section, std::string_view key, std::string_view def) const {
    return Get(section, key).value_or(CutValue(def));
}

// A variable that is set but empty counts as unset. MARLOW_CONFIG_DIR is used as it stands,
// without a marlow folder added.
fs::path MarlowConfigDir() {
    if (const char* dir = std::getenv("MARLOW_CONFIG_DIR"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg) / "marlow";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "marlow";
    return fs::path("/tmp") / "marlow";
}

std::string SettingsFileName() { return (MarlowConfigDir() / "tlv.ini").string(); }

std::string IniFileReadString(std::string_view section, std::string_view key, std::string_view def,
                              const fs::path& fileName) {
    IniFile file = ParseIni(fileName);
    std::string value(def);
    if (IniSection* s = FindSection(file, section)) {
        if (const IniLine* l = FindKey(*s, key)) value = l->value;
    }
    if (value.size() > kSettingsMaxValue) value.resize(kSettingsMaxValue);
    return value;
}

std::string SettingsReadString(std::string_view section, std::string_view key, std::string_view def) {
    return IniFileReadString(section, key, def, SettingsFileName());
}

std::string SettingsGetString(std::string_view section, std::string_view key, std::string_view def) {
    return SettingsReadString(section, key, def);
}

bool SettingsWriteString(std::string_view section, std::string_view key, std::string_view value) {
    // WriteIni prints a line with an empty key from raw, so the value would be lost.
    if (key.empty() || section.empty()) return false;
    // Line breaks would split the value into lines of their own.
    if (value.find_first_of("\r\n") != std::string_view::npos) return false;
    const fs::path path = SettingsFileName();
    IniFile file = ParseIni(path);
    IniSection* s = FindSection(file, section);
    if (!s) {
        file.push_back({std::string(section), {}});
        s = &file.back();
    }
    for (IniLine& l : s->lines) {
        // Only the first match changes, which is also the one FindKey reads; the line keeps its
        // place and the spelling of its key.
        if (!l.key.empty() && AsciiEqualNoCase(l.key, key)) {
            l.value = std::string(value);
            return WriteIni(path, file);
        }
    }
    s->lines.push_back({std::string(key), std::string(value), {}});
    return WriteIni(path, file);
}

bool SettingsWriteValue(std::string_view section, std::string_view key, std::string_view value) {
    return SettingsWriteString(section, key, value);
}

// The whole text must be a 32-bit number: "12x" and "3000000000" both give def. from_chars does
// not accept a plus sign, so one is skipped first.
int64_t SettingsReadInt(std::string_view section, std::string_view key, int32_t def) {
    const std::string text = SettingsReadString(section, key, "");
    int32_t value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return def;
    return value;
}

bool SettingsWriteInt(std::string_view section, std::string_view key, int32_t value) {
    return SettingsWriteString(section, key, std::to_string(value));
}

bool SettingsReadBool(std::string_view section, std::string_view key, bool def) {
    return SettingsReadInt(section, key, def ? 1 : 0) != 0;
}

bool SettingsWriteBool(std::string_view section, std::string_view key, bool flag) {
    return SettingsWriteString(section, key, flag ? "1" : "0");
}

// A section that is not there counts as success and the file is left unwritten. Comment lines
// inside the section go with it.
bool SettingsEraseSection(std::string_view section) {
    const fs::path path = SettingsFileName();
    IniFile file = ParseIni(path);
    for (size_t i = 1; i < file.size(); ++i) {
        if (AsciiEqualNoCase(file[i].name, section)) {
            file.erase(file.begin() + static_cast<std::ptrdiff_t>(i));
            return WriteIni(path, file);
        }
    }
    return true;
}

bool SettingsClearSection(std::string_view section) { return SettingsEraseSection(section); }

// A header followed only by comments or blank lines does not count; at least one key must be
// present.
bool SettingsSectionExists(std::string_view section) {
    IniFile file = ParseIni(SettingsFileName());
    const IniSection* s = FindSection(file, section);
    if (!s) return false;
    for (const IniLine& l : s->lines)
        if (!l.key.empty()) return true;
    return false;
}

bool SettingsHasSection(std::string_view section) { return SettingsSectionExists(section); }
