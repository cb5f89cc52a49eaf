#include "imagemodel/cue_bin_pair.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "containers/descriptor_text.h"
#include "platform/signal_cleanup.h"

namespace {

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The last component of every FILE the sheet at cuePath names (none when
// there is no sheet, or no plain file of a sheet's size): readers look for
// each beside the sheet under that component alone. False, errno its
// reason, when the sheet there cannot be looked at or read: which BIN it
// names is not known then.
bool NamedDataFiles(const std::string& cuePath, std::vector<std::string>& names) {
    const int fd = ::open(cuePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT;
    std::string text;
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxDescriptorBytes) {
        text.resize(static_cast<size_t>(st.st_size));
        for (size_t done = 0; ok && done < text.size();) {
            const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
            if (got < 0 && errno == EINTR) continue;
            ok = got >= 0;
            if (got <= 0) text.resize(done);
            else done += static_cast<size_t>(got);
        }
    }
    const int why = errno;
    ::close(fd);
    if (!ok) {
        errno = why;
        return false;
    }
    std::vector<std::string_view> lines;
    if (!SplitDescriptorLines(text, lines)) return true;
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
    return true;
}

bool Names(const std::vector<std::string>& named, const std::string& path) {
    const std::string name = NameOf(path);
    for (const std::string& n : named)
        if (SameText(n, name)) return true;
    return false;
}

// What a name holds, looked at without following a link (in folder, or
// AT_FDCWD for a path). Unknown when the look failed, errno its reason.
enum class Held { Nothing, PlainFile, Other, Unknown };

Held HeldAt(int folder, const std::string& name) {
    struct stat st{};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Held::Nothing : Held::Unknown;
    return S_ISREG(st.st_mode) ? Held::PlainFile : Held::Other;
}

bool PlainOrNothing(Held held) { return held == Held::Nothing || held == Held::PlainFile; }

// A name of the pair's data the switch looked at before it began, or gave
// to data of its own: removed without another look (which could fail midway
// through the switch). A folder is never removed this way. ENOENT counts as
// removed; false, errno its reason, otherwise.
bool Unlink(int folder, const std::string& name) { return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT; }

}  // namespace

void CueBinPair::DropOnSignal::Set(int folder, const std::string& name) {
    Clear();
    slot_ = platform::RemoveOnSignal(folder, name.c_str());
}

void CueBinPair::DropOnSignal::SetByRename(int folder, const std::string& name, const platform::FileIdentity* data,
                                           const StagedOutput& sheet, const platform::FileIdentity& sheetFile,
                                           bool goesIfRenamed) {
    Clear();
    slot_ = platform::RemoveOnSignalByRename(folder, name.c_str(), data, sheet.TempName().c_str(),
                                             sheet.FinalName().c_str(), sheetFile, goesIfRenamed);
}

void CueBinPair::DropOnSignal::SetUnlessSheetRenamed(int folder, const std::string& name,
                                                     const platform::FileIdentity* data, const StagedOutput& sheet,
                                                     const platform::FileIdentity& sheetFile) {
    SetByRename(folder, name, data, sheet, sheetFile, false);
}

void CueBinPair::DropOnSignal::SetOnceSheetRenamed(int folder, const std::string& name, const StagedOutput& sheet,
                                                   const platform::FileIdentity& sheetFile) {
    SetByRename(folder, name, nullptr, sheet, sheetFile, true);
}

void CueBinPair::DropOnSignal::Clear() {
    platform::ForgetOnSignal(slot_);
    slot_ = -1;
}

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

CueBinPair::~CueBinPair() = default;

bool CueBinPair::LookFailed() {
    lookErrno_ = errno != 0 ? errno : EIO;
    return false;
}

bool CueBinPair::Create() {
    std::vector<std::string> named;
    if (!NamedDataFiles(cuePath_, named)) return LookFailed();
    namesBin_ = Names(named, binPath_);
    namesSpare_ = Names(named, SpareBinName(binPath_));
    // A BIN the sheet there names is never written over before the sheet
    // is replaced; a link by that name would lead the rename to its file.
    const Held bin = HeldAt(AT_FDCWD, binPath_);
    if (bin == Held::Unknown) return LookFailed();
    dataPath_ = namesBin_ || !PlainOrNothing(bin) ? SpareBinName(binPath_) : binPath_;
    // The spare is ours to replace only as a plain file.
    if (dataPath_ != binPath_) {
        const Held spare = HeldAt(AT_FDCWD, dataPath_);
        if (spare == Held::Unknown) return LookFailed();
        if (!PlainOrNothing(spare)) {
            spareInTheWay_ = dataPath_;
            return false;
        }
    }
    data_ = std::make_unique<StagedOutput>(dataPath_);
    // The new BIN keeps the permission bits of the BIN the sheet there names.
    if (namesBin_) data_->TakeModeFrom(NameOf(binPath_));
    else if (namesSpare_ && dataPath_ == binPath_) data_->TakeModeFrom(NameOf(SpareBinName(binPath_)));
    return data_->Create();
}

EngineErrorCode CueBinPair::CreateFailure(EngineErrorCode otherwise) const {
    if (lookErrno_ != 0) return otherwise;
    return spareInTheWay_.empty() ? data_->CreateFailure(otherwise) : kErrSpareBinInTheWay;
}

const std::string& CueBinPair::RefusedName() const {
    return spareInTheWay_.empty() && data_ ? data_->RefusedLink() : spareInTheWay_;
}

int CueBinPair::CreateErrno() const {
    if (lookErrno_ != 0) return lookErrno_;
    return spareInTheWay_.empty() ? data_->CreateErrno() : 0;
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
    // What the switch will remove besides the names it gives is looked at
    // now, while the old pair is whole: a look that fails fails the run
    // before anything changed, and no step of the switch looks again. Under
    // the spare, the old data leave the target's BIN name only as a plain
    // file (a link or folder there is not ours, and the pair keeps the
    // spare's name); the data an earlier run left under the spare, which
    // the sheet there names, go once the new sheet names the new data.
    const int folder = data_->FolderDescriptor();
    const Held target = viaSpare ? HeldAt(folder, NameOf(binPath_)) : Held::Nothing;
    if (target == Held::Unknown) return Failed(kErrWriteFile, errno);
    const Held leftover = !viaSpare && namesSpare_ ? HeldAt(folder, NameOf(SpareBinName(binPath_))) : Held::Nothing;
    if (leftover == Held::Unknown) return Failed(kErrWriteFile, errno);
    takeBin_ = viaSpare && PlainOrNothing(target);
    dropSpare_ = leftover == Held::PlainFile;
    // The staged files are told apart now too: the stop signals' handler
    // judges the renames by them.
    errno = 0;
    if (!data_->Identity(dataFile_) || !sheet.Identity(sheetFile_) ||
        (viaSpare && !spareSheet.Identity(spareSheetFile_)))
        return Failed(kErrWriteFile, errno != 0 ? errno : EIO);
    // From the data's rename until the switch is over, a stop signal waits,
    // whichever thread takes it. A second one ends the run at once: the
    // handler then removes the temporary files and the one name its list
    // holds: the name of data that no sheet there names (the new data until
    // the sheet names them, then the old data or a second name). The new
    // data's name is taken before the rename that gives it them and stays
    // until the sheet's rename naming them is made: the handler, which may
    // land during either rename, looks at what the names hold then, so it
    // never removes data a sheet names, nor leaves new data no sheet names.
    const platform::StopSignalsHeld held;
    const EngineErrorCode code = viaSpare ? SwitchViaSpare(sheet, spareSheet) : Switch(sheet);
    orphan_.Clear();
    oldData_.Clear();
    data_->SetRenameSteps(nullptr, nullptr);
    return code;
}

EngineErrorCode CueBinPair::Switch(StagedOutput& sheet) {
    const int folder = data_->FolderDescriptor();
    const std::string bin = data_->FinalName(), spare = NameOf(SpareBinName(binPath_));
    orphan_.SetUnlessSheetRenamed(folder, bin, &dataFile_, sheet, sheetFile_);
    if (EngineErrorCode code = data_->Commit(); code != 0) {
        // No sheet names the new data yet: when a step after their rename
        // failed, the name they took is given up again.
        if (data_->Renamed()) Unlink(folder, bin);
        return Failed(code, data_->Errno());
    }
    if (dropSpare_) oldData_.SetOnceSheetRenamed(folder, spare, sheet, sheetFile_);
    sheet.SetRenameSteps(nullptr, [this] { orphan_.Clear(); });
    if (EngineErrorCode code = sheet.Commit(); code != 0) {
        // The sheet there names none of it, unless a step after its rename
        // failed: the switch is then finished, so that no data the old sheet
        // named stay beside the new pair.
        if (!sheet.Renamed()) Unlink(folder, bin);
        else DropOldData(false);
        return Failed(code, sheet.Errno());
    }
    return DropOldData(false);
}

EngineErrorCode CueBinPair::SwitchViaSpare(StagedOutput& sheet, StagedOutput& spareSheet) {
    const int folder = data_->FolderDescriptor();
    const std::string bin = NameOf(binPath_), spare = data_->FinalName();
    orphan_.SetUnlessSheetRenamed(folder, spare, &dataFile_, spareSheet, spareSheetFile_);
    if (EngineErrorCode code = data_->Commit(); code != 0) {
        if (data_->Renamed()) Unlink(folder, spare);
        return Failed(code, data_->Errno());
    }
    if (takeBin_) oldData_.SetOnceSheetRenamed(folder, bin, spareSheet, spareSheetFile_);
    spareSheet.SetRenameSteps(nullptr, [this] { orphan_.Clear(); });
    if (EngineErrorCode code = spareSheet.Commit(); code != 0) {
        if (!spareSheet.Renamed()) Unlink(folder, spare);
        else DropOldData(true);
        return Failed(code, spareSheet.Errno());
    }
    if (!takeBin_) return 0;
    return TakeTargetName(sheet);
}

EngineErrorCode CueBinPair::DropOldData(bool viaSpare) {
    const int folder = data_->FolderDescriptor();
    // Under the spare, the new data leave the target's BIN name to the old
    // data, which go; else the data an earlier run left under the spare
    // name, which the sheet there named until now.
    const bool drop = viaSpare ? takeBin_ : dropSpare_;
    const std::string name = viaSpare ? NameOf(binPath_) : NameOf(SpareBinName(binPath_));
    if (!drop || Unlink(folder, name) || errno == EISDIR) return 0;
    return Failed(kErrWriteFile, errno);
}

EngineErrorCode CueBinPair::TakeTargetName(StagedOutput& sheet) {
    // The sheet names the spare now: the target's name holds the old data,
    // which nothing names any more, and is made a second name of the new
    // (the handler's list holds it, for either). A folder put there since
    // is not ours to replace: the pair keeps the spare's name.
    const int folder = data_->FolderDescriptor();
    const std::string bin = NameOf(binPath_), spare = data_->FinalName();
    if (!Unlink(folder, bin)) return errno == EISDIR ? 0 : Failed(kErrWriteFile, errno);
    // The link and the list made right for it are one step: a handler that
    // removed the target's name just before the link lands would leave it.
    std::optional<platform::NameStep> step;
    step.emplace();
    if (::linkat(folder, spare.c_str(), folder, bin.c_str(), 0) != 0) {
        const int why = errno;
        step.reset();
        if (why != EPERM && why != EOPNOTSUPP && why != EMLINK && why != ENOSYS) return Failed(kErrWriteFile, why);
        // A file system without second names: the data take the target's
        // name and the sheet follows at once (a second stop signal in
        // between leaves the data under the target's name and the sheet
        // naming the spare, which the next Commit repairs).
        oldData_.Clear();
        if (::renameat(folder, spare.c_str(), folder, bin.c_str()) != 0) return Failed(kErrWriteFile, errno);
        if (EngineErrorCode code = sheet.Commit(); code != 0) {
            // Back under the name the sheet there gives them.
            if (!sheet.Renamed()) ::renameat(folder, bin.c_str(), folder, spare.c_str());
            return Failed(code, sheet.Errno());
        }
        return 0;
    }
    // The spare's name goes once the sheet names the target's; that one
    // goes unless it does (the spare's registration is moved first, as both
    // name the target's name until then).
    oldData_.SetOnceSheetRenamed(folder, spare, sheet, sheetFile_);
    orphan_.SetUnlessSheetRenamed(folder, bin, nullptr, sheet, sheetFile_);
    step.reset();
    sheet.SetRenameSteps(nullptr, [this] { orphan_.Clear(); });
    if (EngineErrorCode code = sheet.Commit(); code != 0) {
        // The sheet names the spare, which stays the data's only name: a
        // second one is a file a user may take for a leftover. A sheet
        // renamed before a step after it failed names the target's BIN.
        Unlink(folder, sheet.Renamed() ? spare : bin);
        return Failed(code, sheet.Errno());
    }
    if (!Unlink(folder, spare)) return Failed(kErrWriteFile, errno);
    return 0;
}
