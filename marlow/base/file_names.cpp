/*
 * Builds, splits, checks and cleans host paths kept as UTF-16 text, with "/" as the delimiter
 * despite the "Backslash" in some names. The splitting functions rest on LastDelimiterW, whose
 * position counted from 1 doubles as the length of the text up to and including the delimiter.
 * Only the functions that touch the disk convert to UTF-8, through Narrow. MakeUniqueFileNameW
 * joins the parts: it cleans the path, asks the disk whether the name is taken, then numbers the
 * stem.
 */
#include "marlow/base/file_names.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"

namespace {

// "\" is in this set, so the character tests let it pass; the sanitizers need a test of their own
// to replace it.
constexpr std::u16string_view kNamePunctuation = u" \\+-=!()[]{}#$.,;%&~^@'`";
// "/" is among these, so path mode has to skip it before it asks FileNameCharW, or every delimiter
// would become "_".
constexpr std::u16string_view kNeverInNames = u"*?/\":<>|";
// Tries of MakeUniqueFileNameW before it gives up on numbering.
constexpr int kMaxUniqueNameTries = 1000000;

std::string Narrow(std::u16string_view text) { return WideToUtf8(text); }

}  // namespace

bool PrintableCharW(char16_t c) {
    if (c == u'\t' || c == u'\n' || c == u'\r') return true;
    return !(c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF);
}

bool FileNameCharW(char16_t c) {
    // Must come before PrintableCharW, which accepts tab, line feed and carriage return; none of
    // them may stand in a name.
    if (c < 32) return false;
    if (kNeverInNames.find(c) != std::u16string_view::npos) return false;
    return PrintableCharW(c) || kNamePunctuation.find(c) != std::u16string_view::npos;
}

bool FileNameCharA(uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // Bytes of multi-byte UTF-8 characters: letters of other scripts.
    if (c >= 0x80) return true;
    return kNamePunctuation.find(static_cast<char16_t>(c)) != std::u16string_view::npos;
}

std::u16string JoinPathW(std::u16string_view folder, std::u16string_view name) {
    if (name.empty()) return std::u16string(folder);
    // Keeps a single "/" at the joint: "/a/" and "/b" give "/a/b", as do "/a" and "b" on the next
    // line.
    if (name.front() == u'/') return ExcludeTrailingBackslashW(folder) + std::u16string(name);
    return IncludeTrailingBackslashW(folder) + std::u16string(name);
}

std::u16string JoinPath3W(std::u16string_view folder, std::u16string_view name1, std::u16string_view name2) {
    return JoinPathW(JoinPathW(folder, name1), name2);
}

std::u16string IncludeTrailingBackslashW(std::u16string_view text) {
    std::u16string out(text);
    if (out.empty() || out.back() != u'/') out += u'/';
    return out;
}

std::u16string ExcludeTrailingBackslashW(std::u16string_view text) {
    std::u16string out(text);
    if (!out.empty() && out.back() == u'/') out.pop_back();
    return out;
}

bool IsPathDelimiterW(std::u16string_view text, size_t i) { return i >= 1 && i <= text.size() && text[i - 1] == u'/'; }

size_t LastDelimiterW(std::u16string_view delimiters, std::u16string_view text) {
    const size_t at = text.find_last_of(delimiters);
    return at == std::u16string_view::npos ? 0 : at + 1;
}

std::u16string ExtractFilePathW(std::u16string_view path) {
    // For "/a/b.txt" the last "/" is at position 3, so the first 3 characters, "/a/", are the
    // path. Without a "/" the position is 0 and the path empty.
    return std::u16string(path.substr(0, LastDelimiterW(u"/", path)));
}

std::u16string ExtractFileDirW(std::u16string_view path) {
    std::u16string dir = ExtractFilePathW(path);
    // "/" and "//" stay whole.
    if (dir.size() > 1 && dir.back() == u'/' && dir[dir.size() - 2] != u'/') dir.pop_back();
    return dir;
}

std::u16string ExtractFileDriveW(std::u16string_view path) {
    if (path.size() < 2 || path[0] != u'/' || path[1] != u'/') return {};
    const size_t server = path.find(u'/', 2);
    if (server == std::u16string_view::npos) return std::u16string(path);
    const size_t share = path.find(u'/', server + 1);
    // In "//srv/share/x" the search ends at index 11, which leaves "//srv/share". With nothing
    // after the share, `share` is npos and substr takes the whole text.
    return std::u16string(path.substr(0, share));
}

std::u16string ExtractFileNameW(std::u16string_view path) {
    return std::u16string(path.substr(LastDelimiterW(u"/", path)));
}

std::u16string ExtractFileExtW(std::u16string_view path) {
    // Looking for "/" as well as "." keeps a dot in a folder's name from starting an extension:
    // "/a.b/c" ends the search at "/" and has none, while "x.tar.gz" gives ".gz".
    const size_t dot = LastDelimiterW(u"./", path);
    if (dot == 0 || path[dot - 1] != u'.') return {};
    return std::u16string(path.substr(dot - 1));
}

std::u16string ChangeFileExtW(std::u16string_view name, std::u16string_view ext) {
    const std::u16string old = ExtractFileExtW(name);
    // `ext` brings its own dot; an empty one removes the extension.
    return std::u16string(name.substr(0, name.size() - old.size())) + std::u16string(ext);
}

bool FileExistsW(std::u16string_view path) {
    struct stat st{};
    // stat follows symbolic links, so the target decides; whatever exists and is not a folder
    // counts as a file.
    return ::stat(Narrow(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExistsW(std::u16string_view path) {
    struct stat st{};
    return ::stat(Narrow(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectoriesW(std::u16string_view path) {
    if (path.empty()) return false;
    const std::u16string p = ExcludeTrailingBackslashW(path);
    if (p.size() <= 2 && !p.empty() && DirectoryExistsW(p)) return true;
    if (p.empty() || DirectoryExistsW(p)) return true;
    const std::u16string parent = ExtractFilePathW(p);
    if (parent == p) return true;
    // The parent comes with its "/" at the end, which the inner call strips. For "/a/b" the calls
    // go down through "/a/" to "/", which strips to empty and ends the recursion; the folders are
    // then made from the top down.
    if (!parent.empty() && !ForceDirectoriesW(parent)) return false;
    // EEXIST is no failure when another process made the same folder after the check above.
    return ::mkdir(Narrow(p).c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExistsW(p));
}

std::string SanitizeFileName(std::string_view name, bool pathMode) {
    std::string out(name);
    for (char& c : out) {
        // Works byte by byte; bytes from 0x80 up pass unchanged, so a multi-byte UTF-8 character
        // is never cut apart.
        const uint8_t u = static_cast<uint8_t>(c);
        if (pathMode && c == '/') continue;
        if (!FileNameCharA(u) || c == '\\') c = '_';
    }
    return out;
}

// Replaces one unit by one, so the length never changes, and the result equals that length.
size_t SanitizeFileNameW(std::u16string& name, bool pathMode) {
    size_t i = 0;
    for (; i < name.size(); ++i) {
        char16_t& c = name[i];
        if (pathMode && c == u'/') continue;
        if (!FileNameCharW(c) || (!pathMode && c == u'\\')) c = u'_';
    }
    return i;
}

std::u16string SanitizedFileNameW(std::u16string_view name, bool pathMode) {
    std::u16string out(name);
    SanitizeFileNameW(out, pathMode);
    return out;
}

std::u16string MakeUniqueFileNameW(std::u16string_view path) {
    const std::u16string clean = SanitizedFileNameW(path, true);
    const auto taken = [](const std::u16string& p) { return FileExistsW(p) || DirectoryExistsW(p); };
    if (!taken(clean)) return clean;
    const std::u16string ext = ExtractFileExtW(clean);
    const std::u16string stem = clean.substr(0, clean.size() - ext.size());
    std::u16string candidate = clean;
    for (int n = 1; n <= kMaxUniqueNameTries; ++n) {
        candidate = stem + u"[" + Utf8ToWide(std::to_string(n)) + u"]" + ext;
        if (!taken(candidate)) break;
    }
    return candidate;
}

bool IsDotName(std::u16string_view name) { return name == u"." || name == u".."; }
