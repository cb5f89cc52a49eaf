// The Video-CD / Super-VCD document the windows edit: an ordered list of
// MPEG tracks over the engine's Video-CD control, with rows for a track
// list, the scan of new files or of an opened image's tracks as a job, and
// saving (BIN/CUE) and track extraction as jobs. Front ends reach the
// Video-CD engine only here.
//
// Threads: a scan job adds tracks on its worker while the window waits in
// a modal dialog; nothing else edits the document then. Observers are told
// once the job has been waited for. Shown in a window's image document
// (ImageDocument::ShowVideoCd), the disc's engine object is shared with it,
// and so is the lock its jobs and edits take: the image document's views
// never read a tree a scan or a save is changing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "byteio/engine_error.h"
#include "document/cancel_reach.h"
#include "document/document_job.h"
#include "document/track_list_notifier.h"

class DocumentPrompts;
class TCorvinMPEGSource;
class TCorvinVCDControl;
class VcdScanJob;
class VcdScanRun;

// Disc kinds: 1 and 2 Video CD (1.1, 2.0), 3 Super Video CD.
inline constexpr uint8_t kVideoCdKind = 2;
inline constexpr uint8_t kSuperVideoCdKind = 3;

// Scan results the callers tell apart.
inline constexpr int kScanCannotOpen = 2;
inline constexpr int kScanStopped = 5;

// One row of a track list, as the page shows it.
struct VcdTrackRow {
    std::string title;     // the file name without its folder
    std::string duration;  // "mm:ss.pp" (pictures)
    std::string pause;     // the pre-gap as "mm:ss.ss" (sectors)
    std::string size;      // "W x H"
};

class VideoCdDocument {
public:
    // A new, empty disc of kind 1-3.
    explicit VideoCdDocument(uint8_t kind);
    ~VideoCdDocument();
    VideoCdDocument(const VideoCdDocument&) = delete;
    VideoCdDocument& operator=(const VideoCdDocument&) = delete;

    // Opens a Video-CD BIN/CUE image. scanTracks runs the scan of the
    // image's tracks (a window shows the scan dialog over job.Run) and
    // returns false when the open should go on without them; prompts answer
    // the image's other questions. Null with code set when the file is no
    // Video CD or does not open (kErrNotImageFile) or the user cancelled the
    // tracks' scan (kErrCancelled). A track that does not scan leaves the
    // tracks before it: scanResult and scanIndex then name it.
    struct OpenOutcome {
        EngineErrorCode code = kErrSuccess;
        int scanResult = 0;
        uint32_t scanIndex = 0;
    };
    static std::unique_ptr<VideoCdDocument> Open(const std::string& path,
                                                 const std::function<void(VcdScanJob& job)>& scanTracks,
                                                 DocumentPrompts* prompts, OpenOutcome& outcome);

    void AddObserver(TrackListObserver* observer) { observers_.Add(observer); }
    void RemoveObserver(TrackListObserver* observer) { observers_.Remove(observer); }

    uint8_t Kind() const;
    int TrackCount() const;
    std::vector<VcdTrackRow> Rows() const;
    // The host path of a track's source (empty for a track of an image).
    std::string TrackPath(int index) const;
    // The disc's sectors so far (the ISO part and every track with its
    // pre-gap) and their size in the ".bin".
    uint64_t UsedSectors() const;
    static constexpr uint32_t kRawSectorBytes = 2352;

    // Edits made through an image document that shows the disc count too.
    bool IsModified() const;
    void SetModified(bool on);
    // Runs read under the disc's lock, or returns false at once when a job
    // holds it (a timed read on the window's thread skips a turn).
    bool TryRead(const std::function<void()>& read) const;
    // The image it was opened from or last saved as; empty for a new disc.
    const std::string& Path() const { return path_; }

    // Removes track index; false for a bad index.
    bool RemoveTrack(int index);

    // Writes track index's MPEG data into folder (the track file's name
    // made safe there); an existing file is kept unless overwrite. report
    // gets the bytes written and the track's total and answers true to
    // stop: the copy then ends with kErrCancelled, and a stopped or failed
    // copy leaves no file.
    EngineErrorCode ExtractTrack(int index, const std::string& folder, bool overwrite,
                                 const std::function<bool(uint64_t done, uint64_t total)>& report = {});

    // Tells the observers that a scan job added tracks.
    void ScanEnded();
    // Asks the extraction or save that runs now to stop (any thread), a
    // disc's read the drive holds included.
    void RequestCancel() { cancelReach_.Request(); }

private:
    friend class VcdScanJob;
    friend class VcdSaveJob;
    friend class DiscBurnJob;
    friend class ImageDocument;
    explicit VideoCdDocument(std::unique_ptr<TCorvinVCDControl> control);

    std::shared_ptr<TCorvinVCDControl> control_;
    // The image document's own lock once it shows the disc.
    std::shared_ptr<std::recursive_mutex> lock_ = std::make_shared<std::recursive_mutex>();
    std::string path_;
    TrackListNotifier observers_;
    CancelReach cancelReach_;
};

// Scans files (added to the document as each passes) or an opened image's
// tracks (scanned only) on a worker thread; the first failure ends it.
class VcdScanJob {
public:
    struct Progress {
        uint32_t item = 0, count = 0;   // the item being scanned, of count
        uint32_t done = 0, total = 100; // bytes of that item
    };
    using ProgressSink = std::function<void(const Progress&)>;

    VcdScanJob(VideoCdDocument& document, std::vector<std::string> paths);
    // Sources mode: the tracks an opening image hands over (not owned).
    explicit VcdScanJob(std::vector<TCorvinMPEGSource*> sources);
    ~VcdScanJob();
    VcdScanJob(const VcdScanJob&) = delete;
    VcdScanJob& operator=(const VcdScanJob&) = delete;

    bool FromImage() const { return fromImage_; }
    uint32_t Count() const;
    // Files mode: the path of item i.
    std::string Path(uint32_t index) const;

    // progress and ended are called on the worker; ended once, last.
    void Start(ProgressSink progress, std::function<void()> ended);
    // Runs on the caller's thread.
    void Run(ProgressSink progress = {});
    void Wait();
    // The current scan stops at its next report; no further item starts.
    void Cancel();
    bool Cancelled() const;

    // After the run: the item it stopped at and its result (0: every item
    // passed, or a cancel came between two items).
    int Result() const;
    uint32_t StoppedAt() const;

private:
    struct Events;

    VideoCdDocument* document_ = nullptr;
    bool fromImage_ = false;
    std::vector<std::string> paths_;
    uint32_t count_ = 0;
    std::unique_ptr<Events> events_;
    std::unique_ptr<VcdScanRun> run_;
    std::thread worker_;
};

// Saves the document as a cue sheet at path with its ".bin" beside it.
class VcdSaveJob : public DocumentJob {
public:
    VcdSaveJob(VideoCdDocument& document, std::string path, JobProgressSink progress = {});

protected:
    EngineErrorCode Execute() override;
    void Cancelled() override { document_.RequestCancel(); }

private:
    VideoCdDocument& document_;
    std::string path_;
};

// Extracts one track (VideoCdDocument::ExtractTrack) with Extracting events
// in bytes, the track's title as the item; a cancel ends it with
// kErrCancelled and no file.
class VcdExtractJob : public DocumentJob {
public:
    VcdExtractJob(VideoCdDocument& document, int index, std::string folder, bool overwrite,
                  JobProgressSink progress = {});

protected:
    EngineErrorCode Execute() override;
    void Cancelled() override { document_.RequestCancel(); }

private:
    VideoCdDocument& document_;
    int index_;
    std::string folder_;
    bool overwrite_;
    std::string title_;
};
