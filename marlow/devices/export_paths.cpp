/*
 * Makes the folders and files of an export below one open base folder. Names from the volume pass
 * through SafeExportName, then are created relative to an open descriptor, one component at a
 * time, so a link swapped in along the way is not followed. Where a name is taken, NumberedName
 * supplies the next try. TExportPlaces sits above this and remembers which host folder each source
 * folder was given, so OpenExportFolder can walk back to it through Parts.
 */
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

// O_NOFOLLOW with O_DIRECTORY refuses a link or a file standing under the name.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_EXCL makes the creation itself the test for a free name, leaving no gap between looking and
// creating; even a dangling link counts as taken.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// 0 with the folder open, or the errno; EEXIST-like answers (the name is
// there but is no real folder) come back as ENOTDIR. `made` says whether the
// folder is new.
int MakeOrOpenFolder(int parent, const std::string& name, TFolderFd& out, bool* made = nullptr) {
    // Creating comes first and EEXIST is no failure, so a folder that appears meanwhile is simply
    // opened.
    const bool isNew = mkdirat(parent, name.c_str(), 0777) == 0;
    if (!isNew && errno != EEXIST) return errno;
    if (made != nullptr) *made = isNew;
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
    // The ending's bytes are set aside first: ".partial" takes 8 of 255 and leaves 247 for the
    // name. The ending must not be longer than the limit, or the unsigned subtraction wraps.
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
    for (const std::u16string& part : TreePathParts(relative)) parts.push_back(SafeExportName(part));
    return parts;
}

// Splits at each backslash and keeps only parts with text, so leading, trailing and doubled
// separators vanish. For "a\b" the parts end at 1 and 3, and start then becomes 4, past the size,
// which ends the loop.
std::vector<std::u16string> TreePathParts(std::u16string_view relative) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find(u'\\', start);
        if (end == std::u16string_view::npos) end = relative.size();
        if (end > start) parts.emplace_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::u16string JoinedTreePath(const std::vector<std::u16string>& parts) {
    std::u16string path;
    for (const std::u16string& part : parts) path += (path.empty() ? u"" : u"\\") + part;
    return path;
}

// A path that ends in a backslash gives an empty text.
std::u16string TreePathLastPart(std::u16string_view path) {
    const size_t cut = path.rfind(u'\\');
    return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

// For "photo.jpg" and 2 this gives "photo[2].jpg".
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
    // A duplicate, so that moving on to the next folder closes this copy and leaves the caller's
    // base open.
    TFolderFd current(dup(base.Get()));
    if (!current.Valid()) return errno;
    shown.clear();
    for (const std::string& part : parts) {
        TFolderFd next;
        std::string used = part;
        int error = MakeOrOpenFolder(current.Get(), used, next);
        // Only ENOTDIR moves on to a number: where "docs" is a file, "docs[1]" is made or reused.
        // Other errors end the walk.
        for (int n = 1; error == ENOTDIR && n <= kMaxNumberedNames; ++n) {
            used = NumberedName(part, n);
            error = MakeOrOpenFolder(current.Get(), used, next);
        }
        if (error != 0) return error;
        shown += used + "/";
        current = std::move(next);
    }
    // Set only on success; after a failure `shown` still holds the part of the path that was
    // reached.
    out = std::move(current);
    return 0;
}

int CreateExportFile(const TFolderFd& folder, const std::string& name, int& fd, std::string& created) {
    std::string used = name;
    // The extra round is for the plain name: round 1 tries it, round 2 tries [1], and the last one
    // tries [100000]. On success the caller owns the raw descriptor.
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
        // The rename itself refuses a taken name, so no separate check can go stale; on an error
        // the file keeps its old name.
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

void TExportPlaces::Clear() {
    // Index 0 is the destination, with no parent and already entered. Place numbers given out
    // earlier mean nothing after this.
    places_.assign(1, TPlace{-1, {}, true, {}, false});
    known_.clear();
    byIdentity_.clear();
    held_.clear();
}

// Looks by identity first, then by name. A caller with an identity is refused a name match that is
// already identified, since that place belongs to another folder; a caller without one gets the
// latest place of the name.
int32_t TExportPlaces::Known(int32_t parent, const std::u16string& name, const TSourceFolder& source) const {
    if (source.Known()) {
        const auto it = byIdentity_.find({parent, name, source});
        if (it != byIdentity_.end()) return it->second;
    }
    const auto it = known_.find({parent, name});
    if (it == known_.end()) return -1;
    return source.Known() && places_[static_cast<size_t>(it->second)].Identified ? -1 : it->second;
}

void TExportPlaces::Claim(int32_t place, const TSourceFolder& source) {
    if (!source.Known() || place <= kBase || static_cast<size_t>(place) >= places_.size()) return;
    TPlace& p = places_[static_cast<size_t>(place)];
    // The first identity stays; later claims on the same place change nothing.
    if (p.Identified) return;
    p.Identified = true;
    // Keyed by the volume's name, not the host name, because Known searches with the former.
    byIdentity_[{p.Parent, p.Source, source}] = place;
}

bool TExportPlaces::Entered(int32_t place) const {
    return place >= 0 && static_cast<size_t>(place) < places_.size() && places_[place].Entered;
}

void TExportPlaces::SetEntered(int32_t place) {
    if (place >= 0 && static_cast<size_t>(place) < places_.size()) places_[place].Entered = true;
}

// Tries the safe name, then numbered ones, until a folder is new or held by no place. If "a/b"
// took "a_b", a source folder really named "a_b" finds that folder held and gets "a_b[1]". The
// outputs count only when the answer is 0.
int TExportPlaces::Give(int32_t parent, const std::u16string& name, const TSourceFolder& source, bool entered,
                        const TFolderFd& parentFd, int32_t& place, TFolderFd& out, std::string& used) {
    if (parent < 0 || static_cast<size_t>(parent) >= places_.size()) return EINVAL;
    const std::string safe = SafeExportName(name);
    used = safe;
    for (int n = 1;; ++n) {
        TFolderFd folder;
        bool made = false;
        const int error = MakeOrOpenFolder(parentFd.Get(), used, folder, &made);
        if (error != 0 && error != ENOTDIR) return error;
        if (error == 0) {
            struct stat st {};
            if (fstat(folder.Get(), &st) != 0) return errno;
            // A folder made just now is this place's, whatever it replaced.
            const bool free = held_.insert({st.st_dev, st.st_ino}).second;
            // The system may reuse a deleted folder's inode number, so a new folder can match a
            // stale entry in held_; `made` accepts it even then.
            if (made || free) {
                place = static_cast<int32_t>(places_.size());
                places_.push_back({parent, used, entered, name, source.Known()});
                // Overwrites an earlier place of the same name, so known_ leads to the latest one,
                // while byIdentity_ still finds the others.
                known_[{parent, name}] = place;
                if (source.Known()) byIdentity_[{parent, name, source}] = place;
                out = std::move(folder);
                return 0;
            }
        }
        if (n > kMaxNumberedNames) return EEXIST;
        used = NumberedName(safe, n);
    }
}

void TExportPlaces::Hold(const TFolderFd& folder) {
    struct stat st {};
    // Adds to the held folders without dropping the place's former one; a failed fstat adds
    // nothing.
    if (fstat(folder.Get(), &st) == 0) held_.insert({st.st_dev, st.st_ino});
}

// Climbs from the place to the destination and reverses the result, so the outermost folder comes
// first. The destination itself gives an empty list.
std::vector<std::string> TExportPlaces::Parts(int32_t place) const {
    std::vector<std::string> parts;
    // A parent always comes before its places.
    while (place > kBase && static_cast<size_t>(place) < places_.size()) {
        parts.push_back(places_[place].Name);
        place = places_[place].Parent;
    }
    return {parts.rbegin(), parts.rend()};
}
