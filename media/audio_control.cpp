/*
 * Builds an audio disc from host files or an opened cue image and plays the ordered track list out
 * as one run of sectors, to SaveImage or to a caller of ReadAudioSectors. A shared cursor
 * remembers which track the stream stands in and keeps that track's source open, so consecutive
 * reads go on without a search. Inserting or deleting a track closes that source first, because
 * the cursor holds a list index. The running total has to match the sum of the spans, since
 * SaveImage loops up to it.
 */
#include "media/audio_control.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "containers/cue_file.h"
#include "containers/image_factory.h"
#include "imagemodel/cue_bin_pair.h"
#include "imagemodel/host_target.h"
#include "imagemodel/preferences.h"
#include "media/wave_probe.h"

namespace {

// Sectors the saver moves per read of the stream.
constexpr uint32_t kSaveSectors = 10;

std::string NamePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CueText(const std::vector<TCorvinAudioTrack*>& tracks, const std::string& binName) {
    std::string text = "FILE \"" + binName + "\" BINARY\r\nREM SESSION 01\r\n";
    uint32_t s = 0;
    char line[64];
    const auto index = [&](unsigned number, uint32_t at) {
        // 75 sectors make a second and 4500 a minute, so sector 10000 prints as 02:13:25.
        std::snprintf(line, sizeof line, "      INDEX %02u %02u:%02u:%02u\r\n", number, at / 4500, at / 75 % 60, at % 75);
        text += line;
    };
    for (size_t i = 0; i < tracks.size(); ++i) {
        std::snprintf(line, sizeof line, "   TRACK %02u AUDIO\r\n", static_cast<unsigned>(i + 1));
        text += line;
        // Audio an opened image held before its first track's INDEX 01 (a
        // hidden track) stays in front of that index.
        const uint32_t lead = std::min(tracks[i]->lead, tracks[i]->span);
        // With a lead of 150 in the first track, INDEX 00 is 00:00:00 and INDEX 01 is 00:02:00;
        // without a lead only INDEX 01 is written.
        if (lead > 0) index(0, s);
        index(1, s + lead);
        s += tracks[i]->span;
    }
    return text;
}

}  // namespace

// The options were loaded at start-up; the configuration dialog keeps them.
TCorvinAudioControl::TCorvinAudioControl() : defaultPause(std::min(g_Preferences.audio_pause, kMaxAudioPause)) {}

TCorvinAudioControl::~TCorvinAudioControl() { Clear(); }

// UINT32_MAX marks "no position": it differs from the start of a real read, which then searches
// the list.
void TCorvinAudioControl::ResetCursor() { cursorTrack = cursorSector = cursorOffset = UINT32_MAX; }

void TCorvinAudioControl::RestartStream() {
    // The bound covers both a reset cursor and one that has run past the last track.
    if (cursorTrack < tracks.size()) tracks[cursorTrack]->CloseSource();
    ResetCursor();
}

uint32_t TCorvinAudioControl::SumOfSpans() const {
    uint32_t sum = 0;
    for (const TCorvinAudioTrack* t : tracks) sum += t->span;
    return sum;
}

// Frees the tracks, the image and its data reader, all owned by the document. defaultPause, cancel
// and unreadFile keep their values.
void TCorvinAudioControl::Clear() {
    for (TCorvinAudioTrack* t : tracks) delete t;
    tracks.clear();
    delete image;
    image = nullptr;
    delete imageData;
    imageData = nullptr;
    total = 0;
    ResetCursor();
    modified = false;
    streamError = false;
}

int TCorvinAudioControl::NewImage() {
    Clear();
    return kAudioOk;
}

int TCorvinAudioControl::InsertFile(int index, const std::string& path) {
    // Tested before SetFile so that a full list does not cost a check of the whole file;
    // InsertTrack tests again for its other callers.
    if (tracks.size() >= kMaxAudioFileTracks) return kAudioTooMany;
    auto track = std::make_unique<TCorvinAudioTrack>(this);
    if (int rc = track->SetFile(path)) return rc;
    return InsertTrack(index, std::move(track));
}

int TCorvinAudioControl::InsertTrack(int index, std::unique_ptr<TCorvinAudioTrack> track) {
    if (!track || tracks.size() >= kMaxAudioFileTracks) return kAudioTooMany;
    RestartStream();
    track->owner = this;
    total += track->span;
    // A negative index, or one at or past the end, appends.
    if (index >= 0 && static_cast<size_t>(index) < tracks.size()) tracks.insert(tracks.begin() + index, track.release());
    else tracks.push_back(track.release());
    modified = true;
    return kAudioOk;
}

void TCorvinAudioControl::DeleteTrack(uint32_t index) {
    if (index >= tracks.size()) return;
    RestartStream();
    delete tracks[index];
    tracks.erase(tracks.begin() + index);
    total = SumOfSpans();
    modified = true;
}

int TCorvinAudioControl::OpenImage(const std::string& path, ImageQueryCallback query, void* queryOwner) {
    std::unique_ptr<CorvinFile> file(CreateImageFile(path.c_str(), 0));
    auto* cue = dynamic_cast<CorvinCUEFile*>(file.get());
    if (!cue) return kAudioFailed;
    cue->queryCallback = query;
    cue->queryUser = queryOwner;
    if (!cue->Open(path.c_str(), "rb")) return kAudioCannotOpen;
    // From here cue is freed by hand: LoadImageTracks stores it in the document only when it
    // succeeds, so a failure leaves it to be deleted here. The old document is gone by then,
    // whereas a sheet that does not open leaves it untouched.
    file.release();
    if (int rc = LoadImageTracks(cue)) {
        delete cue;
        return rc;
    }
    return kAudioOk;
}

int TCorvinAudioControl::LoadImageTracks(CorvinCUEFile* cue) {
    Clear();
    if (!HasOnlyAudioTracks(cue) || cue->tracks.Count() == 0) return kAudioNotAudio;
    // The default pause is zero only while the image's tracks are made, and is put back before
    // either way out.
    const uint32_t kept = defaultPause;
    defaultPause = 0;
    const int count = cue->tracks.Count();
    int rc = kAudioOk;
    for (int i = 0; i < count && rc == kAudioOk; ++i) {
        // The first track begins with the data file: every sector before
        // its INDEX 01 is audio the image holds, whether its sheet marks an
        // INDEX 00 there or not (a later track's pregap is the tail of the
        // track before it).
        const uint32_t start = i == 0 ? 0 : cue->tracks[i].start;
        // A track runs to the next one's start, the last to the end of the data. Starts of 150 and
        // 20000 with 45000 sectors give a first track of 20000 sectors with a lead of 150, and a
        // second of 25000.
        const uint64_t end = i + 1 < count ? cue->tracks[i + 1].start : cue->sectorCount;
        if (end < start || end - start > UINT32_MAX / 2) {
            rc = kAudioNotAudio;
            break;
        }
        auto* track = new TCorvinAudioTrack(this);
        track->SetImageTrack(static_cast<uint32_t>(i + 1), start, static_cast<uint32_t>(end - start));
        if (i == 0) track->lead = static_cast<uint32_t>(std::min<uint64_t>(cue->tracks[0].start - start, end - start));
        // Pushed directly rather than through InsertTrack, so the document stays unmodified and
        // the file limit does not apply.
        tracks.push_back(track);
        total += track->span;
    }
    defaultPause = kept;
    if (rc != kAudioOk) {
        Clear();
        return rc;
    }
    // The sheet's data (a WAVE file's samples), read by this document on its own.
    imageData = new wavebinfile;
    if (cue->dataPath.empty() || imageData->Open(cue->dataPath, cue->data.offset, cue->data.bytes, 2) != 0) {
        Clear();
        return kAudioFailed;
    }
    // Set last: the Clear calls above would otherwise delete a cue that OpenImage deletes too.
    image = cue;
    return kAudioOk;
}

bool IsAudioCDImage(const std::string& path, ImageQueryCallback query, void* queryOwner) {
    std::unique_ptr<CorvinFile> file(CreateImageFile(path.c_str(), 0));
    auto* cue = dynamic_cast<CorvinCUEFile*>(file.get());
    if (!cue) return false;
    cue->queryCallback = query;
    cue->queryUser = queryOwner;
    return cue->Open(path.c_str(), "rb") && HasOnlyAudioTracks(cue);
}

// Returns the sectors delivered, fewer than count at the disc's end or on a failure; only a
// failure sets streamError.
uint32_t TCorvinAudioControl::ReadSectors(uint32_t start, uint8_t* buffer, uint32_t count) {
    if (start != cursorSector) {
        RestartStream();
        uint32_t before = 0;
        for (uint32_t i = 0; i < tracks.size(); ++i) {
            // With spans of 1000 and 500, sector 1200 falls in the second track at offset 200. A
            // track of zero span never matches.
            if (start < before + tracks[i]->span) {
                cursorTrack = i;
                cursorSector = start;
                cursorOffset = start - before;
                break;
            }
            before += tracks[i]->span;
        }
        if (cursorTrack == UINT32_MAX) return 0;
        if (tracks[cursorTrack]->OpenSource() != kAudioOk) {
            streamError = true;
            ResetCursor();
            return 0;
        }
    }
    uint32_t delivered = 0;
    while (delivered < count && cursorTrack < tracks.size()) {
        TCorvinAudioTrack* track = tracks[cursorTrack];
        const uint32_t n = std::min(count - delivered, track->span - cursorOffset);
        // The offset is widened because 32 bits would wrap from 1,826,092 sectors on.
        const uint32_t got = track->ReadSectors(cursorOffset, n, buffer + uint64_t{delivered} * kAudioSectorBytes);
        cursorSector += got;
        cursorOffset += got;
        delivered += got;
        if (got < n) {
            // A failed read: the next call starts over from the track list.
            track->CloseSource();
            ResetCursor();
            streamError = true;
            break;
        }
        // The next track is opened as soon as this one ends, even if the request is already
        // filled. After the last track the cursor rests one past the list with no source open.
        if (cursorOffset >= track->span) {
            track->CloseSource();
            ++cursorTrack;
            cursorOffset = 0;
            if (cursorTrack >= tracks.size()) break;
            if (tracks[cursorTrack]->OpenSource() != kAudioOk) {
                streamError = true;
                ResetCursor();
                break;
            }
        }
    }
    return delivered;
}

bool TCorvinAudioControl::ReadAudioSectors(uint32_t start, uint8_t* buffer, uint32_t count) {
    streamError = false;
    // Both tests count: a short read at the disc's end sets no error, and a next track that fails
    // to open can set one after a full count.
    return ReadSectors(start, buffer, count) == count && !streamError;
}

int TCorvinAudioControl::SaveImage(const std::string& cuePath, SaveCallback callback, void* user) {
    // An empty document answers success without creating a file.
    if (tracks.empty() || total == 0) return kAudioOk;
    // The BIN takes the sheet's name: a sheet named .bin would be its own data.
    if (EndsWithBin(cuePath)) return kAudioFailed;
    const std::string binPath = BinBesideSheet(cuePath);
    // Whoever opens the sheet finds the old pair or the new one, whenever
    // the save stops.
    CueBinPair pair(binPath, cuePath);
    if (!pair.Create()) return kAudioFailed;
    if (callback) callback(this, user, 1, 0, total);
    if (cancel) return kAudioCancelled;
    std::vector<uint8_t> buffer(size_t{kSaveSectors} * kAudioSectorBytes);
    for (uint32_t written = 0; written < total;) {
        // A total of 25 sectors goes out as 10, 10 and 5, never more than the buffer holds.
        const uint32_t n = std::min(total - written, kSaveSectors);
        if (!ReadAudioSectors(written, buffer.data(), n) ||
            !pair.Data().Write(buffer.data(), size_t{n} * kAudioSectorBytes))
            return kAudioFailed;
        written += n;
        if (callback) callback(this, user, 1, written, total);
        if (cancel) {
            RestartStream();
            return kAudioCancelled;
        }
    }
    // Every source is closed again once the save is over.
    RestartStream();
    // The sheet is composed only after the last sector is written, and names the BIN without its
    // folder.
    return pair.Commit([this](const std::string& bin) { return CueText(tracks, NamePart(bin)); }) == 0
               ? kAudioOk
               : kAudioFailed;
}
