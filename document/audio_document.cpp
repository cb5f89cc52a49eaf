/*
 * Edits an audio CD through the engine's control and runs slow work on it as jobs. Edits act on
 * the control's track list and end in Changed, which sets the modified flag and tells the
 * observers. Adding in the background takes two steps: AudioAddJob::Execute decodes files into
 * tracks held by the batch, and AddChecked later hands these to the document. The save and export
 * jobs share the control's cancel flag and unreadFile, reset both before they start, and turn a
 * true answer from Report into a cancel.
 */
#include "document/audio_document.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "document/document_prompts.h"
#include "media/audio_control.h"

namespace {

// There are 75 sectors to a second and 4500 to a minute, and the last field counts sectors (0 to
// 74), not hundredths: 10000 sectors give "02:13.25".
std::string SectorTime(uint32_t sectors) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u.%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
    return text;
}

// The selection as sorted, distinct indexes inside [0, count).
std::vector<int> Normalised(std::vector<int> indexes, int count) {
    std::erase_if(indexes, [count](int i) { return i < 0 || i >= count; });
    std::sort(indexes.begin(), indexes.end());
    // unique drops only neighbouring repeats, so the sort has to come first. With count 4, {5, 2,
    // 2, -1} ends as {2}.
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

EngineErrorCode EngineCodeOf(int audioResult) {
    switch (audioResult) {
        case kAudioOk: return kErrSuccess;
        case kAudioCancelled: return kErrCancelled;
        default: return kErrFailed;
    }
}

}  // namespace

AudioCdDocument::AudioCdDocument() : control_(std::make_unique<TCorvinAudioControl>()) {
    (void)control_->NewImage();
}

// Defaulted here because the header only forward declares the types its unique_ptr members delete.
AudioCdDocument::~AudioCdDocument() = default;

bool AudioCdDocument::IsAudioImage(const std::string& path, DocumentPrompts* prompts) {
    PromptedQuery query(prompts);
    return IsAudioCDImage(path, AnswerImageQuery, &query);
}

std::unique_ptr<AudioCdDocument> AudioCdDocument::Open(const std::string& path, DocumentPrompts* prompts) {
    auto document = std::make_unique<AudioCdDocument>();
    // Owned by the document, unlike the local query in IsAudioImage, because the opened image goes
    // on using it after this call.
    document->query_ = std::make_unique<PromptedQuery>(prompts);
    if (!IsAudioImage(path, prompts)) return nullptr;
    if (document->control_->OpenImage(path, AnswerImageQuery, document->query_.get()) != kAudioOk) return nullptr;
    document->path_ = path;
    // Set directly, not through SetModified: a document made a moment ago has no observers to
    // tell.
    document->control_->modified = false;
    return document;
}

int AudioCdDocument::TrackCount() const { return static_cast<int>(control_->tracks.size()); }

std::vector<AudioTrackRow> AudioCdDocument::Rows() const {
    std::vector<AudioTrackRow> rows;
    for (const TCorvinAudioTrack* track : control_->tracks) {
        AudioTrackRow row;
        row.title = track->name;
        row.duration = SectorTime(track->span);
        row.pause = SectorTime(track->pause);
        // Widened first, since the product passes 32 bits from 1,826,092 sectors on. The shift
        // rounds down: 4500 sectors show as "10MB", and fewer than 446 as "0MB".
        row.size = std::to_string((uint64_t{track->span} * kSectorBytes) >> 20) + "MB";
        rows.push_back(std::move(row));
    }
    return rows;
}

uint64_t AudioCdDocument::TotalSectors() const { return control_->total; }

bool AudioCdDocument::IsModified() const { return control_->modified; }

void AudioCdDocument::SetModified(bool on) {
    if (control_->modified == on) return;
    control_->modified = on;
    observers_.ModifiedChanged(on);
}

// The old flag is read before it is set, so ModifiedChanged goes out only on the step from
// unmodified to modified, while TracksChanged goes out on each call.
void AudioCdDocument::Changed() {
    const bool was = control_->modified;
    control_->modified = true;
    if (!was) observers_.ModifiedChanged(true);
    observers_.TracksChanged();
}

bool AudioCdDocument::AddFile(const std::string& path) {
    if (control_->AddFile(path) != kAudioOk) return false;
    Changed();
    return true;
}

PlaylistResult AudioCdDocument::AddPlaylist(const std::string& path,
                                            const std::function<void(const std::string&)>& refused) {
    std::vector<std::string> paths;
    const PlaylistResult result = ReadPlaylist(path, paths);
    if (result != PlaylistResult::kOk) return result;
    // A refused entry does not end the loop or change the result, which stays kOk. Observers hear
    // of each file taken, since AddFile calls Changed for each.
    for (const std::string& entry : paths)
        if (!AddFile(entry) && refused) refused(entry);
    return result;
}

void AudioCdDocument::DeleteTracks(std::vector<int> indexes) {
    // Duplicates must go: a repeated index would delete the track that slid into the freed place.
    indexes = Normalised(std::move(indexes), TrackCount());
    if (indexes.empty()) return;
    // From the back, so the indexes still to go stay where they are.
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) control_->DeleteTrack(static_cast<uint32_t>(*it));
    Changed();
}

// Selected tracks that already fill places 0, 1, 2 and so on are skipped and left out of the
// result. With {0, 1, 3} selected, stuck is 2, track 3 swaps with 2, and the answer is {2}.
std::vector<int> AudioCdDocument::MoveUp(std::vector<int> selected) {
    selected = Normalised(std::move(selected), TrackCount());
    // The block at the top cannot move.
    size_t stuck = 0;
    while (stuck < selected.size() && selected[stuck] == static_cast<int>(stuck)) ++stuck;
    std::vector<int> moved;
    auto& tracks = control_->tracks;
    // Ascending order keeps a block together: with A B C D and {2, 3} selected, the swaps give A C
    // B D, then A C D B. Past the stuck block each index is at least 1, so at - 1 stays in the
    // list.
    for (size_t k = stuck; k < selected.size(); ++k) {
        const int at = selected[k];
        std::swap(tracks[at], tracks[at - 1]);
        moved.push_back(at - 1);
    }
    if (!moved.empty()) {
        // The swaps change the track list behind the control's back, so its stream is restarted
        // before observers look at the new order.
        control_->RestartStream();
        Changed();
    }
    return moved;
}

// Mirrors MoveUp from the end. With five tracks and {1, 3, 4} selected, 3 and 4 are stuck, 1 swaps
// with 2, and the answer is {2}.
std::vector<int> AudioCdDocument::MoveDown(std::vector<int> selected) {
    selected = Normalised(std::move(selected), TrackCount());
    const int last = TrackCount() - 1;
    size_t stuck = 0;
    while (stuck < selected.size() && selected[selected.size() - 1 - stuck] == last - static_cast<int>(stuck)) ++stuck;
    std::vector<int> moved;
    auto& tracks = control_->tracks;
    // The test runs before the decrement, so the unsigned k visits 0 and the loop then ends. Going
    // from the highest index down keeps a selected block in order.
    for (size_t k = selected.size() - stuck; k-- > 0;) {
        const int at = selected[k];
        std::swap(tracks[at], tracks[at + 1]);
        // Put in front because the walk runs backwards; the result comes out ascending.
        moved.insert(moved.begin(), at + 1);
    }
    if (!moved.empty()) {
        control_->RestartStream();
        Changed();
    }
    return moved;
}

// An index outside the list answers 0, the same as a track without a pause.
uint32_t AudioCdDocument::PauseSectors(int index) const {
    return index >= 0 && index < TrackCount() ? control_->tracks[index]->pause : 0;
}

// Rounds down: a pause of 149 sectors reads as 1 second.
uint32_t AudioCdDocument::PauseSeconds(int index) const { return PauseSectors(index) / kSectorsPerSecond; }

void AudioCdDocument::SetPauseSeconds(const std::vector<int>& indexes, uint32_t seconds) {
    // Multiplied in 64 bits so that the cap sees the true product; 60,000,000 seconds would wrap
    // in 32 bits and could slip under it.
    const uint32_t sectors = std::min<uint64_t>(uint64_t{seconds} * kSectorsPerSecond, kMaxAudioPause);
    bool any = false;
    for (int index : Normalised(indexes, TrackCount())) {
        control_->tracks[index]->SetPause(sectors);
        any = true;
    }
    // A selection with no valid index leaves the document unmodified; setting a pause to the value
    // it already has still counts as a change.
    if (any) Changed();
}

std::string AudioCdDocument::TrackPath(int index) const {
    return index >= 0 && index < TrackCount() ? control_->tracks[index]->path : std::string();
}

std::string AudioCdDocument::UnreadFile() const { return control_->unreadFile; }

// --- jobs ---

namespace {

struct SaveBridge {
    std::function<bool(uint32_t done, uint32_t total)> report;
    bool stopped = false;
};

// The callback returns nothing, so a stop goes to the control through its cancel flag, and the
// bridge remembers that it was asked for.
void SaveStep(TCorvinAudioControl* document, void* user, int, uint32_t done, uint32_t total) {
    auto* bridge = static_cast<SaveBridge*>(user);
    if (bridge->report(done, total)) {
        bridge->stopped = true;
        document->cancel = true;
    }
}

}  // namespace

AudioSaveJob::AudioSaveJob(AudioCdDocument& document, std::string path, JobProgressSink progress)
    : DocumentJob(std::move(progress)), document_(document), path_(std::move(path)) {}

EngineErrorCode AudioSaveJob::Execute() {
    TCorvinAudioControl& control = *document_.control_;
    if (control.tracks.empty()) return kErrNothingModified;
    SaveBridge bridge{[this](uint32_t done, uint32_t total) {
        return Report(JobProgress{JobPhase::Writing, done, total, {}});
    }};
    control.cancel = false;
    control.unreadFile.clear();
    const int result = control.SaveImage(path_, SaveStep, &bridge);
    // Cleared again so that a stop of this save does not reach the next work on the same control.
    control.cancel = false;
    // A requested stop wins over whatever code SaveImage came back with.
    return bridge.stopped ? kErrCancelled : EngineCodeOf(result);
}

struct AudioFileBatch::Checked {
    std::string path;
    std::unique_ptr<TCorvinAudioTrack> track;  // null: refused
    AudioRefusal reason = AudioRefusal::kNotCdAudio;
};

// The min keeps the unsigned subtraction from wrapping when the document already holds more tracks
// than the limit.
AudioFileBatch::AudioFileBatch(AudioCdDocument& document, std::vector<std::string> paths, bool stopAtRefusal)
    : document_(document),
      paths_(std::move(paths)),
      stopAtRefusal_(stopAtRefusal),
      room_(kMaxAudioFileTracks - std::min<size_t>(kMaxAudioFileTracks, document.control_->tracks.size())) {}

// Starts without paths; the job fills them from the playlist when it runs.
AudioFileBatch::AudioFileBatch(AudioCdDocument& document, std::string playlist)
    : AudioFileBatch(document, {}, false) {
    playlist_ = std::move(playlist);
}

AudioFileBatch::~AudioFileBatch() = default;

std::vector<AudioRefusedFile> AudioFileBatch::AddChecked() {
    std::vector<AudioRefusedFile> refused;
    bool added = false;
    for (Checked& checked : checked_) {
        if (checked.track) {
            // This can still fail for a track the job took, as the document may have gained tracks
            // since room_ was counted. Such a file joins the refused ones as kTooMany.
            if (document_.control_->InsertTrack(-1, std::move(checked.track)) == kAudioOk) {
                added = true;
                continue;
            }
            checked.reason = AudioRefusal::kTooMany;
        }
        refused.push_back({checked.path, checked.reason});
        if (stopAtRefusal_) break;
    }
    // The taken tracks have been moved out, so a second call on the same entries would report
    // those files as refused.
    checked_.clear();
    if (added) document_.Changed();
    return refused;
}

EngineErrorCode AudioAddJob::Execute() {
    AudioFileBatch& batch = batch_;
    batch.checked_.clear();
    if (!batch.playlist_.empty()) {
        batch.paths_.clear();
        batch.playlistResult_ = ReadPlaylist(batch.playlist_, batch.paths_);
        // The job's code is general here; the exact reason stays in playlistResult_ for Playlist()
        // to answer.
        if (batch.playlistResult_ != PlaylistResult::kOk) return kErrFailed;
    }
    const std::vector<std::string>& paths = batch.paths_;
    // Progress in thousandths of a file: one long MP3 moves the gauge too.
    constexpr uint64_t kSteps = 1000;
    const uint64_t total = paths.size() * kSteps;
    size_t taken = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        if (Report(JobProgress{JobPhase::Adding, i * kSteps, total, path})) return kErrCancelled;
        // The reason starts as kTooMany and stands when the room check below skips the file.
        AudioFileBatch::Checked checked{path, nullptr, AudioRefusal::kTooMany};
        // A file the disc has no room for is not decoded.
        if (taken < batch.room_) {
            // Made apart: the document gets it once the job is over.
            auto track = std::make_unique<TCorvinAudioTrack>(batch.document_.control_.get());
            // Half way through the second file (i = 1) this reports 1000 + 500 = 1500. A length of
            // 0 counts as no progress, which avoids dividing by it.
            const int rc = track->SetFile(path, [&](uint64_t done, uint64_t length) {
                return Report(JobProgress{JobPhase::Adding, i * kSteps + (length ? done * kSteps / length : 0), total,
                                          path});
            });
            if (rc == kAudioCancelled) return kErrCancelled;
            if (rc == kAudioOk) {
                checked.track = std::move(track);
                ++taken;
            } else {
                checked.reason = rc == kAudioDamaged ? AudioRefusal::kDamaged : AudioRefusal::kNotCdAudio;
            }
        }
        // Read before the move below, which empties checked.track.
        const bool refused = !checked.track;
        batch.checked_.push_back(std::move(checked));
        if (refused && batch.stopAtRefusal_) break;
    }
    if (Report(JobProgress{JobPhase::Adding, total, total, {}})) return kErrCancelled;
    return kErrSuccess;
}

AudioExtractJob::AudioExtractJob(AudioCdDocument& document, std::vector<int> indexes, std::string folder,
                                 bool overwrite, bool mp3, JobProgressSink progress)
    : DocumentJob(std::move(progress)),
      document_(document),
      indexes_(std::move(indexes)),
      folder_(std::move(folder)),
      overwrite_(overwrite),
      mp3_(mp3) {}

namespace {

struct ExportBridge {
    std::function<bool(TCorvinAudioTrack*, uint32_t)> report;
};

// Only the track is at hand here, so the stop reaches the control through its owner.
void ExportStep(void* user, TCorvinAudioTrack* track, uint32_t done) {
    auto* bridge = static_cast<ExportBridge*>(user);
    if (bridge->report(track, done)) track->owner->cancel = true;
}

}  // namespace

EngineErrorCode AudioExtractJob::Execute() {
    using Part = TCorvinAudioTrack::ExportPart;
    TCorvinAudioControl& control = *document_.control_;
    struct Item {
        TCorvinAudioTrack* track;
        Part part;
    };
    // Tells the progress callback which part is being written, so it must be set before each
    // export call.
    const Item* current = nullptr;
    ExportBridge bridge{[this, &current](TCorvinAudioTrack* track, uint32_t done) {
        return Report(JobProgress{JobPhase::Extracting, done, track->ExportSectors(current->part), track->name});
    }};
    control.cancel = false;
    control.unreadFile.clear();
    // The files of the whole export first: a track's song from its INDEX 01
    // on, and before it, as a file of its own, what an opened image holds
    // ahead of that index when it is sound (a hidden track) rather than the
    // usual silent gap.
    const char* extension = mp3_ ? ".mp3" : ".wav";
    std::vector<Item> items;
    // Runs parallel to items: the name at a position belongs to the item at the same position.
    std::vector<std::string> own;
    for (int index : indexes_) {
        // The indexes are not normalised here, so tracks are exported in the order given and a
        // repeated index is exported again.
        if (index < 0 || index >= document_.TrackCount()) continue;
        TCorvinAudioTrack* track = control.tracks[index];
        if (CancelRequested()) return kErrCancelled;
        if (track->lead > 0 && track->LeadHoldsSound()) {
            items.push_back({track, Part::kLead});
            own.push_back(track->ExportName(extension, Part::kLead));
        }
        items.push_back({track, Part::kSong});
        own.push_back(track->ExportName(extension));
    }
    // Two files of one title must not land in one file.
    const std::vector<std::string> names = ExportNames(own);
    // The files this export wrote, by identity: a destination that matches
    // names in ways the names above do not foresee may take a later name for
    // one of them.
    std::set<std::pair<dev_t, ino_t>> written;
    // An inode number is unique only within its device, so the two are compared as a pair. No
    // value means the file could not be looked up.
    const auto identity = [this](const std::string& name) -> std::optional<std::pair<dev_t, ino_t>> {
        struct stat info {};
        if (::stat((std::filesystem::path(folder_) / name).c_str(), &info) != 0) return std::nullopt;
        return std::pair{info.st_dev, info.st_ino};
    };
    EngineErrorCode code = kErrSuccess;
    for (size_t i = 0; i < items.size(); ++i) {
        if (CancelRequested()) {
            code = kErrCancelled;
            break;
        }
        current = &items[i];
        TCorvinAudioTrack* track = items[i].track;
        const int result = mp3_ ? track->ExportMp3(folder_, names[i], overwrite_, ExportStep, &bridge, items[i].part)
                                : track->ExportWav(folder_, names[i], overwrite_, ExportStep, &bridge, items[i].part);
        if (result == kAudioKept) {
            // Not written: a file the export itself wrote is no reason to
            // leave a track out, one that was there before is kept as asked.
            const auto there = identity(names[i]);
            if (there && written.count(*there)) {
                AddDiagnostic("'" + names[i] + "': the folder takes this name for a file this export wrote, so "
                              "the track was not written");
                code = kErrCreateFile;
                break;
            }
            AddDiagnostic("'" + names[i] + "' was kept as it was: the file is there and Overwrite is off");
            // A kept file is no failure: the export goes on and can still end with success.
            continue;
        }
        if (result != kAudioOk) {
            code = EngineCodeOf(result);
            break;
        }
        // Noted after the write, when the file exists to be looked up.
        if (const auto made = identity(names[i])) written.insert(*made);
    }
    // The loop leaves by break, not return, so that this reset is reached after a failure or a
    // cancel too.
    control.cancel = false;
    return code;
}
