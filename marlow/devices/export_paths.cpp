#include "marlow/devices/export_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/file_name.h"
#include "marlow/base/file_names.h"
#include "marlow/base/wide_text.h"
#include "platform/rename_no_replace.h"

namespace {

// A folder full of numbered copies is a sign of a loop, not of a user.
constexpr int kMaxNumberedNames = 100000;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// 0 with the folder open, or the errno; EEXIST-like answers (the name is
// there but is no real folder) come back as ENOTDIR.
int MakeOrOpenFolder(int parent, const std::string& name, TFolderFd& out) {
    if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    const int fd = openat(parent, name.c_str(), kFolderFlags);
    if (fd < 0) return errno == ELOOP ? ENOTDIR : errno;
    out = TFolderFd(fd);
    return 0;
}

}  // namespace

std::string FitHostName(std::string_view name, std::string_view suffix) {
    return filename::FitKeepingExtension(name, suffix, filename::kHostNameMaxBytes, false);
}

std::string WithEnding(std::string_view name, std::string_view ending) {
    const size_t room = filename::kHostNameMaxBytes - ending.size();
    return filename::FitKeepingExtension(name, "", room, false).append(ending);
}

std::string SafeExportName(std::u16string_view name) {
    if (name.empty() || name == u".") return "_";
    if (name == u"..") return "__";
    // A volume's name holds up to 255 UTF-16 units, up to three bytes each
    // in UTF-8; a host folder entry holds 255 bytes.
    return FitHostName(WideToUtf8(SanitizedFileNameW(name, false)));
}

std::vector<std::string> SafeExportPath(std::u16string_view relative) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find(u'\\', start);
        if (end == std::u16string_view::npos) end = relative.size();
        if (end > start) parts.push_back(SafeExportName(relative.substr(start, end - start)));
        start = end + 1;
    }
    return parts;
}

std::u16string TreePathLastPart(std::u16string_view path) {
    const size_t cut = path.rfind(u'\\');
    return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

std::string NumberedName(const std::string& name, int n) {
    // Cut after numbering, so a name that fits only just keeps its number.
    return FitHostName(name, "[" + std::to_string(n) + "]");
}

int OpenBaseFolder(const std::string& path, TFolderFd& out) {
    if (path.empty()) return ENOENT;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    out = TFolderFd(fd);
    return 0;
}

int OpenExportFolder(const TFolderFd& base, const std::vector<std::string>& parts, TFolderFd& out,
                     std::string& shown) {
    TFolderFd current(dup(base.Get()));
    if (!current.Valid()) return errno;
    shown.clear();
    for (const std::string& part : parts) {
        TFolderFd next;
        std::string used = part;
        int error = MakeOrOpenFolder(current.Get(), used, next);
        for (int n = 1; error == ENOTDIR && n <= kMaxNumberedNames; ++n) {
            used = NumberedName(part, n);
            error = MakeOrOpenFolder(current.Get(), used, next);
        }
        if (error != 0) return error;
        shown += used + "/";
        current = std::move(next);
    }
    out = std::move(current);
    return 0;
}

int CreateExportFile(const TFolderFd& folder, const std::string& name, int& fd, std::string& created) {
    std::string used = name;
    for (int n = 1; n <= kMaxNumberedNames + 1; ++n) {
        fd = openat(folder.Get(), used.c_str(), kNewFileFlags, 0666);
        if (fd >= 0) {
            created = used;
            return 0;
        }
        if (errno != EEXIST) return errno;
        used = NumberedName(name, n);
    }
    return EEXIST;
}

int RenameExportFile(const TFolderFd& folder, const std::string& from, const std::string& to, std::string& made) {
    std::string used = to;
    for (int n = 1; n <= kMaxNumberedNames + 1; ++n) {
        const int error = platform::RenameNoReplace(folder.Get(), from.c_str(), folder.Get(), used.c_str());
        if (error == 0) {
            made = used;
            return 0;
        }
        if (error != EEXIST) return error;
        used = NumberedName(to, n);
    }
    return EEXIST;
}
