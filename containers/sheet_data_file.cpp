#include "containers/sheet_data_file.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "containers/descriptor_text.h"

namespace fs = std::filesystem;

namespace {

// Folder entries looked at for one case-blind match; a real folder of disc
// images has a handful, and a huge one must not stall the open.
constexpr size_t kMaxEntriesScanned = 10000;
// Folders a relative name may go down.
constexpr size_t kMaxComponents = 64;

// A folder as the file system names it: the empty prefix is the current one.
fs::path Folder(const fs::path& path) { return path.empty() ? fs::path(".") : path; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string_view> Components(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !IsSeparator(name[i])) continue;
        const std::string_view part = name.substr(start, i - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = i + 1;
    }
    return parts;
}

// An absolute POSIX or Windows path, or a drive or volume prefix ("C:",
// "Disk:Folder:"): none of these says where below the sheet the file is.
bool IsRooted(std::string_view name) {
    return (!name.empty() && IsSeparator(name[0])) || name.find(':') != std::string_view::npos;
}

// The entry of `folder` named `part`, exactly or else by the only entry
// whose name differs in ASCII case alone.
bool MatchEntry(const fs::path& folder, std::string_view part, fs::path& out) {
    std::error_code ec;
    const fs::path exact = folder / std::string(part);
    if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found && !ec) {
        out = exact;
        return true;
    }
    fs::directory_iterator it(Folder(folder), ec), end;
    size_t seen = 0, matches = 0;
    for (; !ec && it != end && seen < kMaxEntriesScanned; it.increment(ec), ++seen) {
        const fs::path name = it->path().filename();
        if (SameText(name.string(), part)) {
            out = folder / name;
            ++matches;
        }
    }
    return matches == 1;
}

// True when `inner` is `outer` or lies below it, both made canonical, so a
// linked folder cannot lead out of the sheet's tree.
bool StaysInside(const fs::path& outer, const fs::path& inner) {
    std::error_code ec;
    const fs::path a = fs::canonical(Folder(outer), ec);
    if (ec) return false;
    const fs::path b = fs::canonical(Folder(inner), ec);
    if (ec) return false;
    auto ai = a.begin(), bi = b.begin();
    for (; ai != a.end(); ++ai, ++bi)
        if (bi == b.end() || *ai != *bi) return false;
    return true;
}

SheetFileLookup Resolve(const fs::path& folder, const std::vector<std::string_view>& parts, std::string& out) {
    if (parts.empty() || parts.size() > kMaxComponents) return SheetFileLookup::kMissing;
    fs::path at = folder;
    for (std::string_view part : parts) {
        if (part == "..") return SheetFileLookup::kOutside;
        fs::path next;
        if (!MatchEntry(at, part, next)) return SheetFileLookup::kMissing;
        at = next;
    }
    const std::string path = at.string();
    if (path.size() >= kMaxHostPath || !IsRegularFile(path)) return SheetFileLookup::kMissing;
    if (!StaysInside(folder, at.parent_path())) return SheetFileLookup::kOutside;
    out = path;
    return SheetFileLookup::kFound;
}

}  // namespace

bool ReadSheetFileName(std::string_view line, int& position, std::string& name) {
    size_t at = position < 0 ? line.size() : static_cast<size_t>(position);
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at >= line.size()) return false;
    const char quote = line[at];
    if (quote == '"' || quote == '\'') {
        const size_t close = line.find(quote, at + 1);
        if (close == std::string_view::npos) return false;
        name.assign(line.substr(at + 1, close - at - 1));
        position = static_cast<int>(close + 1);
        return !name.empty();
    }
    size_t end = line.size();
    while (end > at && IsBlank(line[end - 1])) --end;
    // A bare name runs to the last blank: the file type comes after it.
    size_t cut = end;
    while (cut > at && !IsBlank(line[cut - 1])) --cut;
    size_t nameEnd = cut > at ? cut : end;
    while (nameEnd > at && IsBlank(line[nameEnd - 1])) --nameEnd;
    name.assign(line.substr(at, nameEnd - at));
    position = static_cast<int>(nameEnd);
    return !name.empty();
}

SheetFileLookup FindSheetDataFile(const std::string& sheetPath, std::string_view name, std::string& out) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return SheetFileLookup::kMalformed;
    const size_t slash = sheetPath.rfind('/');
    const fs::path folder = slash == std::string::npos ? fs::path() : fs::path(sheetPath.substr(0, slash + 1));
    // A rooted name says nothing of where below the sheet its file is.
    SheetFileLookup whole = SheetFileLookup::kOutside;
    if (!IsRooted(name)) {
        whole = Resolve(folder, Components(name), out);
        if (whole == SheetFileLookup::kFound) return whole;
    }
    const size_t cut = name.find_last_of("/\\:");
    const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    if (!last.empty() && last != "." && last != ".." && Resolve(folder, {last}, out) == SheetFileLookup::kFound)
        return SheetFileLookup::kFound;
    out.clear();
    return whole;
}

SheetFileLookup ReadSheetDataFile(const std::string& sheetPath, std::string_view line, int& position,
                                  std::string& out) {
    std::string name;
    if (!ReadSheetFileName(line, position, name)) return SheetFileLookup::kMalformed;
    return FindSheetDataFile(sheetPath, name, out);
}
