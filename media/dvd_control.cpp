#include "media/dvd_control.h"

#include <strings.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "byteio/engine_error.h"
#include "byteio/raw_file.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"
#include "optical/cd_mem_mgr.h"
#include "optical/stream_layout.h"

namespace {

constexpr char kVmgId[] = "DVDVIDEO-VMG";
constexpr char kVmgIfoName[] = "VIDEO_TS.IFO";
constexpr char kFirstVtsIfoName[] = "VTS_01_0.IFO";

QuarnellNodeTree* Folder(QuarnellNodeTree* root, const char* name) {
    return root ? dynamic_cast<QuarnellNodeTree*>(root->FindChild(name)) : nullptr;
}

QuarnellNodeFile* FileIn(QuarnellNodeTree* folder, const char* name) {
    return folder ? dynamic_cast<QuarnellNodeFile*>(folder->FindChild(name)) : nullptr;
}

bool IsVmgIfo(QuarnellNodeFile* ifo) {
    uint8_t head[16];
    return ifo && ifo->size >= sizeof head && ifo->ReadData(head, 0, sizeof head) == 0 &&
           strncasecmp(reinterpret_cast<const char*>(head), kVmgId, kIfoIdBytes) == 0;
}

class NodeFolderView : public DvdFolderView {
public:
    explicit NodeFolderView(QuarnellNodeTree* folder) : folder_(folder) {}
    QuarnellNodeFile* Find(const std::string& name, uint64_t& size) override {
        QuarnellNodeFile* file = FileIn(folder_, name.c_str());
        size = file ? file->size : 0;
        return file;
    }
    bool ReadHead(QuarnellNodeFile* file, uint8_t head[kIfoHeadBytes]) override {
        return file->size >= kIfoHeadBytes && file->ReadData(head, 0, kIfoHeadBytes) == 0;
    }

private:
    QuarnellNodeTree* folder_;
};

uint32_t PassOn(DVDLayoutRelay& relay, CorvinOuputControl* out, uint32_t kind, uintptr_t a, uintptr_t b) {
    return relay.callback ? relay.callback(out, relay.user, kind, a, b) : 0;
}

// Claims every planned range before any file data go out; a range that
// cannot be had fails the write, naming the file, since its IFO pointers
// would miss it.
void ClaimPlan(DVDLayoutRelay& relay, CorvinOuputControl* out) {
    QuarnellMemMgr* allocator = out->Allocator();
    for (DVDLayoutEntry& entry : relay.document->layout) {
        SectorRun* run = nullptr;
        // The stream's buffer ends where the disc does.
        const bool fits = !relay.stream || uint64_t{entry.start} + entry.count <= relay.stream->EndBlock();
        if (entry.count > 0 && (!fits || !allocator || allocator->ClaimAt(&run, entry.start, entry.count, true) != 0)) {
            relay.failed = true;
            out->cancelled = true;
            if (entry.node) out->ReportError(entry.node, kErrFailed);
            return;
        }
        entry.extent = run;
    }
}

uint32_t LayoutCallback(CorvinOuputControl* out, DVDLayoutRelay& relay, uint32_t kind, uintptr_t a, uintptr_t b) {
    switch (kind) {
        case kSaveLayoutStart:
            relay.callerPlaces = PassOn(relay, out, kind, a, b) == kSaveLayoutAccepted ? 1 : 0;
            ClaimPlan(relay, out);
            return kSaveLayoutAccepted;
        case kSaveLayoutPlace: {
            auto* request = reinterpret_cast<_LAYOUT_PLACE*>(a);
            auto* file = request ? dynamic_cast<QuarnellNodeFile*>(request->node) : nullptr;
            for (const DVDLayoutEntry& entry : relay.document->layout) {
                if (!file || entry.node != file || !entry.extent) continue;
                if (uint64_t{entry.count} * kDvdSectorBytes < file->size) break;
                request->run = entry.extent;
                request->sector = entry.start;
                return kSaveLayoutAccepted;
            }
            return relay.callerPlaces ? PassOn(relay, out, kind, a, b) : 1;
        }
        case kSaveLayoutEnd:
            return relay.callerPlaces ? PassOn(relay, out, kind, a, b) : 0;
        default:
            return PassOn(relay, out, kind, a, b);
    }
}

}  // namespace

uint32_t DVDWriteLayoutCallback(CorvinOuputControl* out, void* relay, uint32_t kind, uintptr_t a, uintptr_t b) {
    return LayoutCallback(out, *static_cast<DVDLayoutRelay*>(relay), kind, a, b);
}

uint32_t DVDStreamLayoutCallback(CorvinOuputControl* out, void* relay, uint32_t kind, uintptr_t a, uintptr_t b) {
    return LayoutCallback(out, *static_cast<DVDLayoutRelay*>(relay), kind, a, b);
}

bool IsDVDVideoImage(QuarnellControl& control) {
    if (!control.HasImage() || !Folder(control.Root(), "AUDIO_TS")) return false;
    return IsVmgIfo(FileIn(Folder(control.Root(), "VIDEO_TS"), kVmgIfoName));
}

namespace {

// A host file of a VIDEO_TS folder and the name it takes in the image.
struct VideoTsFile {
    std::string hostPath;
    std::string name;
};

// The regular files of a host folder by their names in upper case, since
// players look the files up by those names while a copy of a disc mounted
// with lower-case names holds video_ts.ifo, vts_01_1.vob ... A name already
// in upper case wins over another spelling of it.
class UpperCaseFolder {
public:
    explicit UpperCaseFolder(const std::string& folder) : folder_(folder) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            const std::string name = it->path().filename().string();
            const std::string upper = Upper(name);
            auto [at, added] = names_.emplace(upper, name);
            if (!added && name == upper) at->second = name;
        }
    }
    // The host path of the file named `upper` in any case; empty when none.
    std::string Find(const std::string& upper) const {
        const auto it = names_.find(upper);
        if (it == names_.end()) return {};
        return folder_.empty() ? it->second : folder_ + "/" + it->second;
    }

private:
    static std::string Upper(std::string name) {
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return name;
    }
    std::string folder_;
    std::map<std::string, std::string> names_;
};

// The host files of a VIDEO_TS folder in the order they are added, beside
// the chosen IFO: the video manager's, then each title set's IFO, BUP and
// VOBs until the first set that is missing. A missing VOB or BUP is allowed.
std::vector<VideoTsFile> VideoTsFiles(const std::string& videoTsIfo) {
    const UpperCaseFolder folder(std::filesystem::path(videoTsIfo).parent_path().string());
    std::vector<VideoTsFile> files{{videoTsIfo, kVmgIfoName}};
    const auto take = [&](const std::string& name) {
        std::string host = folder.Find(name);
        if (host.empty()) return false;
        files.push_back({std::move(host), name});
        return true;
    };
    for (const char* name : {"VIDEO_TS.VOB", "VIDEO_TS.BUP"}) take(name);
    char name[32];
    for (uint32_t n = 1; n <= kDvdMaxTitleSets; ++n) {
        std::snprintf(name, sizeof name, "VTS_%02u_0.IFO", n);
        if (!take(name)) break;
        std::snprintf(name, sizeof name, "VTS_%02u_0.BUP", n);
        take(name);
        for (uint32_t k = 0; k <= kDvdMaxVobNumber; ++k) {
            std::snprintf(name, sizeof name, "VTS_%02u_%u.VOB", n, k);
            if (!take(name) && k > 0) break;  // no menus: the title VOBs start at 1
        }
    }
    return files;
}

// Adds a host file into VIDEO_TS under the name players look it up by.
int AddUnderName(QuarnellNodeTree* video, const VideoTsFile& file) {
    QuarnellNodeObject* added = nullptr;
    if (int rc = video->AddHostPath(file.hostPath.c_str(), &added)) return rc;
    return added && file.name != added->name.Text() ? added->Rename(file.name.c_str()) : kErrSuccess;
}

}  // namespace

int TCorvinDVDControl::NewFromVideoTS(const std::string& videoTsIfo, const AddStep& step) {
    {
        CorvinRAWFile* raw = RawFileOpen(videoTsIfo.c_str(), "rb");
        if (!raw) return kErrNoFileOpened;
        char head[16];
        const size_t got = RawFileRead(head, 1, sizeof head, raw);
        RawFileClose(raw);
        if (got < sizeof head || strncasecmp(head, kVmgId, kIfoIdBytes) != 0) return kErrFailed;
    }
    if (int rc = NewImage()) return rc;
    SetUdfBridge();
    SetJolietWanted(false);
    QuarnellNodeTree* audio = nullptr;
    QuarnellNodeTree* video = nullptr;
    if (int rc = Root()->AddNewFolder(&audio, "AUDIO_TS")) return rc;
    if (int rc = Root()->AddNewFolder(&video, "VIDEO_TS")) return rc;
    audio->flags |= kNodeLocked;
    video->flags |= kNodeLocked;

    const std::vector<VideoTsFile> files = VideoTsFiles(videoTsIfo);
    for (size_t i = 0; i < files.size(); ++i) {
        if (step && step(i, files.size(), files[i].hostPath)) return kErrCancelled;
        const int rc = AddUnderName(video, files[i]);
        // Only the video manager's IFO must go in; a title set's file that
        // does not add leaves its title out, as a missing one does.
        if (rc != 0 && i == 0) return rc;
    }
    // A manager without a title set plays nothing: such a disc is no copy of
    // what the user chose.
    if (!FileIn(video, kFirstVtsIfoName)) return kErrDvdNoTitleSet;
    if (step && step(files.size(), files.size(), {})) return kErrCancelled;
    return kErrSuccess;
}

int TCorvinDVDControl::OpenImage(const char* path, int forceGeneric, ImageQueryCallback query, void* queryOwner) {
    if (QuarnellControl::OpenImage(path, forceGeneric, query, queryOwner) != kErrSuccess) return kErrFailed;
    QuarnellNodeTree* video = Folder(Root(), "VIDEO_TS");
    QuarnellNodeTree* audio = Folder(Root(), "AUDIO_TS");
    if (!video || !audio) return kErrDvdMissingFiles;
    // The save dialog asks for a new file: the image is never saved in place.
    if (ImageFile()) ImageFile()->readOnly = true;
    video->flags |= kNodeLocked;
    audio->flags |= kNodeLocked;
    if (!IsVmgIfo(FileIn(video, kVmgIfoName))) return kErrFailed;
    SetUdfBridge();
    return kErrSuccess;
}

int TCorvinDVDControl::Plan() {
    layout.clear();
    if (!IsDVDVideoImage(*this)) return kErrDvdMissingFiles;
    NodeFolderView view(Folder(Root(), "VIDEO_TS"));
    return PlanDvdLayout(view, layout);
}

int TCorvinDVDControl::WriteImage(const char* path, SaveProgressCallback callback, void* user) {
    if (int rc = Plan()) return rc;
    DVDLayoutRelay relay{this, callback, user, 0, nullptr, false};
    const int rc = QuarnellControl::WriteImage(path, DVDWriteLayoutCallback, &relay);
    return relay.failed ? kErrFailed : rc;
}

int TCorvinDVDControl::SaveToStream(CorvinCDMemMgr* buffer, SaveProgressCallback callback, void* user) {
    if (int rc = Plan()) return rc;
    DVDLayoutRelay relay{this, callback, user, 0, buffer, false};
    const int rc = LayOutToStream(*this, buffer, DVDStreamLayoutCallback, &relay);
    return relay.failed ? kErrFailed : rc;
}
