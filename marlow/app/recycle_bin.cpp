/*
 * Collects the original paths of trashed items and answers whether a file or folder is among them.
 * TrashFolders names the places to look, BuildRecycledListFrom reads their .trashinfo files
 * through ReadSmallFile and ParseTrashInfo, and the sorted result is published in gList under
 * gLock. IsInRecycleBin only consults a list that already exists, while IsRecycledFolder builds it
 * on demand. The list is a snapshot: later changes in the trash show only after FreeRecycledList
 * and a new build, or a direct call of BuildRecycledListFrom.
 */
#include "marlow/app/recycle_bin.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

#include "marlow/base/masks.h"
#include "marlow/base/wide_text.h"
#include "marlow/devices/mount_paths.h"
#include "marlow/devices/storage_view.h"

namespace fs = std::filesystem;

namespace {

std::mutex gLock;
// Null means not built yet; an empty vector means that a scan ran and found nothing, and
// BuildRecycledList does not repeat it.
std::unique_ptr<std::vector<std::u16string>> gList;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns "%41b" into "Ab", since 4 * 16 + 1 is 65. A broken escape fails the whole text instead of
// being kept as it stands, and so do an empty result and a NUL byte, which would cut the path
// short in system calls.
std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (out.empty() || out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

std::string_view TrimLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

std::optional<std::string> ReadSmallFile(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit is asked for, so a full buffer shows that the file is too large
    // without relying on its reported size.
    std::string bytes(kMaxTrashInfoBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got > kMaxTrashInfoBytes) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

std::u16string FolderPart(std::u16string_view path) {
    const size_t slash = path.rfind(u'/');
    return std::u16string(slash == std::u16string_view::npos ? std::u16string_view{} : path.substr(0, slash + 1));
}

}  // namespace

std::optional<std::string> ParseTrashInfo(std::string_view bytes) {
    if (bytes.size() > kMaxTrashInfoBytes) return std::nullopt;
    bool inGroup = false, seenGroup = false;
    size_t pos = 0;
    while (pos <= bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view line = TrimLine(bytes.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inGroup = line == "[Trash Info]";
            // The first group must be [Trash Info]; other groups may follow, but their keys are
            // ignored.
            if (!seenGroup && !inGroup) return std::nullopt;
            seenGroup = true;
            continue;
        }
        if (!seenGroup) return std::nullopt;
        if (inGroup && line.substr(0, 5) == "Path=") return PercentDecode(TrimLine(line.substr(5)));
    }
    return std::nullopt;
}

std::vector<TTrashFolder> TrashFolders() {
    std::vector<TTrashFolder> folders;
    fs::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) data = fs::path(home) / ".local" / "share";
    if (!data.empty()) folders.push_back({data / "Trash", {}});
    const std::string uid = std::to_string(::getuid());
    for (const std::string& mount : HostMountPaths()) {
        const fs::path top = mount;
        folders.push_back({top / (".Trash-" + uid), top});
        folders.push_back({top / ".Trash" / uid, top});
    }
    return folders;
}

void BuildRecycledList() {
    {
        std::lock_guard guard(gLock);
        if (gList) return;
    }
    // Called with gLock released, because BuildRecycledListFrom takes it itself and one thread
    // must not lock a std::mutex twice.
    BuildRecycledListFrom(TrashFolders());
}

void BuildRecycledListFrom(const std::vector<TTrashFolder>& folders) {
    auto list = std::make_unique<std::vector<std::u16string>>();
    for (const TTrashFolder& folder : folders) {
        std::error_code ec;
        // With ec given, a missing or unreadable info folder yields an empty range instead of an
        // exception.
        for (const auto& entry : fs::directory_iterator(folder.Folder / "info", ec)) {
            if (list->size() >= kMaxTrashEntries) break;
            if (entry.path().extension() != ".trashinfo") continue;
            const auto bytes = ReadSmallFile(entry.path());
            if (!bytes) continue;
            const auto original = ParseTrashInfo(*bytes);
            if (!original) continue;
            fs::path path = *original;
            if (path.is_relative()) {
                // A relative docs/a.txt under the top /mnt/usb is listed as /MNT/USB/DOCS/A.TXT;
                // the home trash has no top, so a relative path there is dropped.
                if (folder.Top.empty()) continue;
                path = folder.Top / path;
            }
            list->push_back(WideUpper(Utf8ToWide(path.lexically_normal().string())));
        }
    }
    // The binary search in IsInRecycleBin needs this order.
    std::sort(list->begin(), list->end());
    std::lock_guard guard(gLock);
    gList = std::move(list);
}

void FreeRecycledList() {
    std::lock_guard guard(gLock);
    gList.reset();
}

// The pointer outlives the lock, so it may be used only until the list is freed or built again.
const std::vector<std::u16string>* RecycledList() {
    std::lock_guard guard(gLock);
    return gList.get();
}

bool IsInRecycleBin(std::u16string_view folder, std::u16string_view name, const TStorage* currentPartition) {
    std::lock_guard guard(gLock);
    if (!gList || !currentPartition) return false;
    std::u16string upper = WideUpper(name);
    if (!upper.empty() && (upper.back() == u'\\' || upper.back() == u'/')) upper.pop_back();
    const std::u16string folderUpper = WideUpper(folder);
    if (std::binary_search(gList->begin(), gList->end(), folderUpper + upper)) return true;
    if (!IsFatPartition(*currentPartition) || upper.size() <= 1) return false;
    // A deleted TEST.TXT may come back from FAT as _EST.TXT; the mask ?EST.TXT still finds the
    // listed name. A one-letter name would become a bare ? and match too much, hence the length
    // test above.
    upper[0] = u'?';
    const std::u16string mask = folderUpper + upper;
    return std::any_of(gList->begin(), gList->end(),
                       [&mask](const std::u16string& entry) { return MatchesMaskListW(entry, mask); });
}

bool IsRecycledFolder(std::u16string_view path) {
    BuildRecycledList();
    std::lock_guard guard(gLock);
    if (!gList) return false;
    std::u16string wanted = WideUpper(path);
    if (wanted.empty() || wanted.back() != u'/') wanted += u'/';
    return std::any_of(gList->begin(), gList->end(),
                       [&wanted](const std::u16string& entry) { return FolderPart(entry) == wanted; });
}
