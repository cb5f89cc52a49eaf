/*
 * Keeps a Video CD as an engine control behind one lock and runs its scans, saves and extractions.
 * Open lets the engine call back for the scan of the tracks and carries the result out through
 * OpenQuery. Scan jobs drive a VcdScanRun on a worker or on the caller's thread and report through
 * Events. Save and extract jobs hold the document's lock for their whole engine call, and their
 * callbacks answer true to stop, which the bridges turn into what the engine expects.
 */
#include "document/vcd_document.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "containers/corvin_file.h"
#include "document/document_prompts.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/save_progress.h"
#include "media/mpeg_source.h"
#include "media/vcd_control.h"
#include "media/vcd_node_file.h"
#include "media/vcd_scan_run.h"

namespace {

constexpr uint32_t kSectorsPerSecond = 75;

// Cuts at either kind of slash, so /discs/a.mpg gives a.mpg. A null path gives an empty name, as
// does one that ends in a slash.
std::string BaseName(const char* path) {
    const std::string text = path ? path : "";
    const size_t cut = text.find_last_of("/\\");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// The last field counts sectors, not hundredths: 4580 sectors are 61 seconds and 5 sectors, shown
// as 01:01.05.
std::string SectorTime(uint32_t sectors) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u.%02u", sectors / (60 * kSectorsPerSecond),
                  sectors / kSectorsPerSecond % 60, sectors % kSectorsPerSecond);
    return text;
}

// Request 256 of an opening Video CD goes to the window's scan; the image's
// other questions to its prompts.
struct OpenQuery {
    PromptedQuery prompted;
    const std::function<void(VcdScanJob&)>* scanTracks = nullptr;
    int scanResult = 0;
    uint32_t scanIndex = 0;
    bool cancelled = false;
};

uint32_t AnswerOpenQuery(CorvinFile* file, uint32_t request, void* data, void* answer) {
    // The prompts lead the record, so the image's other questions find them.
    auto* query = reinterpret_cast<OpenQuery*>(file ? file->queryUser : nullptr);
    if (request != kQueryVcdSources) return AnswerImageQuery(file, request, data, answer);
    if (!query || !answer) return 0;
    auto* sources = static_cast<std::vector<TCorvinMPEGSource*>*>(answer);
    // Open passes the address of a function that may itself be empty, so both are tested. Without
    // a scan the results stay zero and the open goes on.
    if (query->scanTracks && *query->scanTracks) {
        // The job lives only for this callback, so its results are copied into the query before it
        // is destroyed.
        VcdScanJob job(*sources);
        (*query->scanTracks)(job);
        query->scanResult = job.Result();
        query->scanIndex = job.StoppedAt();
        query->cancelled = job.Cancelled();
    }
    // The answer is 0 even after a cancel or a failed scan; Open learns of those from the query's
    // fields.
    return 0;
}

}  // namespace

// Building the fixed tree, or re-reading an opened one, is no edit.
VideoCdDocument::VideoCdDocument(uint8_t kind) : control_(std::make_unique<TCorvinVCDControl>(kind)) {
    control_->SetModified(false);
}

VideoCdDocument::VideoCdDocument(std::unique_ptr<TCorvinVCDControl> control) : control_(std::move(control)) {
    control_->SetModified(false);
}

VideoCdDocument::~VideoCdDocument() = default;

std::unique_ptr<VideoCdDocument> VideoCdDocument::Open(const std::string& path,
                                                       const std::function<void(VcdScanJob&)>& scanTracks,
                                                       DocumentPrompts* prompts, OpenOutcome& outcome) {
    outcome = {};
    auto control = std::make_unique<TCorvinVCDControl>();
    OpenQuery query;
    query.prompted.prompts = prompts;
    query.scanTracks = &scanTracks;
    if (control->OpenImage(path.c_str(), 0, AnswerOpenQuery, &query) != 0) {
        outcome.code = kErrNotImageFile;
        return nullptr;
    }
    // The image itself opened, but a cancelled scan drops it: control goes out of scope and no
    // document is made.
    if (query.cancelled) {
        outcome.code = kErrCancelled;
        return nullptr;
    }
    // The tracks before the one that failed stay; the caller says which failed.
    outcome.scanResult = query.scanResult;
    outcome.scanIndex = query.scanIndex;
    // The constructor is private, so make_unique could not call it.
    std::unique_ptr<VideoCdDocument> document(new VideoCdDocument(std::move(control)));
    document->path_ = path;
    return document;
}

uint8_t VideoCdDocument::Kind() const { return control_->kind; }

int VideoCdDocument::TrackCount() const {
    std::lock_guard hold(*lock_);
    return control_->TrackCount();
}

std::vector<VcdTrackRow> VideoCdDocument::Rows() const {
    std::lock_guard hold(*lock_);
    std::vector<VcdTrackRow> rows;
    for (int i = 0; i < control_->TrackCount(); ++i) {
        const TCorvinMPEGSource* source = control_->Track(i);
        VcdTrackRow row;
        row.title = BaseName(source->path.Text());
        char text[64];
        source->FormatDuration(text, sizeof text);
        row.duration = text;
        // The pause comes from the control, not from the track, so each row shows the same one.
        row.pause = SectorTime(control_->pregapSectors);
        std::snprintf(text, sizeof text, "%u x %u", source->width, source->height);
        row.size = text;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string VideoCdDocument::TrackPath(int index) const {
    if (index < 0 || index >= control_->TrackCount()) return {};
    const TCorvinMPEGSource* source = control_->Track(index);
    return source->IsFileSource() && source->path.Text() ? source->path.Text() : std::string();
}

uint64_t VideoCdDocument::UsedSectors() const {
    std::lock_guard hold(*lock_);
    return control_->DiscSectors();
}

bool VideoCdDocument::IsModified() const {
    std::lock_guard hold(*lock_);
    return control_->IsModified();
}

void VideoCdDocument::SetModified(bool on) {
    {
        std::lock_guard hold(*lock_);
        if (control_->IsModified() == on) return;
        control_->SetModified(on);
    }
    // Told after the hold above has ended, and only when the flag really changed.
    observers_.ModifiedChanged(on);
}

bool VideoCdDocument::TryRead(const std::function<void()>& read) const {
    // The mutex is recursive, so a thread that already holds it gets in again; another thread's
    // hold makes this return false without waiting.
    std::unique_lock hold(*lock_, std::try_to_lock);
    if (!hold.owns_lock()) return false;
    read();
    return true;
}

bool VideoCdDocument::RemoveTrack(int index) {
    TCorvinMPEGSource* source = nullptr;
    {
        std::lock_guard hold(*lock_);
        // RemoveSource takes the track off the disc and hands it over; from here it is this
        // method's to delete. Null means nothing was removed, and no observer is told.
        source = control_->RemoveSource(index);
    }
    if (!source) return false;
    delete source;
    SetModified(true);
    observers_.TracksChanged();
    return true;
}

namespace {

struct ExtractBridge {
    const std::function<bool(uint64_t, uint64_t)>* report;
    uint64_t total = 0;
};

void ExtractStep(void* user, QuarnellNodeObject* node, uint64_t done) {
    auto* bridge = static_cast<ExtractBridge*>(user);
    // The engine's callback returns nothing, so a stop is passed on by raising the cancel flag of
    // the node's owner. An empty report, the default argument, is skipped.
    if (*bridge->report && (*bridge->report)(done, bridge->total)) node->owner->SetCancelRequested(true);
}

// What a track's extraction writes: the host file, or the image track's
// sectors behind their RIFF header.
uint64_t ExtractBytes(const TCorvinMPEGSource& source) {
    // The 44 bytes are the RIFF header: 100 sectors make 100 * 2352 + 44 = 235244 bytes.
    if (!source.IsFileSource()) return uint64_t{source.trackSectorCount} * VideoCdDocument::kRawSectorBytes + 44;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(source.path.Text() ? source.path.Text() : "", ec);
    // A size that cannot be read becomes a total of 0; the extraction still runs and fails or
    // succeeds by itself.
    return ec ? 0 : size;
}

}  // namespace

EngineErrorCode VideoCdDocument::ExtractTrack(int index, const std::string& folder, bool overwrite,
                                              const std::function<bool(uint64_t done, uint64_t total)>& report) {
    // Held for the whole copy. report runs on this same thread, and the recursive lock lets it
    // call the document's locking getters.
    std::lock_guard hold(*lock_);
    if (index < 0 || index >= control_->TrackCount() || !control_->Root()) return kErrFailed;
    const char* folderName = control_->kind == kSvcd ? "MPEG2" : "MPEGAV";
    auto* tracks = dynamic_cast<QuarnellNodeTree*>(control_->Root()->FindChild(folderName));
    if (!tracks) return kErrFailed;
    const TCorvinMPEGSource* wanted = control_->Track(index);
    for (int i = 0; i < tracks->children.Count(); ++i) {
        auto* node = dynamic_cast<QuarnellVCDNodeFile*>(tracks->children[i]);
        // Matched by source pointer, so the folder's order and any other nodes in it do not
        // matter.
        if (!node || node->Source() != wanted) continue;
        ExtractBridge bridge{&report, ExtractBytes(*wanted)};
        CancelWatch watch(cancelReach_, *control_);
        const int result = node->Extract(folder.c_str(), overwrite ? 1 : 0, ExtractStep, &bridge);
        // Read before the watch ends, so a stop raised during the copy is still seen. A result of
        // 0 wins over it: a copy that finished is a success even when a cancel came late.
        const bool stopped = control_->CancelRequested();
        watch.End();
        if (result == 0) return kErrSuccess;
        return stopped ? kErrCancelled : kErrFailed;
    }
    return kErrFailed;
}

void VideoCdDocument::ScanEnded() {
    // A scan that leaves the disc empty does not mark it modified, but the observers are told to
    // refresh either way.
    if (control_->TrackCount() > 0) SetModified(true);
    observers_.TracksChanged();
}

// --- the scan job ---

struct VcdScanJob::Events : VcdScanEvents {
    ProgressSink sink;
    Progress now;
    // Set only by the constructor that takes a document; Change needs it.
    std::shared_ptr<std::recursive_mutex> lock;
    void Change(const std::function<void()>& change) override {
        std::lock_guard hold(*lock);
        change();
    }
    void Item(uint32_t index, uint32_t count) override {
        // 100 is a placeholder total until the first Bytes call brings the item's real one.
        now = {index, count, 0, 100};
        if (sink) sink(now);
    }
    void Bytes(uint32_t done, uint32_t total) override {
        now.done = done;
        now.total = total;
        if (sink) sink(now);
    }
};

VcdScanJob::VcdScanJob(VideoCdDocument& document, std::vector<std::string> paths)
    : document_(&document), paths_(std::move(paths)), events_(std::make_unique<Events>()) {
    count_ = static_cast<uint32_t>(paths_.size());
    // A shared copy of the lock the document has now, so the scan's changes exclude the document's
    // own readers.
    events_->lock = document.lock_;
    run_ = std::make_unique<VcdScanRun>(*document.control_, paths_, *events_);
}

VcdScanJob::VcdScanJob(std::vector<TCorvinMPEGSource*> sources)
    : fromImage_(true), events_(std::make_unique<Events>()) {
    // Counted before the move below empties the vector.
    count_ = static_cast<uint32_t>(sources.size());
    run_ = std::make_unique<VcdScanRun>(std::move(sources), *events_);
}

VcdScanJob::~VcdScanJob() {
    // The worker uses this job's members, so it must be joined before they go; destroying a
    // joinable thread would also end the program.
    Cancel();
    Wait();
}

uint32_t VcdScanJob::Count() const { return count_; }

std::string VcdScanJob::Path(uint32_t index) const { return index < paths_.size() ? paths_[index] : std::string(); }

void VcdScanJob::Start(ProgressSink progress, std::function<void()> ended) {
    // Ignored while an earlier worker has not been joined, even if its scan is over; Wait clears
    // the way for another Start.
    if (worker_.joinable()) return;
    // Set before the thread exists, so the worker sees it without a lock.
    events_->sink = std::move(progress);
    worker_ = std::thread([this, ended = std::move(ended)] {
        run_->Execute();
        // Runs on the worker itself, so ended must not call Wait or destroy the job: a thread
        // cannot join itself.
        if (ended) ended();
    });
}

void VcdScanJob::Run(ProgressSink progress) {
    events_->sink = std::move(progress);
    run_->Execute();
}

void VcdScanJob::Wait() {
    if (worker_.joinable()) worker_.join();
}

void VcdScanJob::Cancel() { run_->Cancel(); }

bool VcdScanJob::Cancelled() const { return run_->cancelRequested.load(); }

// Result and StoppedAt are meant to be read once Run or Wait has returned; until then the scan may
// still change them.
int VcdScanJob::Result() const { return run_->scanResult; }

uint32_t VcdScanJob::StoppedAt() const { return run_->currentIndex; }

// --- the save job ---

namespace {

// The save's kind of progress event that carries a status text.
constexpr uint32_t kSaveStatusText = 6;

struct SaveBridge {
    VcdSaveJob* job;
    std::function<bool(const JobProgress&)> report;
};

// Kind 6 carries a text pointer in value, kind 1 the done and total counts in value and extra.
// Other kinds are answered 0, which lets the save go on.
uint32_t SaveProgress(CorvinOuputControl*, void* user, uint32_t kind, uintptr_t value, uintptr_t extra) {
    auto* bridge = static_cast<SaveBridge*>(user);
    if (kind == kSaveStatusText) {
        // The step the save is at, for the dialog's status line.
        JobProgress status;
        status.phase = JobPhase::Preparing;
        if (value != 0) status.currentPath = reinterpret_cast<const char*>(value);
        return bridge->report(status) ? 1 : 0;
    }
    if (kind != 1) return 0;
    JobProgress event;
    event.phase = JobPhase::Writing;
    event.done = value;
    event.total = extra;
    return bridge->report(event) ? 1 : 0;
}

}  // namespace

VcdSaveJob::VcdSaveJob(VideoCdDocument& document, std::string path, JobProgressSink progress)
    : DocumentJob(std::move(progress)), document_(document), path_(std::move(path)) {}

EngineErrorCode VcdSaveJob::Execute() {
    SaveBridge bridge{this, [this](const JobProgress& event) { return Report(event); }};
    {
        // Laying the disc out moves the tree's nodes under any reader.
        std::lock_guard hold(*document_.lock_);
        const CancelWatch watch(document_.cancelReach_, *document_.control_);
        const int result = document_.control_->WriteImage(path_.c_str(), SaveProgress, &bridge);
        // Asked before result, so a cancel wins even over a finished write: the path and the
        // modified flag then stay as they were.
        if (CancelRequested()) return kErrCancelled;
        // The control's own error is preferred, since it can be more exact than the plain result.
        if (result != 0) return document_.control_->lastSaveError ? document_.control_->lastSaveError : result;
        document_.path_ = path_;
    }
    // Outside the block, so observers are not called under the save's hold on the lock.
    document_.SetModified(false);
    return kErrSuccess;
}

// The title is taken now, on the creating thread, and does not follow later changes to the list. A
// bad index gives an empty title here and kErrFailed when the job runs.
VcdExtractJob::VcdExtractJob(VideoCdDocument& document, int index, std::string folder, bool overwrite,
                             JobProgressSink progress)
    : DocumentJob(std::move(progress)),
      document_(document),
      index_(index),
      folder_(std::move(folder)),
      overwrite_(overwrite),
      title_(index >= 0 && index < document.TrackCount() ? document.Rows()[index].title : std::string()) {}

EngineErrorCode VcdExtractJob::Execute() {
    return document_.ExtractTrack(index_, folder_, overwrite_, [this](uint64_t done, uint64_t total) {
        return Report(JobProgress{JobPhase::Extracting, done, total, title_});
    });
}
