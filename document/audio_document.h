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
struct PromptedQuery;

struct AudioTrackRow {
    std::string title;     // the file name without its folder
    std::string duration;  // the track with its pause, "mm:ss.ss" (sectors)
    std::string pause;     // "mm:ss.ss"
    std::string size;      // "NMB"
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
    // unreadable, or the 64th track).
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
