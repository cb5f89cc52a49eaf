/*
 * Keeps one FAT disk image open as a tree of nodes under control_ and lists, edits, saves and
 * extracts it. Callers name nodes by path; a public call takes lock_, finds the node from the root
 * with FindLocked and passes the work to the node or the control, handing back codes and copied
 * views instead of node pointers. A successful edit tells the observers which paths changed, then
 * NotifyModifiedLocked tells them if the modified state flipped. The save and extract jobs hold
 * the same lock for their whole run, and small bridge structs carry the engine's step callbacks to
 * the job's Report.
 */
#include "document/disk_image_document.h"

#include <time.h>

#include <cstdio>

#include <algorithm>

#include "boot/disk_image_codes.h"
#include "boot/fat_control.h"
#include "boot/open_disk_image.h"
#include "byteio/engine_error.h"

namespace {

// Walks are capped like the loader's folders.
constexpr int kMaxPathParts = CorvinFATControl::kMaxFolderDepth + 1;

// The separator added at the end flushes the last part, so nothing is left over after the loop.
// Empty parts are dropped: "\A//B\" gives "A" and "B", while "" and "\" give no parts, which
// FindLocked takes as the root.
std::vector<std::string> PartsOf(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path + "\\") {
        if (c != '\\' && c != '/') {
            part += c;
            continue;
        }
        if (!part.empty()) parts.push_back(part);
        part.clear();
    }
    return parts;
}

// tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2. timegm reads
// the fields as UTC, so the host's time zone does not shift the result.
int64_t UnixTimeOf(const DiskTime& time) {
    tm parts{};
    parts.tm_year = time.year - 1900;
    parts.tm_mon = time.month - 1;
    parts.tm_mday = time.day;
    parts.tm_hour = time.hour;
    parts.tm_min = time.minute;
    parts.tm_sec = time.second;
    return static_cast<int64_t>(timegm(&parts));
}

// Year 0 counts as no date and gives an empty text. Seconds are left out: 5 March 2024, 09:07:30
// becomes "2024-03-05 09:07".
std::string DateTextOf(const DiskTime& time) {
    if (time.year == 0) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d", time.year, time.month, time.day, time.hour, time.minute);
    return text;
}

// The view is a copy, so it stays usable after the caller lets go of the lock and the node
// changes. childCount covers the direct children, not the whole subtree.
NodeView ViewOf(const CorvinDIObject& node) {
    NodeView view;
    // The root's text is the volume label, which a rename of the root sets.
    view.name = !node.Parent && node.Control && !node.Control->Label.empty() ? node.Control->Label : node.Name;
    view.path = node.GetPath(false);
    view.isFolder = node.IsFolder();
    view.hidden = (node.Attributes & kDiHidden) != 0;
    view.isNew = (node.Attributes & kDiNew) != 0;
    view.size = node.Size;
    view.sector = static_cast<uint32_t>(node.FirstUnit);
    view.modifiedTime = UnixTimeOf(node.Time);
    view.dateText = DateTextOf(node.Time);
    view.childCount = node.Children.size();
    return view;
}

}  // namespace

std::string DiskResultText(int code) {
    if (code == kDiOk) return std::string();
    if (const char* text = DiskImageCodeText(code)) return text;
    // A save's own refusals (a busy or hard-linked image, a journal in the
    // way) and an add of the image into itself are engine codes.
    if (code > kDiFailed && code < kDiOpenFailed) {
        // The returned string is built before engine goes out of scope, so the caller does not
        // depend on the buffer.
        const _bufferPtr<char> engine = EngineErrorText(code);
        if (engine.Data()) return engine.Data();
    }
    return "The operation failed.";
}

DiskImageDocument::DiskImageDocument() = default;
DiskImageDocument::~DiskImageDocument() = default;

// A null or already listed observer is ignored, so one added twice is still told once per event.
// The pointers are not owned: an observer must be removed before it is destroyed.
void DiskImageDocument::AddObserver(DocumentObserver* observer) {
    std::lock_guard hold(lock_);
    if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

// Notifications run under lock_, so when this returns on another thread, no call to the observer
// is still under way.
void DiskImageDocument::RemoveObserver(DocumentObserver* observer) {
    std::lock_guard hold(lock_);
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// Runs with lock_ held. The mutex is recursive, so an observer may call back into the document on
// the same thread, but it must not add or remove observers there, since the loop walks observers_
// itself.
template <typename Call>
void DiskImageDocument::Notify(Call call) {
    for (DocumentObserver* observer : observers_) call(*observer);
}

// toldModified_ holds the last state told, so a second edit of an already modified image sends
// nothing. The edits call this after a failure too, because the engine may have set the flag
// before it gave up.
void DiskImageDocument::NotifyModifiedLocked() {
    const bool now = control_ && control_->Modified != 0;
    if (now == toldModified_) return;
    toldModified_ = now;
    Notify([now](DocumentObserver& o) { o.ModifiedChanged(now); });
}

int DiskImageDocument::Open(const std::string& path) {
    std::lock_guard hold(lock_);
    int code = kDiFailed;
    std::unique_ptr<CorvinFATControl> opened = OpenDiskImage(path, &code);
    // A missing control must not come back as success, so kDiOk without a control is turned into
    // kDiFailed.
    if (!opened) return code != kDiOk ? code : kDiFailed;
    control_ = std::move(opened);
    // The new state is taken over silently: observers get DocumentReset, not a ModifiedChanged
    // measured against the previous image.
    toldModified_ = control_->Modified != 0;
    Notify([](DocumentObserver& o) { o.DocumentReset(); });
    return kDiOk;
}

bool DiskImageDocument::IsOpen() const {
    std::lock_guard hold(lock_);
    return control_ != nullptr;
}

bool DiskImageDocument::IsModified() const {
    std::lock_guard hold(lock_);
    return control_ && control_->Modified != 0;
}

bool DiskImageDocument::IsShortFile() const {
    std::lock_guard hold(lock_);
    return control_ && control_->ShortFile;
}

std::string DiskImageDocument::Path() const {
    std::lock_guard hold(lock_);
    return control_ ? control_->Path : std::string();
}

// --- new floppies and what the disk-image page shows of the image ---

int DiskImageDocument::NewImage(int kind) {
    std::lock_guard hold(lock_);
    // Built apart from control_ and swapped in only on success, which is what keeps the open
    // document untouched by a failure.
    auto made = std::make_unique<CorvinFATControl>();
    const int code = made->NewImage(kind);
    if (code != kDiOk) return code;
    control_ = std::move(made);
    toldModified_ = control_->Modified != 0;
    Notify([](DocumentObserver& o) { o.DocumentReset(); });
    return kDiOk;
}

bool DiskImageDocument::IsNew() const {
    std::lock_guard hold(lock_);
    return control_ && control_->IsNewImage();
}

uint32_t DiskImageDocument::ClusterBytes() const {
    std::lock_guard hold(lock_);
    return control_ ? control_->ClusterBytes : 0;
}

bool DiskImageDocument::Usage(uint64_t& used, uint64_t& total) const {
    // The gauge asks on a timer: while a save holds the document it gets no
    // figures rather than waiting for the save's end.
    std::unique_lock hold(lock_, std::try_to_lock);
    if (!hold) return false;
    return control_ && control_->GetUsage(&used, &total) == kDiOk;
}

// The caller must hold lock_ and keep holding it while it uses the pointer, as an edit may remove
// the node. A file may be the last part of a path but not a middle one. No open image, too many
// parts or an unknown name give null.
CorvinDIObject* DiskImageDocument::FindLocked(const std::string& path) const {
    if (!control_ || !control_->Root) return nullptr;
    const std::vector<std::string> parts = PartsOf(path);
    if (parts.size() > kMaxPathParts) return nullptr;
    CorvinDIObject* node = control_->Root;
    for (const std::string& part : parts) {
        if (!node->IsFolder()) return nullptr;
        node = node->FindChild(part.c_str());
        if (!node) return nullptr;
    }
    return node;
}

int DiskImageDocument::AddHostPath(const std::string& folder, const std::string& hostPath) {
    std::lock_guard hold(lock_);
    CorvinDIObject* parent = FindLocked(folder);
    if (!parent || !parent->IsFolder()) return kDiNotAFolder;
    CorvinDIObject* added = nullptr;
    const int code = parent->Command(3, hostPath.c_str(), &added);
    if (code == kDiOk && added) {
        // The path is asked of the new node, not built from hostPath, so observers get the place
        // it has in the image.
        const std::string path = added->GetPath(false);
        Notify([&](DocumentObserver& o) { o.NodeAdded(path); });
    }
    NotifyModifiedLocked();
    return code;
}

int DiskImageDocument::CreateFolder(const std::string& folder, const std::string& name, std::string* madePath) {
    std::lock_guard hold(lock_);
    CorvinDIObject* parent = FindLocked(folder);
    if (!parent || !parent->IsFolder()) return kDiNotAFolder;
    CorvinDIObject* made = nullptr;
    // Null leaves the choice of name to the engine; the caller learns it through madePath, which
    // is written only on success and before the observers are told.
    const int code = parent->Command(1, name.empty() ? nullptr : name.c_str(), &made);
    if (code == kDiOk && made) {
        const std::string path = made->GetPath(false);
        if (madePath) *madePath = path;
        Notify([&](DocumentObserver& o) { o.NodeAdded(path); });
    }
    NotifyModifiedLocked();
    return code;
}

int DiskImageDocument::Rename(const std::string& path, const std::string& name) {
    std::lock_guard hold(lock_);
    CorvinDIObject* node = FindLocked(path);
    if (!node) return kDiFailed;
    // Has to be read before the rename, since afterwards the node answers with its new path.
    const std::string before = node->GetPath(false);
    const int code = node->Rename(name.c_str());
    if (code == kDiOk) {
        if (!node->Parent) {
            Notify([](DocumentObserver& o) { o.PropertiesChanged(); });
        } else {
            const std::string after = node->GetPath(false);
            // A rename is told as a removal and then an addition: "\A" renamed to "B" gives
            // NodeRemoved("\A"), then NodeAdded("\B").
            Notify([&](DocumentObserver& o) {
                o.NodeRemoved(before);
                o.NodeAdded(after);
            });
        }
    }
    NotifyModifiedLocked();
    return code;
}

int DiskImageDocument::Delete(const std::string& path) {
    std::lock_guard hold(lock_);
    CorvinDIObject* node = FindLocked(path);
    if (!node || !node->Parent) return kDiFailed;
    // Built before Delete, because the node must not be touched once it has been deleted.
    const std::string gone = ChildImagePath(node->Parent->GetPath(false), node->Name);
    const int code = node->Delete();
    if (code == kDiOk) Notify([&](DocumentObserver& o) { o.NodeRemoved(gone); });
    NotifyModifiedLocked();
    return code;
}

bool DiskImageDocument::SetNodesHidden(const std::vector<std::string>& paths, bool hide) {
    std::lock_guard hold(lock_);
    bool any = false;
    for (const std::string& path : paths) {
        CorvinDIObject* node = FindLocked(path);
        // Nodes that are missing, already in the wanted state or refused by the engine are passed
        // over and the rest still handled. Hiding one visible and one hidden node sends a single
        // NodeChanged and returns true.
        if (!node || ((node->Attributes & kDiHidden) != 0) == hide || node->SetHidden(hide) != kDiOk) continue;
        any = true;
        const std::string changed = node->GetPath(false);
        Notify([&](DocumentObserver& o) { o.NodeChanged(changed); });
    }
    NotifyModifiedLocked();
    return any;
}

std::optional<NodeView> DiskImageDocument::Node(const std::string& path) const {
    std::lock_guard hold(lock_);
    const CorvinDIObject* node = FindLocked(path);
    if (!node) return std::nullopt;
    return ViewOf(*node);
}

// An unknown path, a file and an empty folder all give an empty list; Node tells them apart.
std::vector<NodeView> DiskImageDocument::Children(const std::string& path) const {
    std::lock_guard hold(lock_);
    std::vector<NodeView> views;
    const CorvinDIObject* folder = FindLocked(path);
    if (!folder || !folder->IsFolder()) return views;
    views.reserve(folder->Children.size());
    for (const CorvinDIObject* child : folder->Children) views.push_back(ViewOf(*child));
    return views;
}

namespace {

// Carries the path from one step to the next: a node step sets it, and later byte steps report it.
struct DiskSaveBridge {
    std::function<void(uint64_t, uint64_t)> bytes;
    std::string currentPath;
};

// For kind 3 the value is a node pointer packed into 64 bits, with null clearing the path; for
// kind 1 it is a byte count. Other kinds are ignored.
void DiskSaveStep(CorvinDIOuputControl*, void* user, int kind, uint64_t value, uint64_t total) {
    auto& bridge = *static_cast<DiskSaveBridge*>(user);
    if (kind == 3) {
        const auto* node = reinterpret_cast<const CorvinDIObject*>(static_cast<uintptr_t>(value));
        bridge.currentPath = node ? node->GetPath(false) : std::string();
    } else if (kind == 1) {
        bridge.bytes(value, total);
    }
}

struct DiskExtractBridge {
    std::function<bool(const std::string&, uint64_t)> step;
    std::atomic<uint8_t>* cancel;
};

// The callback returns nothing, so a stop asked for by step reaches the engine through the cancel
// flag.
void DiskExtractStep(void* user, CorvinDIObject* node, uint64_t bytesDone) {
    auto& bridge = *static_cast<DiskExtractBridge*>(user);
    if (bridge.step(node ? node->GetPath(false) : std::string(), bytesDone)) bridge.cancel->store(1);
}

}  // namespace

EngineErrorCode DiskSaveJob::Execute() {
    std::lock_guard hold(document_.lock_);
    if (!document_.control_) return kErrNoFileOpened;
    // The last point at which a cancel is heeded; the answers of later reports are dropped.
    if (Report({JobPhase::Preparing, 0, 0, {}})) return kErrCancelled;
    DiskSaveBridge bridge;
    // The lambda refers to the bridge that holds it, so the bridge must stay in place until the
    // save returns.
    bridge.bytes = [this, &bridge](uint64_t done, uint64_t total) {
        Report({JobPhase::Writing, done, total, bridge.currentPath});
    };
    CorvinFATControl& control = *document_.control_;
    diskResult_ = path_.empty() ? control.Save(DiskSaveStep, &bridge)
                                : control.SaveAs(path_.c_str(), DiskSaveStep, &bridge);
    document_.NotifyModifiedLocked();
    if (diskResult_ != kDiOk) AddDiagnostic(DiskResultText(diskResult_));
    return diskResult_ == kDiOk ? kErrSuccess : kErrFailed;
}

EngineErrorCode DiskExtractJob::Execute() {
    std::lock_guard hold(document_.lock_);
    CorvinDIObject* node = document_.FindLocked(path_);
    // Also covers a document with nothing open, so control_ can be dereferenced below.
    if (!node) return kErrLoadFile;
    CorvinFATControl& control = *document_.control_;
    // A flag left set would make this run end as cancelled.
    control.Cancel = 0;
    DiskExtractBridge bridge{[this](const std::string& path, uint64_t done) {
                                 return Report({JobPhase::Extracting, done, 0, path});
                             },
                             &control.Cancel};
    control.ExtractWarning = [this](const std::string& text) { AddDiagnostic(text); };
    diskResult_ = node->Extract(hostFolder_.c_str(), overwrite_ ? 1 : 0, DiskExtractStep, &bridge);
    // The handler captures this job, while the control lives on after it, so it must not stay
    // installed.
    control.ExtractWarning = nullptr;
    // Read before the flag is cleared, and looked at before the code, so a cancelled run is not
    // reported as a failure.
    const bool stopped = control.Cancel != 0;
    control.Cancel = 0;
    if (stopped) return kErrCancelled;
    if (diskResult_ != kDiOk) AddDiagnostic(DiskResultText(diskResult_));
    return diskResult_ == kDiOk ? kErrSuccess : kErrFailed;
}
