#include "document/image_document.h"

#include "containers/track_image_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <typeinfo>

#include "containers/image_factory.h"
#include "document/image_node_lookup.h"
#include "document/uif_save.h"
#include "document/vcd_document.h"
#include "imagemodel/background_work.h"
#include "imagemodel/node_extract.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/tree_beside.h"
#include "platform/nothing_there.h"
#include "byteio/staged_file.h"
#include "media/vcd_control.h"
#include "optical/raw_cd_image_file.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "volumefs/update_journal.h"

namespace {

// The child names of a folder with the node each names: comparing two of
// them tells which children an edit added, removed or replaced.
using ChildSnapshot = std::map<std::string, const QuarnellNodeObject*>;

ChildSnapshot SnapshotOf(const QuarnellNodeTree* folder) {
    ChildSnapshot names;
    if (!folder) return names;
    for (const QuarnellNodeObject* child : folder->children) names.emplace(child->name.Text(), child);
    return names;
}

int64_t UnixTimeOf(const DateRecord& date) {
    uint64_t fileTime = 0;
    if (QuarnellControl::DateRecordToFileTime(date, &fileTime) != 0) return 0;
    return platform::FileTimeToUnixTime(fileTime);
}

NodeView ViewOf(const QuarnellNodeObject& node, const std::string& path) {
    NodeView view;
    view.name = node.name.Text() ? node.name.Text() : "";
    view.path = path;
    view.isFolder = node.IsDirectory();
    view.hidden = (node.isoFlags & kIsoHidden) != 0;
    view.isNew = (node.flags & kNodeNew) != 0;
    view.locked = (node.flags & kNodeLocked) != 0;
    if (view.isNew && node.hostPath.Text()) view.hostPath = node.hostPath.Text();
    const _bufferPtr<char> date = GetDateText(&node);
    if (date.Text()) view.dateText = date.Text();
    view.size = node.size;
    view.sector = node.startSector;
    view.modifiedTime = UnixTimeOf(node.date);
    if (node.IsDirectory()) {
        const auto& folder = static_cast<const QuarnellNodeTree&>(node);
        view.childCount = static_cast<size_t>(folder.children.Count());
        view.childBytes = folder.childBytes;
    }
    return view;
}

}  // namespace

ImageDocument::ImageDocument(DocumentPrompts* prompts)
    : query_(prompts), control_(std::make_unique<QuarnellControl>()) {}

ImageDocument::~ImageDocument() { control_.reset(); }

void ImageDocument::AddObserver(DocumentObserver* observer) {
    std::lock_guard hold(lock_);
    if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void ImageDocument::RemoveObserver(DocumentObserver* observer) {
    std::lock_guard hold(lock_);
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void ImageDocument::NotifyModifiedLocked() {
    const bool now = !showsDisc_ && control_->IsModified();
    if (now == toldModified_) return;
    toldModified_ = now;
    Notify([now](DocumentObserver& o) { o.ModifiedChanged(now); });
}

EngineErrorCode ImageDocument::New() {
    std::lock_guard hold(lock_);
    auto fresh = std::make_unique<QuarnellControl>();
    const EngineErrorCode made = fresh->NewImage();
    ReplaceControlLocked(std::move(fresh));
    return made;
}

void ImageDocument::ReplaceControlLocked(std::shared_ptr<QuarnellControl> control, bool disc) {
    // A large tree takes long to free; the window must not wait for it. A
    // shown disc's engine object stays with its own document.
    ProcessBackgroundWorkers().Start([old = std::move(control_)]() mutable { old.reset(); });
    control_ = std::move(control);
    showsDisc_ = disc;
    NoteOfferedContentLocked();
    folder_ = control_->Root();
    Notify([](DocumentObserver& o) { o.DocumentReset(); });
    NotifyModifiedLocked();
}

EngineErrorCode ImageDocument::OpenImageFile(const std::string& path, const JobStep& step) {
    // Opens run one at a time, and only they and a save's reopen use the
    // query; a window runs no save while it opens.
    std::lock_guard opening(openLock_);
    if (step && step({JobPhase::Opening, 0, 0, path})) return kErrCancelled;
    auto fresh = std::make_shared<QuarnellControl>();
    const EngineErrorCode result = IsDevicePath(path.c_str()) ? kErrNotImageFile : ReadFreshControl(path, step, fresh);
    return TakeReadControl(std::move(fresh), result, path, step, [this](const QuarnellControl& read) {
        // Only an in-place save of a protected image needs its password again.
        if (!IsOpenedUif(read.ImageFile())) explicit_bzero(query_.password, sizeof query_.password);
    });
}

EngineErrorCode ImageDocument::ReadFreshControl(const std::string& path, const JobStep& step,
                                                std::shared_ptr<QuarnellControl>& fresh) {
    query_.rememberForOpen = true;
    query_.remembered = false;
    query_.declined = false;
    EngineErrorCode result = OpenTryingGeneric(path, &query_, fresh, [&](QuarnellControl& reading, int forceGeneric) {
        return ReadImageInto(reading, path, step, [&] {
            return reading.OpenImage(path.c_str(), forceGeneric, AnswerImageQuery, &query_);
        });
    });
    // Whatever the reader made of the refusal, nothing was opened because
    // the user said so: no box should blame the file.
    if (query_.declined) result = kErrCancelled;
    query_.rememberForOpen = false;
    query_.remembered = false;
    return result;
}

EngineErrorCode ImageDocument::TakeReadControl(std::shared_ptr<QuarnellControl> fresh, EngineErrorCode result,
                                               const std::string& path, const JobStep& step,
                                               const std::function<void(const QuarnellControl&)>& taking) {
    std::unique_lock hold(lock_);
    // Asked last under the lock: a cancel that came while the document was
    // held still finds the content as it was.
    if (result == kErrSuccess && step && step({JobPhase::Opening, 1, 1, path})) result = kErrCancelled;
    if (result != kErrSuccess) {
        hold.unlock();
        // A large tree read for nothing goes on a worker, as a replaced one.
        ProcessBackgroundWorkers().Start([old = std::move(fresh)]() mutable {
            old.reset();
        });
        return result;
    }
    if (taking) taking(*fresh);
    ReplaceControlLocked(std::move(fresh));
    return kErrSuccess;
}

EngineErrorCode ImageDocument::ReadImageInto(QuarnellControl& fresh, const std::string& path, const JobStep& step,
                                             const std::function<int()>& open) {
    WatchCancel(&fresh);
    const EngineErrorCode result = ReadWatched(fresh, path, step, open);
    WatchCancel(nullptr);
    return result;
}

EngineErrorCode ImageDocument::ReadWatched(QuarnellControl& fresh, const std::string& path, const JobStep& step,
                                           const std::function<int()>& open) {
    // The loaders tell how far they are and stop between entries once
    // asked: a large image's open ends soon after a cancel.
    QuarnellControl* reading = &fresh;
    if (step) {
        reading->SetLoadWatcher([&step, &path, reading](uint64_t entries) {
            if (step({JobPhase::Opening, entries, 0, path})) reading->SetCancelRequested(true);
        });
    }
    // A cancel that came before the watch is seen here.
    if (step && step({JobPhase::Opening, 0, 0, path})) reading->SetCancelRequested(true);
    const EngineErrorCode result = static_cast<EngineErrorCode>(open());
    reading->SetLoadWatcher(nullptr);
    return result;
}

EngineErrorCode ImageDocument::OpenSavedImageFile(const std::string& path, const std::string& password) {
    std::lock_guard hold(lock_);
    if (password.empty() || password.size() >= sizeof query_.password) return OpenImageFile(path);
    // The opened image points at the password buffer: it gets its own back
    // when the new file does not open.
    char kept[sizeof query_.password];
    std::memcpy(kept, query_.password, sizeof kept);
    std::memset(query_.password, 0, sizeof query_.password);
    std::memcpy(query_.password, password.data(), password.size());
    query_.reuseOnce = true;
    const EngineErrorCode result = OpenImageFile(path);
    query_.reuseOnce = false;
    if (result != kErrSuccess) std::memcpy(query_.password, kept, sizeof kept);
    explicit_bzero(kept, sizeof kept);
    return result;
}

bool ImageDocument::InPlaceNeedsNewName() const {
    std::lock_guard hold(lock_);
    return dvdVideoFile_ || (control_->ImageFile() && control_->ImageFile()->readOnly);
}

bool ImageDocument::IsUifImage() const {
    std::lock_guard hold(lock_);
    return IsOpenedUif(control_->ImageFile());
}

void ImageDocument::Close() { (void)New(); }

void ImageDocument::ShowVideoCd(VideoCdDocument& disc) {
    std::lock_guard hold(lock_);
    // No job of the disc runs while it is handed over.
    disc.lock_ = sharedLock_;
    ReplaceControlLocked(disc.control_, true);
}

void ImageDocument::DropVideoCd(const VideoCdDocument& disc) {
    std::lock_guard hold(lock_);
    if (showsDisc_ && control_.get() == disc.control_.get()) (void)New();
}

EngineErrorCode ImageDocument::OpenInto(const std::string& path, std::shared_ptr<QuarnellControl>& control) {
    // A drive is named only by a whole block the device layer builds
    // (document/burner_look.h); shorter text in that shape would be read
    // past its end.
    if (IsDevicePath(path.c_str()) && path.size() < kDevicePathBlockSize) return kErrNotImageFile;
    query_.declined = false;
    return OpenTryingGeneric(path, &query_, control, [&](QuarnellControl& reading, int forceGeneric) {
        // A protected UIF asks for its password here, as the virtual drive does.
        return static_cast<EngineErrorCode>(reading.OpenImage(path.c_str(), forceGeneric, AnswerImageQuery, &query_));
    });
}

EngineErrorCode ImageDocument::OpenTryingGeneric(
    const std::string& path, const PromptedQuery* query, std::shared_ptr<QuarnellControl>& control,
    const std::function<EngineErrorCode(QuarnellControl&, int forceGeneric)>& read) {
    auto readInto = [&](QuarnellControl& reading, int forceGeneric) {
        EngineErrorCode result = read(reading, forceGeneric);
        // A reader that knows no reason still failed.
        if (result == kErrSuccess && !reading.HasImage()) result = kErrNotImageFile;
        // A read stopped by a cancel fails as whatever it was reading; it
        // was the user's cancel, and leaves the document as it was.
        if (result != kErrSuccess && reading.CancelRequested()) result = kErrCancelled;
        return result;
    };
    const EngineErrorCode result = readInto(*control, 0);
    // A file the reader of its name does not take (a plain ISO named ".bin",
    // or a new image written under a ".cue" name) is read by the generic
    // reader; when that fails too, the first reason stands. A question given
    // up, a cancel, or a journal that could not be looked for (a second look
    // may answer "none" and open what a cut-off save left) ends the open there.
    if (result == kErrSuccess || (query && query->declined) || result == kErrCancelled ||
        result == kErrJournalLookFailed || !GenericReaderMayTry(path))
        return result;
    auto generic = std::make_shared<QuarnellControl>();
    const EngineErrorCode second = readInto(*generic, 1);
    if (second != kErrSuccess) return second == kErrCancelled ? second : result;
    // What the first try undid of a cut-off save is still told.
    generic->NoteUpdateUndone(control->Image().interruptedUpdateUndone);
    control = std::move(generic);
    return kErrSuccess;
}

EngineErrorCode ImageDocument::OpenLocked(const std::string& path) { return OpenInto(path, control_); }

EngineErrorCode ImageDocument::ReopenLocked() {
    const std::string path = control_->ImagePath() ? control_->ImagePath() : "";
    const std::string working = PathOfLocked(folder_);
    // The old tree is given back before the saved file is read, so a save of
    // a big image never holds two trees. Nothing can look at it meanwhile:
    // every view reads through this lock, and hears of the reset below.
    folder_ = nullptr;
    control_.reset();
    auto fresh = std::make_shared<QuarnellControl>();
    const EngineErrorCode opened = OpenInto(path, fresh);
    if (opened != 0) {
        // The save stands on disk; the document is closed rather than left
        // with a tree that no longer matches the file, and the open's code
        // says why.
        (void)CloseAfterFailedOpenLocked(*fresh);
        return opened;
    }
    control_ = std::move(fresh);
    showsDisc_ = false;
    NoteOfferedContentLocked();
    folder_ = FindImageFolder(control_->Root(), working);
    if (!folder_) folder_ = control_->Root();
    toldModified_ = control_->IsModified();
    Notify([](DocumentObserver& o) { o.DocumentReset(); });
    return kErrSuccess;
}

EngineErrorCode ImageDocument::CloseAfterFailedOpenLocked(const QuarnellControl& failed) {
    control_ = std::make_unique<QuarnellControl>();
    const EngineErrorCode made = control_->NewImage();
    // What opening found of a save that was cut off is still news: it may be
    // why the file did not open.
    control_->KeepJournalFindingsOf(failed.Image());
    showsDisc_ = false;
    NoteOfferedContentLocked();
    folder_ = control_->Root();
    toldModified_ = control_->IsModified();
    Notify([](DocumentObserver& o) { o.DocumentReset(); });
    return made;
}

void ImageDocument::SetReopenAfterSave(bool on) {
    std::lock_guard hold(lock_);
    reopenAfterSave_ = on;
}

EngineErrorCode ImageDocument::OpenOrNew(const std::string& path) {
    std::lock_guard hold(lock_);
    // Anything standing under the name, a dangling link too, is opened and
    // never replaced by a new image.
    struct stat info {};
    EngineErrorCode result = 0;
    control_ = std::make_unique<QuarnellControl>();
    showsDisc_ = false;
    // Only a name that surely holds nothing makes a new image: one the
    // system could not look at goes to the open, which says why it failed.
    if (IsDevicePath(path.c_str()) || lstat(path.c_str(), &info) == 0 || !platform::NothingThere(errno))
        result = OpenLocked(path);
    if (result != 0 || !control_->HasImage()) {
        const auto failed = std::move(control_);
        const EngineErrorCode made = CloseAfterFailedOpenLocked(*failed);
        return result != 0 ? result : made;
    }
    ShowOpenedLocked(path);
    return result;
}

void ImageDocument::ShowOpenedLocked(const std::string& path) {
    NoteOfferedContentLocked();
    // A DVD-Video image is edited as one, so a burn or a new image keeps its
    // files where its IFOs say; should that open fail, the plain one is kept.
    if (dvdVideoFile_) (void)ReopenAsDvdVideoLocked(path);
    folder_ = control_->Root();
    toldModified_ = control_->IsModified();
    Notify([](DocumentObserver& o) { o.DocumentReset(); });
}

bool ImageDocument::TracksPlacedByDataOffsets() const {
    std::lock_guard hold(lock_);
    const auto* image = dynamic_cast<const CorvinImageFile*>(control_->ImageFile());
    return image != nullptr && image->placedByDataOffsets;
}

bool ImageDocument::RestoredInterruptedSave() const {
    std::lock_guard hold(lock_);
    return control_->Image().interruptedUpdateUndone;
}
std::string ImageDocument::UnusedJournal() const {
    std::lock_guard hold(lock_);
    return control_->Image().journalInTheWay;
}
std::string ImageDocument::UnusedJournalReason() const {
    std::lock_guard hold(lock_);
    return control_->Image().journalInTheWayReason;
}
std::string ImageDocument::SetAsideJournal() const {
    std::lock_guard hold(lock_);
    return control_->Image().journalSetAside;
}
std::string ImageDocument::SetAsideJournalName() const {
    std::lock_guard hold(lock_);
    return control_->Image().journalSetAsideAs;
}
std::string ImageDocument::SetAsideJournalReason() const {
    std::lock_guard hold(lock_);
    return control_->Image().journalSetAsideReason;
}
bool ImageDocument::JournalReplayBlocked() const {
    std::lock_guard hold(lock_);
    return control_->Image().journalReplayBlocked;
}
bool ImageDocument::JournalLookFailed() const {
    std::lock_guard hold(lock_);
    return control_->Image().journalLookFailed;
}
const LoadDiagnostics& ImageDocument::LoadWarnings() const {
    std::lock_guard hold(lock_);
    return control_->LoadWarnings();
}

int ImageDocument::LastSystemError() const {
    std::lock_guard hold(lock_);
    return control_->Saving().lastSystemError;
}

std::string ImageDocument::LastFailedHostFile() const {
    std::lock_guard hold(lock_);
    return control_->Saving().lastFailedHostPath;
}

std::string ImageDocument::JournalPath() const {
    std::lock_guard hold(lock_);
    if (!control_->Image().journalInTheWay.empty()) return control_->Image().journalInTheWay;
    // Where a save of the opened file makes it: beside the file the open's
    // walk reached.
    if (!control_->Image().imageHostPath.empty()) return control_->Image().imageHostPath + kJournalSuffix;
    const char* image = control_->ImagePath();
    return image && *image ? UpdateJournalPath(image) : std::string();
}

bool ImageDocument::IsModified() const {
    std::lock_guard hold(lock_);
    // A shown disc's save question and save are its own document's.
    return !showsDisc_ && control_->IsModified();
}

void ImageDocument::MarkModified() {
    std::lock_guard hold(lock_);
    control_->SetModified(true);
    NotifyModifiedLocked();
}

bool ImageDocument::IsNewImage() const {
    std::lock_guard hold(lock_);
    return control_->IsNewDocument();
}

uint64_t ImageDocument::UsedSectors() const {
    std::lock_guard hold(lock_);
    return control_->UsedSectors();
}

uint32_t ImageDocument::SectorSize() const {
    std::lock_guard hold(lock_);
    return control_->SectorSize();
}

std::string ImageDocument::Path() const {
    std::lock_guard hold(lock_);
    const char* image = control_->ImagePath();
    return image ? image : "";
}

bool ImageDocument::TryRead(const std::function<void()>& read) const {
    // Held across the read: a job cannot take the document between the
    // test and the views read inside.
    std::unique_lock hold(lock_, std::try_to_lock);
    if (!hold.owns_lock()) return false;
    read();
    return true;
}

void ImageDocument::SetVolumeLabel(const std::string& label) {
    std::lock_guard hold(lock_);
    control_->SetVolumeLabel(label);
    // The root's name is the label: the volumes named after the root (the
    // Apple volume) take it too.
    if (control_->Root()) control_->Root()->StoreImageName(label.c_str());
    control_->SetModified(true);
    Notify([](DocumentObserver& o) { o.NodeChanged("\\"); });
    Notify([](DocumentObserver& o) { o.PropertiesChanged(); });
    NotifyModifiedLocked();
}

bool ImageDocument::SetFileSystem(FileSystemSwitch which, bool on) {
    std::lock_guard hold(lock_);
    FileSystemSet c = control_->FileSystems();
    switch (which) {
    case FileSystemSwitch::Iso9660: c.iso9660On = on; break;
    case FileSystemSwitch::Joliet: control_->SetJolietWanted(on ? 1 : 0); break;
    case FileSystemSwitch::RockRidge: c.rockRidgeOn = on; break;
    case FileSystemSwitch::Udf: c.udfOn = on; break;
    case FileSystemSwitch::Hfs: c.hfsOn = on; break;
    case FileSystemSwitch::HfsPlus: c.hfsPlusOn = on; break;
    case FileSystemSwitch::Xbox: c.xboxOn = on; break;
    case FileSystemSwitch::Psp: c.pspOn = on; break;
    default: return false;
    }
    control_->SetFileSystemSwitches(c);
    Notify([](DocumentObserver& o) { o.PropertiesChanged(); });
    return true;
}

void ImageDocument::SetIsoLevel(uint32_t level) {
    std::lock_guard hold(lock_);
    control_->SetIsoLevel(level);
    Notify([](DocumentObserver& o) { o.PropertiesChanged(); });
}

void ImageDocument::SetNameCase(uint32_t nameCase) {
    std::lock_guard hold(lock_);
    control_->SetNameCase(nameCase);
    Notify([](DocumentObserver& o) { o.PropertiesChanged(); });
}

EngineErrorCode ImageDocument::SetBootImage(const std::string& path, uint32_t emulation, uint32_t sectorCount) {
    std::lock_guard hold(lock_);
    // Load segment 0: the default of the boot catalog.
    const EngineErrorCode result = control_->SetBootImage(path.c_str(), emulation, 0, sectorCount);
    if (result == 0) Notify([](DocumentObserver& o) { o.PropertiesChanged(); });
    return result;
}

void ImageDocument::RemoveBootImage() {
    std::lock_guard hold(lock_);
    control_->RemoveBootImage();
    Notify([](DocumentObserver& o) { o.PropertiesChanged(); });
    NotifyModifiedLocked();
}

bool ImageDocument::SelectFolder(const std::string& path) {
    std::lock_guard hold(lock_);
    QuarnellNodeTree* found = FindImageFolder(control_->Root(), path);
    if (!found) return false;
    folder_ = found;
    return true;
}

std::string ImageDocument::PathOfLocked(const QuarnellNodeTree* folder) const {
    _bufferPtr<char> path;
    control_->GetNodePath(folder, &path);
    return path.Text() && *path.Text() ? path.Text() : "\\";
}

namespace {

// The first failure among an edit's results.
EngineErrorCode FirstFailure(const std::vector<NodeEditResult>& results) {
    for (const NodeEditResult& r : results) {
        if (r.status == NodeEditStatus::Failed) return r.code ? r.code : kErrFailed;
        if (r.status == NodeEditStatus::NameNotFound) return kErrLoadFile;
        if (r.status == NodeEditStatus::AddsItself) return kErrCreateFile;
    }
    return kErrSuccess;
}

// Tells what an edit did to one folder's children: names that came, went, or
// now name another node (a replaced file).
void TellChildren(const std::vector<DocumentObserver*>& observers, const std::string& folderPath,
                  const ChildSnapshot& before, const ChildSnapshot& after) {
    for (const auto& [name, node] : after) {
        const auto old = before.find(name);
        const std::string path = ChildImagePath(folderPath, name);
        for (DocumentObserver* o : observers) {
            if (old == before.end()) o->NodeAdded(path);
            else if (old->second != node) o->NodeChanged(path);
        }
    }
    for (const auto& [name, node] : before) {
        if (after.count(name)) continue;
        const std::string path = ChildImagePath(folderPath, name);
        for (DocumentObserver* o : observers) o->NodeRemoved(path);
    }
}

EditResult ResultOf(std::vector<NodeEditResult> nodes) {
    EditResult result;
    result.code = FirstFailure(nodes);
    for (const NodeEditResult& r : nodes)
        for (const std::string& warning : r.warnings) result.diagnostics.push_back(r.name + ": " + warning);
    result.nodes = std::move(nodes);
    return result;
}

}  // namespace

EditResult ImageDocument::AddHostFiles(const std::string& path, const OverwriteCallback& askOverwrite,
                                       const NodeEditProgress& progress) {
    std::lock_guard hold(lock_);
    const std::string imagePath = control_->IsNewDocument() ? std::string() : std::string(control_->ImagePath());
    const ChildSnapshot before = SnapshotOf(folder_);
    EditResult result = ResultOf(AddHostEntries(folder_, path, imagePath, askOverwrite, progress));
    TellChildren(observers_, PathOfLocked(folder_), before, SnapshotOf(folder_));
    NotifyModifiedLocked();
    return result;
}

EditResult ImageDocument::CreateFolderPath(const std::string& path) {
    std::lock_guard hold(lock_);
    // The deepest folder of the path that exists already is the one that
    // gains a child; the folders made below that new one come with it.
    QuarnellNodeTree* parent = folder_;
    std::string component;
    for (size_t at = 0; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/' && path[at] != '\\') {
            component += path[at];
            continue;
        }
        if (component.empty()) continue;
        QuarnellNodeObject* child = parent->FindTypedChild(component.c_str());
        if (!child || !child->IsDirectory()) break;
        parent = static_cast<QuarnellNodeTree*>(child);
        component.clear();
    }
    const ChildSnapshot before = SnapshotOf(parent);
    EditResult result = ResultOf({::CreateFolderPath(folder_, path)});
    TellChildren(observers_, PathOfLocked(parent), before, SnapshotOf(parent));
    NotifyModifiedLocked();
    return result;
}

EditResult ImageDocument::HideNodes(const std::string& pattern, bool hide) {
    std::lock_guard hold(lock_);
    EditResult result = ResultOf(::HideNodes(folder_, pattern, hide));
    const std::string folderPath = PathOfLocked(folder_);
    for (const NodeEditResult& r : result.nodes) {
        if (r.status != NodeEditStatus::Done) continue;
        const std::string path = ChildImagePath(folderPath, r.name);
        Notify([&](DocumentObserver& o) { o.NodeChanged(path); });
    }
    NotifyModifiedLocked();
    return result;
}

EditResult ImageDocument::DeleteNodes(const std::string& pattern) {
    std::lock_guard hold(lock_);
    const ChildSnapshot before = SnapshotOf(folder_);
    EditResult result = ResultOf(::DeleteNodes(folder_, pattern));
    TellChildren(observers_, PathOfLocked(folder_), before, SnapshotOf(folder_));
    NotifyModifiedLocked();
    return result;
}

std::string ImageDocument::WorkingFolder() const {
    std::lock_guard hold(lock_);
    return PathOfLocked(folder_);
}

std::optional<NodeView> ImageDocument::Node(const std::string& path) const {
    std::lock_guard hold(lock_);
    const QuarnellNodeObject* node = FindNodeLocked(path);
    if (!node) return std::nullopt;
    if (node->IsDirectory()) return ViewOf(*node, PathOfLocked(static_cast<const QuarnellNodeTree*>(node)));
    return ViewOf(*node, ChildPathOf(*node, PathOfLocked(node->Parent())));
}

std::vector<NodeView> ImageDocument::Children(const std::string& path, bool foldersOnly) const {
    std::lock_guard hold(lock_);
    std::vector<NodeView> views;
    QuarnellNodeTree* folder = FindImageFolder(control_->Root(), path);
    if (!folder || (foldersOnly && folder->FolderChildCount() == 0)) return views;
    const std::string folderPath = PathOfLocked(folder);
    if (!foldersOnly) views.reserve(static_cast<size_t>(folder->children.Count()));
    for (const QuarnellNodeObject* child : folder->children) {
        if (!foldersOnly) {
            views.push_back(ViewOf(*child, ChildPathOf(*child, folderPath)));
        } else if (child->IsDirectory()) {
            // A tree shows names and marks alone: no date text, which costs
            // more than the rest of the view, for every folder of the image.
            NodeView view;
            view.name = child->name.Text() ? child->name.Text() : "";
            view.path = ChildImagePath(folderPath, view.name);
            view.isFolder = true;
            view.hidden = (child->isoFlags & kIsoHidden) != 0;
            view.isNew = (child->flags & kNodeNew) != 0;
            view.locked = (child->flags & kNodeLocked) != 0;
            views.push_back(std::move(view));
        }
    }
    return views;
}

namespace {

// Lists a folder's children into out; the caller holds the document.
void ListChildren(const QuarnellNodeTree& folder, FolderListing& out) {
    // A folder's nodes lie all over the heap: one pass over them, with the
    // names' buffer started at a usual name's length a child and grown.
    constexpr size_t kUsualNameBytes = 16;
    const auto count = static_cast<size_t>(folder.children.Count());
    out.Reserve(count, count * kUsualNameBytes);
    // A folder's files are mostly written at once: the last child's time
    // serves the next whose date bytes are the same.
    DateRecord lastDate;
    int64_t lastTime = UnixTimeOf(lastDate);
    bool rising = true;
    for (const QuarnellNodeObject* child : folder.children) {
        const bool isNew = (child->flags & kNodeNew) != 0;
        const bool isFolder = child->IsDirectory();
        const char* host = isNew ? child->hostPath.Text() : nullptr;
        FolderListing::Entry& entry =
            out.AddEntry(child->name.Text() ? std::string_view(child->name.Text()) : std::string_view(),
                         host ? std::string_view(host) : std::string_view(), isFolder);
        if (IsForkNode(child) && folder.FileOfFork(child)) out.MarkFork(out.Count() - 1);
        entry.hidden = (child->isoFlags & kIsoHidden) != 0;
        entry.isNew = isNew;
        entry.locked = (child->flags & kNodeLocked) != 0;
        entry.size = child->size;
        entry.sector = child->startSector;
        if (!(child->date == lastDate)) {
            lastDate = child->date;
            lastTime = UnixTimeOf(lastDate);
        }
        entry.modifiedTime = lastTime;
        // The text GetDateText would make, formatted only when shown.
        const DateRecord& d = child->date;
        entry.date = {static_cast<int16_t>(d.year + 1900), d.month, d.day, d.hour, d.minute,
                      d.year != 0 || d.month != 0 || d.day != 0 || d.hour != 0 || d.minute != 0};
        const size_t added = out.Count() - 1;
        if (isFolder) {
            const auto& sub = static_cast<const QuarnellNodeTree&>(*child);
            out.SetFolderTotals(added, static_cast<uint64_t>(sub.children.Count()), sub.childBytes);
        }
        // The name is still in the cache: whether the names rise costs a
        // compare here, and a sort of the list by name nothing later.
        if (rising && added > 0) rising = out.Name(added - 1) < out.Name(added);
    }
    out.namesRising = rising;
}

}  // namespace

FolderListing ImageDocument::Listing(const std::string& path) const {
    std::lock_guard hold(lock_);
    FolderListing listing;
    const QuarnellNodeTree* folder = FindImageFolder(control_->Root(), path);
    if (!folder) return listing;
    listing.folder = PathOfLocked(folder);
    listing.childCount = static_cast<uint64_t>(folder->children.Count());
    listing.childBytes = folder->childBytes;
    ListChildren(*folder, listing);
    return listing;
}

namespace {

void SnapshotFolder(const QuarnellNodeTree& folder, const std::string& path, bool subfolders, size_t depth,
                    std::vector<SearchItem>& items) {
    for (const QuarnellNodeObject* child : folder.children) {
        const std::string childPath = ChildPathOf(*child, path);
        items.push_back({ViewOf(*child, childPath), path, (child->flags & kNodeLocked) != 0});
    }
    if (!subfolders || depth >= kSearchDepthCap) return;
    for (const QuarnellNodeObject* child : folder.children)
        if (child->IsDirectory())
            SnapshotFolder(static_cast<const QuarnellNodeTree&>(*child), ChildImagePath(path, child->name.Text()),
                           subfolders, depth + 1, items);
}

// The entries SnapshotFolder copies, so the copy is made in one allocation
// rather than moved through every doubling.
size_t SnapshotSize(const QuarnellNodeTree& folder, bool subfolders, size_t depth) {
    size_t count = static_cast<size_t>(folder.children.Count());
    if (!subfolders || depth >= kSearchDepthCap) return count;
    for (const QuarnellNodeObject* child : folder.children)
        if (child->IsDirectory())
            count += SnapshotSize(static_cast<const QuarnellNodeTree&>(*child), subfolders, depth + 1);
    return count;
}

}  // namespace

std::vector<SearchItem> ImageDocument::SearchSnapshot(const std::string& path, bool subfolders) const {
    std::lock_guard hold(lock_);
    std::vector<SearchItem> items;
    if (QuarnellNodeTree* folder = FindImageFolder(control_->Root(), path)) {
        items.reserve(SnapshotSize(*folder, subfolders, 0));
        SnapshotFolder(*folder, PathOfLocked(folder), subfolders, 0, items);
    }
    return items;
}

namespace {

// The file at an image path, or null.
QuarnellNodeFile* FindImageFile(QuarnellNodeTree* root, const std::string& path) {
    if (path.find_first_of("/\\") == std::string::npos) return nullptr;
    QuarnellNodeObject* node = FindImageNode(root, path, true);
    return node && node->IsFile() ? static_cast<QuarnellNodeFile*>(node) : nullptr;
}

}  // namespace

EngineErrorCode ImageDocument::ReadFileData(const std::string& path,
                                            const std::function<bool(const uint8_t* data, size_t size)>& sink) const {
    std::lock_guard hold(lock_);
    QuarnellNodeFile* file = FindImageFile(control_->Root(), path);
    if (!file) return kErrLoadFile;
    const CancelWatch watch(cancelReach_, *control_);
    return static_cast<EngineErrorCode>(ReadNodeData(file, sink));
}

SearchContent ImageDocument::SearchContentOf(const std::string& path) const {
    return std::move(SearchContentsOf({path}).front());
}

std::vector<SearchContent> ImageDocument::SearchContentsOf(const std::vector<std::string>& paths) const {
    std::lock_guard hold(lock_);
    std::vector<SearchContent> contents(paths.size());
    // Only an image file that holds its sectors as they are, in a host file
    // of its own, is read past the container; the others decode through
    // state that the lock guards. The system area may not be stored at all.
    CorvinFile* image = control_->ImageFile();
    uint64_t hostOffset = 0;
    const bool direct =
        image && image->raw && image->raw->Descriptor() >= 0 && image->HoldsSectorsAlone(&hostOffset);
    const uint64_t sectorSize = control_->SectorSize();
    std::shared_ptr<const SearchImageFile> shared;
    for (size_t i = 0; i < paths.size(); ++i) {
        SearchContent& content = contents[i];
        const QuarnellNodeFile* file = FindImageFile(control_->Root(), paths[i]);
        if (!file) continue;
        content.from = SearchContent::From::Document;
        NodeDataPlace place;
        if (!PlainDataPlace(file, place)) continue;
        content.size = place.size;
        if (place.imageRuns.empty()) {
            content.from = SearchContent::From::HostFile;
            content.hostPath = std::move(place.hostPath);
            continue;
        }
        if (!direct || std::any_of(place.imageRuns.begin(), place.imageRuns.end(),
                                   [](const NodeDataPlace::Run& run) { return run.sector < kSystemAreaSectors; }))
            continue;
        if (!shared) {
            const int fd = ::fcntl(image->raw->Descriptor(), F_DUPFD_CLOEXEC, 0);
            if (fd < 0) continue;
            shared = std::make_shared<const SearchImageFile>(fd);
        }
        for (const NodeDataPlace::Run& run : place.imageRuns)
            content.runs.push_back({hostOffset + (run.sector - kSystemAreaSectors) * sectorSize, run.bytes});
        content.image = shared;
        content.from = SearchContent::From::ImageFile;
    }
    return contents;
}

bool ImageDocument::FolderLostEntries() const {
    std::lock_guard hold(lock_);
    // An entry of a sound image that only a save in place cannot keep is in
    // the tree all the same: it was not left out.
    return control_->LoadWarnings().AnyAtOrUnder(PathOfLocked(folder_), [this](const LoadDiagnostic& d) {
        return d.code != kErrEntryNotKept || !FindNodeLocked(d.path);
    });
}

namespace {

// The engine's save callback turned into job events: the node last reached
// rides on the next sector count, and a stop answer raises the flag the
// writers poll.
struct SaveBridge {
    const std::function<bool(const JobProgress&)>* report;
    QuarnellControl* control;
    std::string currentPath;
};

uint32_t SaveEvent(CorvinOuputControl*, void* user, uint32_t kind, uintptr_t value, uintptr_t extra) {
    auto& bridge = *static_cast<SaveBridge*>(user);
    if (kind == kSaveNode) {
        bridge.currentPath.clear();
        if (value) {
            _bufferPtr<char> path;
            bridge.control->GetNodePath(reinterpret_cast<const QuarnellNodeObject*>(value), &path);
            if (path.Text()) bridge.currentPath = path.Text();
        }
        return 0;
    }
    if (kind == kSaveError) {
        // The writer waits for the answer, so the box is seen before it goes on.
        if ((*bridge.report)({JobPhase::SaveError, value, 0, bridge.currentPath}))
            bridge.control->SetCancelRequested(true);
        return 0;
    }
    if (kind != kSaveProgress) return 0;
    if ((*bridge.report)({JobPhase::Writing, value, extra, bridge.currentPath}))
        bridge.control->SetCancelRequested(true);
    return 0;
}

}  // namespace

EngineErrorCode ImageDocument::PackLocked(const std::string& target, void* bridge, const Packer& pack,
                                          const std::function<bool(const JobProgress&)>& report) {
    // The plain image is laid out into a work file beside the target, a
    // temporary file of the target's own (the next save of it sweeps what a
    // killed one left), removed whatever the outcome, then packed.
    QuarnellControl& c = *control_;
    StagedFile work(target);
    const bool bin = c.Saving().binOutput;
    c.SetBinOutput(false);
    // A document of another kind lays its image out its own way, staged.
    const bool plain = typeid(c) == typeid(QuarnellControl);
    EngineErrorCode result = kErrSuccess;
    if (!work.Prepare()) {
        const int why = work.PrepareError();
        result = why == kErrTempNameTooLong || why == kErrTargetLink ? why : kErrCreateFile;
        c.ClearLastSystemError();
        c.NoteFailedHostPath(work.RefusedLink());
    } else {
        // A document of another kind stages its image over the work file's
        // name by itself, so the packer reads whatever that name now holds.
        result = plain ? c.WriteImageInto(work.DescriptorPath().c_str(), SaveEvent, bridge)
                       : c.WriteImage(work.TempPath().c_str(), SaveEvent, bridge);
    }
    c.SetBinOutput(bin);
    if (result != kErrSuccess) return result;
    const int laidOut = work.OpenTemporaryName();
    if (laidOut < 0) return kErrOpenFile;
    char laidOutPath[64];
    std::snprintf(laidOutPath, sizeof laidOutPath, "/proc/self/fd/%d", laidOut);
    result = pack(laidOutPath, [&](uint64_t done, uint64_t total) {
        return report({JobPhase::Converting, done, total, target});
    });
    ::close(laidOut);
    return result;
}

namespace {

// The wait a document that stays open gives a writer before it holds its
// image again, as long as an open waits.
constexpr int kImageLockWaitMs = 3000;

}  // namespace

EngineErrorCode ImageDocument::RunSave(SaveTarget target, const std::string& path,
                                       const std::function<bool(const JobProgress&)>& report,
                                       const char* uifPassword) {
    std::lock_guard hold(lock_);
    QuarnellControl& c = *control_;
    // Ended before a reopen replaces c.
    CancelWatch watch(cancelReach_, c);
    SaveBridge bridge{&report, &c, {}};
    EngineErrorCode result = kErrSuccess;
    if (report({JobPhase::Preparing, 0, c.UsedSectors(), {}})) {
        result = kErrCancelled;
    } else if (const EngineErrorCode digest = CheckUifDigestLocked(); digest != kErrSuccess) {
        // A UIF whose stored bytes do not give its digest is damaged: no
        // image is made of them, in place or anew.
        result = digest;
    } else if (target == SaveTarget::InPlace && dvdVideoFile_) {
        // Players seek to the sectors the IFO files name; a save in place
        // may move the files under them.
        result = kErrDvdVideoInPlace;
    } else if (target == SaveTarget::InPlace && IsOpenedUif(c.ImageFile())) {
        // A UIF file is packed anew with its own key and renamed over
        // itself; the reopen uses the password it was opened with.
        const std::string image = c.ImagePath() ? c.ImagePath() : "";
        if (platform::FileLock::IsAttached(image)) {
            result = kErrImageAttached;
        } else {
            result = PackLocked(image, &bridge, [&](const std::string& work, const UifStep& step) {
                return WriteUifLike(work, image, *c.ImageFile(), step);
            }, report);
        }
        // Like a save in place, read anew only when someone looks at it.
        if (result == kErrSuccess && reopenAfterSave_) {
            query_.reuseOnce = true;
            watch.End();
            result = ReopenLocked();
            query_.reuseOnce = false;
        }
    } else if (target == SaveTarget::InPlace) {
        result = c.UpdateImage(SaveEvent, &bridge);
        if (result == kErrSuccess) {
            // The saved file is read anew, so the tree and the addresses
            // shown are those of the file as it now stands; a reopen that
            // fails leaves the document closed and says why. The reopen
            // replaces the control c names.
            watch.End();
            if (reopenAfterSave_) result = ReopenLocked();
        } else if (reopenAfterSave_) {
            // A refused save set the image's lock down so that the program it
            // met could finish. A document that stays open holds the file
            // again, or another save could rewrite it under the tree shown; a
            // change made meanwhile is still told by the stamp of the open.
            c.HoldImageAgain(kImageLockWaitMs);
        }
    } else if (target == SaveTarget::Uif) {
        result = PackLocked(path, &bridge, [&](const std::string& work, const UifStep& step) {
            return WriteUifFromImage(work, path, uifPassword, step);
        }, report);
    } else {
        const bool bin = c.Saving().binOutput;
        c.SetBinOutput(target == SaveTarget::Bin);
        result = c.WriteImage(path.c_str(), SaveEvent, &bridge);
        c.SetBinOutput(bin);
    }
    control_->SetCancelRequested(false);
    NotifyModifiedLocked();
    return result;
}

std::vector<NodeEditResult> ImageDocument::RunExtract(const std::string& target, const std::string& pattern,
                                                      const NodeEditProgress& progress) {
    std::lock_guard hold(lock_);
    const CancelWatch watch(cancelReach_, *control_);
    const auto refused = [&](EngineErrorCode code) -> std::vector<NodeEditResult> {
        NodeEditResult result;
        result.name = pattern;
        result.status = NodeEditStatus::Failed;
        result.code = code;
        if (progress.finished) progress.finished(result);
        return {result};
    };
    // The tree's addresses are those of the file as it was opened (or last
    // saved by us): another program's bytes there are not these files.
    if (!control_->ImageUnchanged()) return refused(kErrImageReplaced);
    // Nothing read from a UIF's damaged bytes is written out as if sound.
    if (const EngineErrorCode digest = CheckUifDigestLocked(); digest != kErrSuccess) return refused(digest);
    return ::ExtractNodes(folder_, target, pattern, progress);
}

void ImageDocument::SetCancel(bool on) {
    std::lock_guard hold(lock_);
    control_->SetCancelRequested(on);
}

EngineErrorCode ImageDocument::WithControl(const std::function<EngineErrorCode(QuarnellControl&)>& work) {
    std::lock_guard hold(lock_);
    const EngineErrorCode result = work(*control_);
    NotifyModifiedLocked();
    return result;
}
