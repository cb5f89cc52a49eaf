/*
 * Copies a storage into an image file and proposes a name and folder for it. SaveImageReplacing
 * first refuses a target that is the source itself, then prepares a temporary file, has the device
 * manager fill it and commits it last. The folder proposal is separate: it reads the mount table
 * and compares the free space of the writable places.
 */
#include "marlow/app/create_image_save.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "byteio/staged_file.h"
#include "marlow/base/log.h"
#include "marlow/base/wide_text.h"
#include "marlow/devices/device_manager.h"

namespace {

bool IsSource(const TStorage& storage, const std::string& path) {
    const TSourceIdentity source = storage.SourceIdentity();
    struct stat st{};
    // A target that does not exist yet cannot be the source, so a failing stat means no match.
    if (!source.Known || ::stat(path.c_str(), &st) != 0) return false;
    // For a block device the device number decides, so another node for the same disk still
    // matches.
    if (S_ISBLK(st.st_mode)) return source.RDev != 0 && st.st_rdev == source.RDev;
    // Device and inode together identify a file, so a link to the source image is recognised under
    // its other name.
    return st.st_dev == source.Dev && st.st_ino == source.Ino;
}

// Mount points are written with octal escapes for blanks and the like.
std::string UnescapeMountPath(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                // For example, "\040" is octal for 32, a blank. A backslash without three octal
                // digits after it is copied as it stands.
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::vector<std::string> MountPoints(const std::string& mountInfo) {
    std::vector<std::string> points;
    std::ifstream in(mountInfo);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devNo, root, point, options;
        if (!(fields >> id >> parent >> devNo >> root >> point >> options)) continue;
        // Read-only mounts take no image.
        if (("," + options + ",").find(",ro,") != std::string::npos) continue;
        points.push_back(UnescapeMountPath(point));
    }
    return points;
}

}  // namespace

TImageSave SaveImageReplacing(TDeviceManager& manager, TStorage* storage, const std::string& target, int64_t first,
                              int64_t count, const std::function<bool()>& stopped) {
    if (storage == nullptr || target.empty()) return TImageSave::Failed;
    // This must come before Prepare, so that a refused target causes no file to be made.
    if (IsSource(*storage, target)) return TImageSave::OwnSource;
    // The copy goes through the descriptor that made the temporary file, and
    // the rename happens in the folder the walk held: in a folder others may
    // write, a link renamed over the temporary name, or a folder swapped on
    // the way, must never steer what we write.
    StagedFile file(target);
    if (!file.Prepare()) {
        if (!file.RefusedLink().empty())
            LogEvent(kLogGeneral, kErrCreateImage, 0, kLogError,
                     "A link another user could have put there is not followed: " + file.RefusedLink());
        else
            LogEvent(kLogGeneral, kErrCreateImage, file.PrepareErrno(), kLogError, target);
        return TImageSave::Failed;
    }
    const bool copied = manager.SaveToImage(storage, file.Descriptor(), file.TempPath(), first, count);
    // The stop is tested before the copy's result, so an interrupted copy is reported as Stopped
    // and not as Failed. Both returns skip Commit.
    if (stopped && stopped()) return TImageSave::Stopped;
    if (!copied) return TImageSave::Failed;
    if (file.Commit() != 0) {
        LogEvent(kLogGeneral, kErrFileSave, file.CommitErrno(), kLogError, target);
        return TImageSave::Failed;
    }
    return TImageSave::Saved;
}

std::string ProposedImageName(const std::u16string& caption, bool cd) {
    static constexpr std::u16string_view kReplaced = u"!&*+,./:;<=>?\\^\u00A6";
    std::u16string name = caption;
    // Labels come from the disks: a control character is no part of a file
    // name either.
    for (char16_t& c : name)
        if (kReplaced.find(c) != std::u16string_view::npos || c < 0x20 || c == 0x7F) c = u'_';
    return WideToUtf8(name) + (cd ? ".iso" : ".dsk");
}

std::string FixedDriveWithMostFreeSpace(const std::string& home, const std::string& mountInfo) {
    std::vector<std::string> candidates;
    if (!home.empty()) candidates.push_back(home);
    for (const std::string& point : MountPoints(mountInfo)) candidates.push_back(point);
    std::string best;
    uint64_t bestFree = 0;
    for (const std::string& path : candidates) {
        struct statvfs vfs{};
        if (::statvfs(path.c_str(), &vfs) != 0 || (vfs.f_flag & ST_RDONLY) || ::access(path.c_str(), W_OK) != 0)
            continue;
        // Widened before multiplying: 1000 free blocks of 4096 bytes give 4096000. f_bavail counts
        // what an unprivileged user may use.
        const uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        // The strict comparison keeps the earlier candidate on a tie, so home wins over a mount
        // point with equal space. The empty test lets a first candidate with no free space be
        // taken.
        if (best.empty() || free > bestFree) {
            best = path;
            bestFree = free;
        }
    }
    if (!best.empty() && best.back() != '/') best.push_back('/');
    return best;
}

std::string FixedDriveWithMostFreeSpace() {
    const char* home = std::getenv("HOME");
    return FixedDriveWithMostFreeSpace(home ? home : "", "/proc/self/mountinfo");
}
