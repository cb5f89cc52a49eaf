#include "media/audio_control.h"

#include <algorithm>
#include <cstring>

#include "containers/cue_file.h"
#include "media/mp3_source.h"
#include "media/wave_probe.h"

namespace {

constexpr int32_t kCdSampleRate = 44100;

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TCorvinAudioTrack::TCorvinAudioTrack(TCorvinAudioControl* owner) : pause(owner ? owner->defaultPause : 0), owner(owner) {}

TCorvinAudioTrack::~TCorvinAudioTrack() { CloseSource(); }

int TCorvinAudioTrack::SetFile(const std::string& file, const CheckStep& step) {
    uint64_t bytes = 0;
    const int wave = ProbeWaveFile(file, bytes, nullptr);
    if (wave != kWaveOk) {
        // A RIFF file that is not CD audio is no MP3 either (a decoder finds
        // false frames in PCM). An MP3 must decode at the CD's own rate, or
        // it would play at the wrong speed.
        if (wave == kWaveNotCdAudio) return kAudioFailed;
        mp3binfile mp3;
        if (mp3.Open(file) != kMp3Ok || mp3.rate != kCdSampleRate) return kAudioFailed;
        // Taken only when its sound decodes to its end: a save or burn reads it all.
        switch (mp3.CheckDecode(step)) {
        case mp3binfile::kMp3Whole: break;
        case mp3binfile::kMp3CheckStopped: return kAudioCancelled;
        default: return kAudioDamaged;
        }
        bytes = mp3.Length();
    }
    // A part-frame at the end is a whole frame on the disc: its samples are
    // kept and only the rest of that frame is silence.
    const uint64_t sectors = (bytes + kAudioSectorBytes - 1) / kAudioSectorBytes;
    if (sectors + pause > UINT32_MAX / 2) return kAudioFailed;
    name = FileNamePart(file);
    kind = 1;
    path = file;
    span = static_cast<uint32_t>(sectors) + pause;
    return kAudioOk;
}

int TCorvinAudioTrack::SetImageTrack(uint32_t number, uint32_t startSector, uint32_t length) {
    if (!owner) return kAudioFailed;
    kind = 0;
    imageTrack = number;
    imageStart = startSector;
    name = "Track " + std::to_string(number);
    span = length + pause;
    return kAudioOk;
}

void TCorvinAudioTrack::SetPause(uint32_t sectors) {
    sectors = std::min(sectors, kMaxAudioPause);
    const uint32_t audio = AudioSectors();
    if (owner) {
        owner->RestartStream();
        owner->total = owner->total < span ? 0 : owner->total - span;
    }
    pause = sectors;
    span = sectors + audio;
    if (owner) owner->total += span;
}

void TCorvinAudioTrack::NoteUnread() const {
    if (!owner) return;
    owner->unreadFile = kind == 1 ? path : owner->image ? owner->image->dataPath : std::string();
}

int TCorvinAudioTrack::OpenSource() {
    CloseSource();
    if (kind == 0) {
        if (owner && owner->imageData) return kAudioOk;
        NoteUnread();
        return kAudioFailed;
    }
    wavebinfile* window = nullptr;
    uint64_t bytes = 0;
    if (ProbeWaveFile(path, bytes, &window) == kWaveOk) {
        source = window;
        return kAudioOk;
    }
    delete window;
    auto* mp3 = new mp3binfile;
    if (mp3->Open(path) != kMp3Ok || mp3->rate != kCdSampleRate) {
        delete mp3;
        NoteUnread();
        return kAudioFailed;
    }
    source = mp3;
    return kAudioOk;
}

void TCorvinAudioTrack::CloseSource() {
    delete source;
    source = nullptr;
    sourcePosition = 0;
}

uint32_t TCorvinAudioTrack::ReadSectors(uint32_t offset, uint32_t count, uint8_t* buffer) {
    const uint32_t audio = AudioSectors();
    uint32_t n = 0;
    if (offset < audio) {
        n = std::min(audio - offset, count);
        const uint64_t bytes = uint64_t{n} * kAudioSectorBytes;
        int64_t got = -1;
        if (kind == 1) {
            if (!source) {
                NoteUnread();
                return 0;
            }
            if (offset != sourcePosition && !source->Seek(uint64_t{offset} * kAudioSectorBytes)) got = -1;
            else got = source->Read(buffer, bytes);
        } else if (owner && owner->imageData && owner->imageData->Seek(uint64_t{offset + imageStart} * kAudioSectorBytes)) {
            got = owner->imageData->Read(buffer, bytes);
            // An image shorter than its sheet says is damage, not silence.
            if (got >= 0 && static_cast<uint64_t>(got) < bytes) got = -1;
        }
        if (got < 0) {
            if (owner) owner->streamError = true;
            NoteUnread();
            return 0;
        }
        // Decoded audio that ends before the length fixed at adding is
        // padded with silence.
        std::memset(buffer + got, 0, bytes - static_cast<uint64_t>(got));
        sourcePosition = offset + n;
        offset += n;
    }
    if (n < count && pause > 0 && offset >= audio && offset < span) {
        const uint32_t silence = std::min(span - offset, count - n);
        std::memset(buffer + uint64_t{n} * kAudioSectorBytes, 0, uint64_t{silence} * kAudioSectorBytes);
        n += silence;
    }
    return n;
}

std::string TCorvinAudioTrack::ExportName(const char* extension, ExportPart part) const {
    if (part == ExportPart::kLead) return "Track " + std::to_string(kind == 0 && imageTrack > 0 ? imageTrack - 1 : 0) + extension;
    // Only a file's own extension goes: a title such as "Dr. Dre - One" or
    // "Vol. 2" keeps its dots. An image track's name ("Track 3") has none.
    const size_t dot = name.find_last_of('.');
    const bool ownExtension = kind == 1 && dot != std::string::npos && dot > 0 &&
                              name.find_first_of(" \t", dot) == std::string::npos;
    return (ownExtension ? name.substr(0, dot) : name) + extension;
}
