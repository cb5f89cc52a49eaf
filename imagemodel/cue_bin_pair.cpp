#include "imagemodel/cue_bin_pair.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "containers/descriptor_text.h"

namespace {

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The last component of every FILE a sheet names: readers look for each
// beside the sheet under that component alone.
std::vector<std::string> NamedDataFiles(const std::string& cuePath) {
    std::vector<std::string> names;
    std::string text;
    std::vector<std::string_view> lines;
    if (!ReadDescriptorFile(cuePath, text) || !SplitDescriptorLines(text, lines)) return names;
    for (std::string_view line : lines) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos || line.size() - start < 5 || !SameText(line.substr(start, 4), "FILE") ||
            (line[start + 4] != ' ' && line[start + 4] != '\t'))
            continue;
        std::string_view rest = line.substr(start + 5);
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
        std::string_view name;
        if (!rest.empty() && rest.front() == '"') {
            const size_t close = rest.find('"', 1);
            name = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        } else {
            name = rest.substr(0, rest.find_first_of(" \t"));
        }
        const size_t cut = name.find_last_of("/\\:");
        if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
        if (!name.empty()) names.emplace_back(name);
    }
    return names;
}

bool Names(const std::vector<std::string>& named, const std::string& path) {
    const std::string name = NameOf(path);
    for (const std::string& n : named)
        if (SameText(n, name)) return true;
    return false;
}

bool IsRegularOrAbsent(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
}

// The steps after the data's rename act in the folder the data were renamed
// in, by name there: a folder swapped in on the way since leads nowhere.
bool IsRegularOrAbsentIn(int folder, const std::string& name) {
    struct stat st{};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
}

void RemoveRegularIn(int folder, const std::string& name) {
    struct stat st{};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(folder, name.c_str(), 0);
}

}  // namespace

std::string BinBesideSheet(const std::string& cuePath) {
    const size_t slash = cuePath.find_last_of('/');
    const size_t dot = cuePath.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? cuePath.substr(0, dot) : cuePath) + ".bin";
}

bool EndsWithBin(const std::string& path) {
    return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".bin") == 0;
}

std::string SpareBinName(const std::string& binPath) {
    const size_t slash = binPath.rfind('/');
    const size_t dot = binPath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return binPath + ".new";
    return binPath.substr(0, dot) + ".new" + binPath.substr(dot);
}

CueBinPair::CueBinPair(std::string binPath, std::string cuePath)
    : binPath_(std::move(binPath)), cuePath_(std::move(cuePath)) {}

bool CueBinPair::Create() {
    const std::vector<std::string> named = NamedDataFiles(cuePath_);
    namesBin_ = Names(named, binPath_);
    namesSpare_ = Names(named, SpareBinName(binPath_));
    // A BIN the sheet there names is never written over before the sheet
    // is replaced; a link by that name would lead the rename to its file.
    dataPath_ = namesBin_ || !IsRegularOrAbsent(binPath_) ? SpareBinName(binPath_) : binPath_;
    data_ = std::make_unique<StagedOutput>(dataPath_);
    // The spare is ours to replace only as a plain file.
    if (dataPath_ != binPath_ && !IsRegularOrAbsent(dataPath_)) {
        spareInTheWay_ = dataPath_;
        return false;
    }
    return data_->Create();
}

EngineErrorCode CueBinPair::CreateFailure(EngineErrorCode otherwise) const {
    return spareInTheWay_.empty() ? data_->CreateFailure(otherwise) : kErrSpareBinInTheWay;
}

const std::string& CueBinPair::RefusedName() const {
    return spareInTheWay_.empty() ? data_->RefusedLink() : spareInTheWay_;
}

EngineErrorCode CueBinPair::Failed(EngineErrorCode code, int reason) {
    reason_ = reason;
    return code;
}

EngineErrorCode CueBinPair::StageSheet(StagedOutput& sheet, const std::string& text) {
    if (!sheet.Create()) return Failed(sheet.CreateFailure(kErrNotImageFile), sheet.CreateErrno());
    if (!sheet.Write(text.data(), text.size())) return Failed(kErrWriteFile, sheet.Errno());
    if (EngineErrorCode code = sheet.Finish(); code != 0) return Failed(code, sheet.Errno());
    return 0;
}

EngineErrorCode CueBinPair::Commit(const SheetFor& sheetFor) {
    reason_ = 0;
    // Every byte is written and synced before any name changes, so a full or
    // failing disc leaves the old pair as it was; only renames follow.
    const bool viaSpare = dataPath_ != binPath_;
    if (EngineErrorCode code = data_->Finish(); code != 0) return Failed(code, data_->Errno());
    StagedOutput sheet(cuePath_), spareSheet(cuePath_);
    if (EngineErrorCode code = StageSheet(sheet, sheetFor(binPath_)); code != 0) return code;
    if (viaSpare) {
        if (EngineErrorCode code = StageSheet(spareSheet, sheetFor(dataPath_)); code != 0) return code;
    }
    const int folder = data_->FolderDescriptor();
    if (EngineErrorCode code = data_->Commit(); code != 0) {
        // No sheet names the new data yet: when only the folder's sync after
        // their rename failed, the name they took is given up again.
        if (data_->Renamed()) RemoveRegularIn(folder, data_->FinalName());
        return Failed(code, data_->Errno());
    }
    StagedOutput& first = viaSpare ? spareSheet : sheet;
    if (EngineErrorCode code = first.Commit(); code != 0) {
        // The sheet there names none of it, unless only the folder's sync
        // after its rename failed: the switch is then finished, so that no
        // data the old sheet named stay beside the new pair.
        if (!first.Renamed()) RemoveRegularIn(folder, data_->FinalName());
        else DropOldData(viaSpare);
        return Failed(code, first.Errno());
    }
    if (viaSpare) return TakeTargetName(sheet);
    return DropOldData(false);
}

EngineErrorCode CueBinPair::DropOldData(bool viaSpare) {
    // Under the spare, the new data leave the target's BIN name to the old
    // data (a link or folder there is no data of ours and stays).
    if (viaSpare) {
        RemoveRegularIn(data_->FolderDescriptor(), NameOf(binPath_));
        return 0;
    }
    // The data an earlier run left under the spare name, which the sheet
    // there named until now.
    if (namesSpare_) return RemoveLeftover(NameOf(SpareBinName(binPath_)));
    return 0;
}

EngineErrorCode CueBinPair::RemoveLeftover(const std::string& name) {
    const int folder = data_->FolderDescriptor();
    struct stat st{};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        ::unlinkat(folder, name.c_str(), 0) == 0)
        return 0;
    return Failed(kErrWriteFile, errno);
}

EngineErrorCode CueBinPair::TakeTargetName(StagedOutput& sheet) {
    // The sheet names the spare now: the target's name holds the old data,
    // which nothing names any more, and is made a second name of the new.
    // A link or folder there is not ours to replace: the pair keeps the
    // spare's name.
    const int folder = data_->FolderDescriptor();
    const std::string bin = NameOf(binPath_), spare = data_->FinalName();
    if (!IsRegularOrAbsentIn(folder, bin)) return 0;
    if (::unlinkat(folder, bin.c_str(), 0) != 0 && errno != ENOENT) return Failed(kErrWriteFile, errno);
    if (::linkat(folder, spare.c_str(), folder, bin.c_str(), 0) != 0) {
        const int why = errno;
        if (why != EPERM && why != EOPNOTSUPP && why != EMLINK && why != ENOSYS) return Failed(kErrWriteFile, why);
        // A file system without second names: the data take the target's
        // name and the sheet follows at once.
        if (::renameat(folder, spare.c_str(), folder, bin.c_str()) != 0) return Failed(kErrWriteFile, errno);
        if (EngineErrorCode code = sheet.Commit(); code != 0) {
            // Back under the name the sheet there gives them.
            if (!sheet.Renamed()) ::renameat(folder, bin.c_str(), folder, spare.c_str());
            return Failed(code, sheet.Errno());
        }
        return 0;
    }
    if (EngineErrorCode code = sheet.Commit(); code != 0) {
        // The sheet names the spare, which stays the data's only name: a
        // second one is a file a user may take for a leftover. A sheet
        // renamed before its folder's sync failed names the target's BIN.
        if (sheet.Renamed()) RemoveLeftover(spare);
        else RemoveRegularIn(folder, bin);
        return Failed(code, sheet.Errno());
    }
    return RemoveLeftover(spare);
}
