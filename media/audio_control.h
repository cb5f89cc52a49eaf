// The audio-CD document: an ordered list of tracks, each a WAV or MP3 host
// file or an audio track of an opened CUE-type image, each followed by its
// pause of silence. The disc is one stream of 2352-byte sectors of 16-bit
// stereo PCM at 44,100 Hz that saves as a BIN file with its cue sheet and
// that the burn job writes session at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "containers/corvin_file.h"
#include "media/audio_source.h"
#include "optical/audio_disc_source.h"

class CorvinCUEFile;
class TCorvinAudioControl;
class wavebinfile;

inline constexpr uint32_t kAudioSectorBytes = 2352;
inline constexpr uint32_t kAudioSectorsPerSecond = 75;
// Files a document takes; the sheet's track numbers go to 99, and the
// burn refuses more.
inline constexpr uint32_t kMaxAudioFileTracks = 63;
inline constexpr uint32_t kMaxAudioPause = 270000;

enum AudioResult : int {
    kAudioOk = 0,
    kAudioFailed = 1,      // not CD audio, cannot be read or written
    kAudioCannotOpen = 2,  // the image does not open
    kAudioNotAudio = 3,    // the image holds data tracks, or none
    kAudioTooMany = 4,     // 63 tracks already
    kAudioCancelled = 5,   // a save or export stopped at the caller's cancel
    kAudioDamaged = 6,     // an MP3 whose sound does not decode to its end
    kAudioKept = 7,        // an export's file is there and overwriting was not asked: nothing written
};

class TCorvinAudioTrack {
public:
    explicit TCorvinAudioTrack(TCorvinAudioControl* owner);
    ~TCorvinAudioTrack();
    TCorvinAudioTrack(const TCorvinAudioTrack&) = delete;
    TCorvinAudioTrack& operator=(const TCorvinAudioTrack&) = delete;

    int SetFile(const std::string& path) { return SetFile(path, {}); }
    // The same, telling step (bytes checked, bytes to check) while an MP3 is
    // decoded whole; a step that answers true ends it with kAudioCancelled.
    using CheckStep = std::function<bool(uint64_t done, uint64_t total)>;
    int SetFile(const std::string& path, const CheckStep& step);
    int SetImageTrack(uint32_t number, uint32_t startSector, uint32_t length);
    void SetPause(uint32_t sectors);
    uint32_t AudioSectors() const { return span > pause ? span - pause : 0; }

    int OpenSource();
    void CloseSource();
    // Sectors from offset within the track: audio, then the pause's
    // silence. Fewer than count at the track's end, and on a failed read
    // (the owner's stream error is then set).
    uint32_t ReadSectors(uint32_t offset, uint32_t count, uint8_t* buffer);

    // Callback: (dialog, track, sectors done); called with 0 first. A cancel
    // set on the owner by the callback ends the export with kAudioCancelled
    // and removes the file being written; a failure removes it too.
    using ExportCallback = void (*)(void* dialog, TCorvinAudioTrack* track, uint32_t done);
    int ExportWav(const std::string& folder, bool overwrite, ExportCallback callback, void* dialog);
    int ExportMp3(const std::string& folder, bool overwrite, ExportCallback callback, void* dialog);
    // What an export writes of a track: its song, from its INDEX 01 on, or
    // its lead (the audio an opened image holds before that index).
    enum class ExportPart { kSong, kLead };
    // The same under a file name given by the caller (see ExportNames).
    int ExportWav(const std::string& folder, const std::string& fileName, bool overwrite, ExportCallback callback,
                  void* dialog, ExportPart part = ExportPart::kSong);
    int ExportMp3(const std::string& folder, const std::string& fileName, bool overwrite, ExportCallback callback,
                  void* dialog, ExportPart part = ExportPart::kSong);
    // Sectors an export of the part writes.
    uint32_t ExportSectors(ExportPart part) const;
    // True when the lead holds sound (a hidden track): a sample louder than
    // the dither of a silent gap; false for a silent lead, none, or one
    // that cannot be read.
    bool LeadHoldsSound();
    // The export's file name: the track's title (a file track's name without
    // its own extension), then extension. A lead is exported as the track
    // before this one ("Track 0" before "Track 1").
    std::string ExportName(const char* extension, ExportPart part = ExportPart::kSong) const;

    uint32_t pause = 0;
    std::string name;
    uint8_t kind = 0;  // 1 host file, 0 track of the document's image
    std::string path;
    uint32_t imageTrack = 0;
    uint32_t imageStart = 0;
    // Sectors of the track's audio before its INDEX 01: the pregap an opened
    // image's first track holds in its data file; 0 for every other track.
    uint32_t lead = 0;
    uint32_t span = 0;
    TCorvinAudioControl* owner;
    uint32_t sourcePosition = 0;
    AudioSampleSource* source = nullptr;

private:
    // Tells the owner which file this track could not be read from.
    void NoteUnread() const;
};

class TCorvinAudioControl : public AudioDiscSource {
public:
    TCorvinAudioControl();
    ~TCorvinAudioControl() override;
    TCorvinAudioControl(const TCorvinAudioControl&) = delete;
    TCorvinAudioControl& operator=(const TCorvinAudioControl&) = delete;

    void Clear();
    int NewImage();
    int AddFile(const std::string& path) { return InsertFile(-1, path); }
    int InsertFile(int index, const std::string& path);
    // Inserts a track made and checked apart (its SetFile answered 0) at
    // index (-1: appended); 4 when the list is full, and the track goes.
    int InsertTrack(int index, std::unique_ptr<TCorvinAudioTrack> track);
    void DeleteTrack(uint32_t index);
    int OpenImage(const std::string& path, ImageQueryCallback query = nullptr, void* queryOwner = nullptr);
    int LoadImageTracks(CorvinCUEFile* image);

    uint32_t ReadSectors(uint32_t start, uint8_t* buffer, uint32_t count);
    // Callback: (document, user, kind 1, sectors written, total). A cancel
    // set by the callback ends the save with kAudioCancelled, leaving no
    // file behind.
    using SaveCallback = void (*)(TCorvinAudioControl* document, void* user, int kind, uint32_t done, uint32_t total);
    int SaveImage(const std::string& cuePath, SaveCallback callback, void* user);

    uint32_t AudioTrackCount() const override { return static_cast<uint32_t>(tracks.size()); }
    uint32_t AudioTrackSpan(uint32_t index) const override { return tracks.at(index)->span; }
    uint32_t AudioTotalSectors() const override { return total; }
    uint32_t AudioTrackLead(uint32_t index) const override { return tracks.at(index)->lead; }
    bool ReadAudioSectors(uint32_t start, uint8_t* buffer, uint32_t count) override;

    std::vector<TCorvinAudioTrack*> tracks;
    CorvinCUEFile* image = nullptr;
    wavebinfile* imageData = nullptr;  // the image's raw sectors
    uint32_t defaultPause = 150;
    uint32_t total = 0;
    uint32_t cursorTrack = UINT32_MAX;
    uint32_t cursorSector = UINT32_MAX;
    uint32_t cursorOffset = UINT32_MAX;
    bool modified = false;
    // Set by a save's or export's callback to stop it at the next block;
    // read on the thread that runs the save or export.
    bool cancel = false;
    // Set when a source could not be opened or read while the stream ran.
    bool streamError = false;
    // The host file a track could not be opened or read from last (a
    // track's own file, or the opened image's data file); a save or export
    // that failed on it names it. Whoever starts one clears it.
    std::string unreadFile;

    // Closes the source the stream holds open; the next read walks the list.
    void RestartStream();

private:
    void ResetCursor();
    uint32_t SumOfSpans() const;
};

// The file names of one export, in its order: each name made a safe host
// name, and a name an earlier file of the export has already taken, in any
// letter case, numbered ("name~2.wav" ...) as extracted files of one folder
// are, so no file overwrites or stands in for another's, on a destination
// that tells case apart or not (FAT, exFAT).
std::vector<std::string> ExportNames(const std::vector<std::string>& names);
// The same for the songs of these tracks (their ExportName).
std::vector<std::string> ExportNames(const std::vector<TCorvinAudioTrack*>& tracks, const char* extension);

// True when path opens as a CUE-type image whose tracks are all audio.
bool IsAudioCDImage(const std::string& path, ImageQueryCallback query = nullptr, void* queryOwner = nullptr);
