// The audio-CD document the windows edit: WAV and MP3 files (or the tracks
// of an opened audio image), each with its pause, over the engine's
// audio-CD control; rows for a track list, adds from files and playlists,
// deletes, the move rules, pauses, and saving (BIN/CUE) and export (WAV or
// MP3) as jobs. Front ends reach the audio engine only here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "document/document_job.h"
#include "document/m3u_playlist.h"
#include "document/track_list_notifier.h"

class AudioPlayer;
class DocumentPrompts;
class TCorvinAudioControl;
class TCorvinAudioTrack;
struct PromptedQuery;

struct AudioTrackRow {
    std::string title;     // the file name without its folder
    std::string duration;  // the track with its pause, "mm:ss.ss" (sectors)
    std::string pause;     // "mm:ss.ss"
    std::string size;      // "NMB"
};

// Why a file was not taken as a track.
enum class AudioRefusal {
    kNotCdAudio,  // neither a CD-rate WAV nor an MP3 at 44.1 kHz, or unreadable
    kDamaged,     // an MP3 whose sound does not decode to its end
    kTooMany,     // the disc already holds the most files it takes
};

struct AudioRefusedFile {
    std::string path;
    AudioRefusal reason = AudioRefusal::kNotCdAudio;
};

class AudioCdDocument {
public:
    // A new, empty audio CD.
    AudioCdDocument();
    ~AudioCdDocument();
    AudioCdDocument(const AudioCdDocument&) = delete;
    AudioCdDocument& operator=(const AudioCdDocument&) = delete;

    // True when path is an image whose tracks are all audio.
    static bool IsAudioImage(const std::string& path, DocumentPrompts* prompts = nullptr);
    // Opens such an image as a document; null when it is none or does not
    // open. prompts answer its track, part and password questions.
    static std::unique_ptr<AudioCdDocument> Open(const std::string& path, DocumentPrompts* prompts = nullptr);

    void AddObserver(TrackListObserver* observer) { observers_.Add(observer); }
    void RemoveObserver(TrackListObserver* observer) { observers_.Remove(observer); }

    int TrackCount() const;
    std::vector<AudioTrackRow> Rows() const;
    // The disc's sectors of 2,352 bytes, every pause included.
    uint64_t TotalSectors() const;
    static constexpr uint32_t kSectorBytes = 2352;
    static constexpr uint32_t kSectorsPerSecond = 75;

    bool IsModified() const;
    void SetModified(bool on);
    const std::string& Path() const { return path_; }

    // Appends a WAV or MP3 file; false when it is refused (not CD audio,
    // unreadable, or the 64th track). A whole MP3 is decoded here: windows
    // add through AudioAddJob.
    bool AddFile(const std::string& path);
    // Adds the files a playlist lists; refused is told each path the
    // document refused. kCannotOpen and kTooLarge add nothing.
    PlaylistResult AddPlaylist(const std::string& path, const std::function<void(const std::string&)>& refused);
    // Deletes the tracks at these indexes (any order, duplicates ignored).
    void DeleteTracks(std::vector<int> indexes);
    // Moves the selected tracks one place up (down); the tracks in the
    // block at the top (bottom) stay. Returns the moved selection's new
    // indexes, in list order; empty when nothing moved.
    std::vector<int> MoveUp(std::vector<int> selected);
    std::vector<int> MoveDown(std::vector<int> selected);
    // The pause of track index in whole seconds, and setting it for tracks.
    uint32_t PauseSeconds(int index) const;
    void SetPauseSeconds(const std::vector<int>& indexes, uint32_t seconds);
    uint32_t PauseSectors(int index) const;

    // Tracks with the view's questions answered (tests, player).
    std::string TrackPath(int index) const;
    // The file the last save, export or burn could not read (a track's file,
    // or the opened image's data file); empty when it failed for another
    // reason.
    std::string UnreadFile() const;

private:
    friend class AudioFileBatch;
    friend class AudioAddJob;
    friend class AudioSaveJob;
    friend class AudioExtractJob;
    friend class AudioPlayer;
    friend class DiscBurnJob;
    void Changed();

    std::unique_ptr<TCorvinAudioControl> control_;
    // The opened image points at the password kept here.
    std::unique_ptr<PromptedQuery> query_;
    std::string path_;
    TrackListNotifier observers_;
};

// Files for the disc, checked by an AudioAddJob and then added: each is
// probed and an MP3 decoded whole once, as its save or burn will read it.
// The batch outlives its job; once the job has ended with success,
// AddChecked (on the document's thread) appends what was taken, in order.
// With stopAtRefusal the add ends at the first refused file (a drop);
// otherwise every file is tried. A playlist's entries are the files when
// one is given; it is read by the job too.
class AudioFileBatch {
public:
    AudioFileBatch(AudioCdDocument& document, std::vector<std::string> paths, bool stopAtRefusal);
    AudioFileBatch(AudioCdDocument& document, std::string playlist);
    ~AudioFileBatch();
    AudioFileBatch(const AudioFileBatch&) = delete;
    AudioFileBatch& operator=(const AudioFileBatch&) = delete;

    // After the job: the playlist's own result (kOk without a playlist).
    PlaylistResult Playlist() const { return playlistResult_; }
    // Appends the files taken and answers the refused ones, in order.
    std::vector<AudioRefusedFile> AddChecked();

private:
    friend class AudioAddJob;
    struct Checked;
    AudioCdDocument& document_;
    std::string playlist_;
    std::vector<std::string> paths_;
    bool stopAtRefusal_ = false;
    // The tracks the disc has room for, counted when the batch is made.
    size_t room_ = 0;
    PlaylistResult playlistResult_ = PlaylistResult::kOk;
    std::vector<Checked> checked_;
};

// Checks a batch's files on the job's thread; the document is only read
// there. A cancel ends it with kErrCancelled, and nothing is added.
class AudioAddJob : public DocumentJob {
public:
    explicit AudioAddJob(AudioFileBatch& batch, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), batch_(batch) {}

protected:
    EngineErrorCode Execute() override;

private:
    AudioFileBatch& batch_;
};

// Saves the document as a cue sheet at path with its ".bin" beside it; both
// appear only when whole. A cancel ends it with kErrCancelled.
class AudioSaveJob : public DocumentJob {
public:
    AudioSaveJob(AudioCdDocument& document, std::string path, JobProgressSink progress = {});

protected:
    EngineErrorCode Execute() override;

private:
    AudioCdDocument& document_;
    std::string path_;
};

// Exports tracks as WAV files, or MP3 files, into folder; an existing file
// is kept unless overwrite. The files written before a failure or a cancel
// stay; the one being written then is removed. A cancel ends the job with
// kErrCancelled.
class AudioExtractJob : public DocumentJob {
public:
    AudioExtractJob(AudioCdDocument& document, std::vector<int> indexes, std::string folder, bool overwrite,
                    bool mp3, JobProgressSink progress = {});

protected:
    EngineErrorCode Execute() override;

private:
    AudioCdDocument& document_;
    std::vector<int> indexes_;
    std::string folder_;
    bool overwrite_;
    bool mp3_;
};
