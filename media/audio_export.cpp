// Single tracks written out as WAV files or, through LAME, as MP3 files;
// the pause after a track is not part of its export.
#include <lame/lame.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_order.h"
#include "common/wave_header.h"
#include "imagemodel/host_target.h"
#include "imagemodel/preferences.h"
#include "imagemodel/safe_name.h"
#include "media/audio_control.h"

namespace {

constexpr uint32_t kExportSectors = 100;
constexpr size_t kWaveHeaderBytes = 44;
constexpr uint32_t kCdRate = 44100;
// Samples within this of zero are silence: the dither a mastering tool adds
// to a gap (about -66 dBFS) is no sound of a hidden track.
constexpr int kSilenceLimit = 16;

// The file a track is exported to, made in the chosen folder under a
// temporary name: it takes its own name only when Keep finds it whole, so a
// failed or cancelled export leaves no partial file behind, and a file it
// replaces stays until then.
class ExportTarget {
public:
    // 0 and an open fd, 0 and no fd when an existing file is kept, else 1.
    int Create(const std::string& folder, const std::string& name, bool overwrite) {
        if (root_.OpenRoot(folder) != 0) return kAudioFailed;
        if (out_.Create(root_, name, overwrite) != 0) return kAudioFailed;
        fd = out_.fd();
        return kAudioOk;
    }
    // Gives the whole file its name; false when that fails.
    bool Keep() {
        fd = -1;
        return out_.Commit() == 0;
    }

    int fd = -1;

private:
    HostFolder root_;
    HostFileOutput out_;
};

// Reports the sectors done; true when the job asked the export to stop.
bool ReportAndPoll(TCorvinAudioTrack* track, TCorvinAudioTrack::ExportCallback callback, void* dialog,
                   uint32_t done) {
    if (callback) callback(dialog, track, done);
    return track->owner->cancel;
}

void WaveHeader(uint8_t* h, uint32_t dataBytes) { PutCdWaveHeader(h, dataBytes); }

struct LameCloser {
    void operator()(lame_global_flags* flags) const { lame_close(flags); }
};

// The encoder quality a stored preset asks for: the old presets of the
// encoder's record, where a lower number is better; the others leave the
// library's default.
int QualityOfPreset(uint32_t preset) {
    switch (preset) {
        case 1: return 7;  // low
        case 2: return 2;  // high
        case 5: return 0;  // very high
        default: return -1;
    }
}

std::unique_ptr<lame_global_flags, LameCloser> OpenEncoder() {
    std::unique_ptr<lame_global_flags, LameCloser> lame(lame_init());
    if (!lame) return nullptr;
    const Preferences& prefs = g_Preferences;
    lame_set_in_samplerate(lame.get(), kCdRate);
    lame_set_num_channels(lame.get(), 2);
    lame_set_mode(lame.get(), static_cast<MPEG_mode>(prefs.mp3_mode <= 3 ? prefs.mp3_mode : 1));
    lame_set_brate(lame.get(), static_cast<int>(prefs.mp3_bitrate));
    lame_set_VBR(lame.get(), vbr_off);
    lame_set_bWriteVbrTag(lame.get(), 0);
    lame_set_original(lame.get(), 1);
    lame_set_emphasis(lame.get(), 0);
    lame_set_error_protection(lame.get(), 0);
    lame_set_copyright(lame.get(), 0);
    lame_set_disable_reservoir(lame.get(), 1);
    if (const int quality = QualityOfPreset(prefs.mp3_preset); quality >= 0) lame_set_quality(lame.get(), quality);
    if (lame_init_params(lame.get()) < 0) return nullptr;
    return lame;
}

}  // namespace

std::vector<std::string> ExportNames(const std::vector<std::string>& names) {
    return MakeHostFileNames(std::vector<std::string_view>(names.begin(), names.end()), nullptr, true);
}

std::vector<std::string> ExportNames(const std::vector<TCorvinAudioTrack*>& tracks, const char* extension) {
    std::vector<std::string> own;
    own.reserve(tracks.size());
    for (const TCorvinAudioTrack* track : tracks) own.push_back(track->ExportName(extension));
    return ExportNames(own);
}

uint32_t TCorvinAudioTrack::ExportSectors(ExportPart part) const {
    const uint32_t audio = AudioSectors();
    const uint32_t before = std::min(lead, audio);
    return part == ExportPart::kLead ? before : audio - before;
}

bool TCorvinAudioTrack::LeadHoldsSound() {
    const uint32_t sectors = ExportSectors(ExportPart::kLead);
    if (sectors == 0 || OpenSource() != kAudioOk) return false;
    std::vector<uint8_t> buffer(size_t{kExportSectors} * kAudioSectorBytes);
    bool sound = false;
    for (uint32_t done = 0; done < sectors && !sound;) {
        const uint32_t n = std::min(kExportSectors, sectors - done);
        if (ReadSectors(done, n, buffer.data()) != n) break;
        for (size_t at = 0; at + 1 < size_t{n} * kAudioSectorBytes && !sound; at += 2) {
            const auto sample = static_cast<int16_t>(ReadLe16(buffer.data() + at));
            sound = sample > kSilenceLimit || sample < -kSilenceLimit;
        }
        done += n;
    }
    CloseSource();
    return sound;
}

int TCorvinAudioTrack::ExportWav(const std::string& folder, bool overwrite, ExportCallback callback, void* dialog) {
    return ExportWav(folder, ExportName(".wav"), overwrite, callback, dialog);
}

int TCorvinAudioTrack::ExportMp3(const std::string& folder, bool overwrite, ExportCallback callback, void* dialog) {
    return ExportMp3(folder, ExportName(".mp3"), overwrite, callback, dialog);
}

int TCorvinAudioTrack::ExportWav(const std::string& folder, const std::string& fileName, bool overwrite,
                                 ExportCallback callback, void* dialog, ExportPart part) {
    if (ReportAndPoll(this, callback, dialog, 0)) return kAudioCancelled;
    ExportTarget file;
    if (int rc = file.Create(folder, fileName, overwrite)) return rc;
    if (file.fd < 0) return kAudioKept;  // the file there stays: the track is not written
    const uint32_t audio = ExportSectors(part);
    const uint32_t first = part == ExportPart::kSong ? ExportSectors(ExportPart::kLead) : 0;
    uint8_t header[kWaveHeaderBytes];
    WaveHeader(header, audio * kAudioSectorBytes);
    if (!WriteAllBytes(file.fd, header, sizeof header)) return kAudioFailed;
    if (audio > 0 && OpenSource() != kAudioOk) return kAudioFailed;
    std::vector<uint8_t> buffer(size_t{kExportSectors} * kAudioSectorBytes);
    int result = kAudioOk;
    for (uint32_t done = 0; done < audio;) {
        const uint32_t n = std::min(kExportSectors, audio - done);
        if (ReadSectors(first + done, n, buffer.data()) != n ||
            !WriteAllBytes(file.fd, buffer.data(), size_t{n} * kAudioSectorBytes)) {
            result = kAudioFailed;
            break;
        }
        done += n;
        if (ReportAndPoll(this, callback, dialog, done)) {
            result = kAudioCancelled;
            break;
        }
    }
    if (audio > 0) CloseSource();
    if (result == kAudioOk && !file.Keep()) result = kAudioFailed;
    return result;
}

int TCorvinAudioTrack::ExportMp3(const std::string& folder, const std::string& fileName, bool overwrite,
                                 ExportCallback callback, void* dialog, ExportPart part) {
    if (ReportAndPoll(this, callback, dialog, 0)) return kAudioCancelled;
    ExportTarget file;
    if (int rc = file.Create(folder, fileName, overwrite)) return rc;
    if (file.fd < 0) return kAudioKept;
    auto lame = OpenEncoder();
    if (!lame) return kAudioFailed;
    const uint32_t audio = ExportSectors(part);
    const uint32_t first = part == ExportPart::kSong ? ExportSectors(ExportPart::kLead) : 0;
    std::vector<uint8_t> pcm(size_t{kExportSectors} * kAudioSectorBytes);
    // The encoder's own bound on its output for a block of samples.
    const size_t samplesPerBlock = pcm.size() / 4;
    std::vector<unsigned char> mp3(samplesPerBlock * 5 / 4 + 7200);
    int result = kAudioOk;
    if (audio > 0) {
        if (OpenSource() != kAudioOk) return kAudioFailed;
        for (uint32_t done = 0; done < audio;) {
            const uint32_t n = std::min(kExportSectors, audio - done);
            if (ReadSectors(first + done, n, pcm.data()) != n) {
                result = kAudioFailed;
                break;
            }
            const int bytes = lame_encode_buffer_interleaved(lame.get(), reinterpret_cast<short*>(pcm.data()),
                                                             static_cast<int>(n * kAudioSectorBytes / 4), mp3.data(),
                                                             static_cast<int>(mp3.size()));
            if (bytes < 0 || !WriteAllBytes(file.fd, mp3.data(), static_cast<size_t>(bytes))) {
                result = kAudioFailed;
                break;
            }
            done += n;
            if (ReportAndPoll(this, callback, dialog, done)) {
                result = kAudioCancelled;
                break;
            }
        }
        CloseSource();
    }
    // The frames the encoder still holds end the file.
    if (result == kAudioOk) {
        const int bytes = lame_encode_flush(lame.get(), mp3.data(), static_cast<int>(mp3.size()));
        if (bytes < 0 || !WriteAllBytes(file.fd, mp3.data(), static_cast<size_t>(bytes))) result = kAudioFailed;
    }
    if (result == kAudioOk && !file.Keep()) result = kAudioFailed;
    return result;
}
