// The function the track-image fuzz targets (CUE sheets, .ccd, .mds, .nrg)
// call on each input, kept in a header so the ordinary suite replays it on
// the seeds and on mutated copies. The input is the descriptor; data files of
// raw sectors lie beside it under the names the seeds use. The image is
// opened through the factory and read at its edges, its raw stream read with
// READ CD, and the mount-record reader of the same kind run on it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "containers/corvin_file.h"
#include "containers/image_factory.h"
#include "containers/mount_record.h"
#include "containers/track_image_file.h"
#include "tests/fuzz/fuzz_work.h"
#include "tests/support/cd_images.h"

namespace fuzzentry {

// Sectors of the data files beside the descriptor.
constexpr uint32_t kTrackBackingSectors = 48;
constexpr uint32_t kMaxTrackReads = 8;

// The data files every seed may name, made once per folder.
inline void WriteBackingFiles(const std::filesystem::path& work) {
    if (std::filesystem::exists(work / "track.bin")) return;
    std::vector<uint8_t> user(kTrackBackingSectors * 2048);
    for (size_t i = 0; i < user.size(); ++i) user[i] = static_cast<uint8_t>(i * 31 + i / 2048);
    const auto raw = cdimages::Frame(user, 1);
    for (const char* name : {"track.bin", "in.img", "in.mdf", "track.mdf"}) WriteBytes(work / name, raw);
}

// Writes an input as the descriptor `name`. A sheet's input may carry a
// data file of its own behind a zero byte (in.wav: the WAVE chunks a
// sheet's WAVE file is walked for). False when a file cannot be written.
inline bool WriteDescriptorInput(const std::filesystem::path& work, const char* name, std::span<const uint8_t> data) {
    if (std::string_view(name) == "in.cue")
        if (const auto zero = std::find(data.begin(), data.end(), uint8_t{0}); zero != data.end()) {
            if (!WriteBytes(work / "in.wav", data.subspan(size_t(zero - data.begin()) + 1))) return false;
            data = data.first(size_t(zero - data.begin()));
        }
    return WriteBytes(work / name, data);
}

// `name` is the descriptor's file name: in.cue, in.ccd, in.mds or in.nrg.
inline bool TrackImageEntry(std::span<const uint8_t> data, const std::filesystem::path& work, const char* name) {
    WriteBackingFiles(work);
    const auto path = work / name;
    if (!WriteDescriptorInput(work, name, data)) return true;
    (void)BuildMountRecord(path.c_str(), 0, 1);
    std::unique_ptr<CorvinFile> file(CreateImageFile(path.c_str(), 0));
    if (!file->Open(path.c_str(), "rb")) return true;
    std::vector<uint8_t> buffer(3 * 2352);
    (void)file->Seek(0, 0, 2);
    const uint64_t sectors = file->Tell() / 2048;
    for (uint64_t sector : {uint64_t{0}, uint64_t{16}, sectors / 2, sectors ? sectors - 1 : 0, sectors}) {
        const int64_t at = static_cast<int64_t>(sector * 2048);
        if (file->Seek(SeekLow(at), SeekHigh(at), 0) == 0) (void)file->Read(buffer.data(), 3 * 2048);
    }
    if (auto* image = dynamic_cast<CorvinImageFile*>(file.get()); image && image->rawImage) {
        std::vector<uint8_t> layout(image->GetTrackLayoutSize() + 4);
        layout[0] = static_cast<uint8_t>(layout.size());
        layout[1] = static_cast<uint8_t>(layout.size() >> 8);
        layout[2] = static_cast<uint8_t>(layout.size() >> 16);
        (void)image->GetTrackTable(layout.data());
        uint32_t reads = 0;
        for (const auto& e : image->rawImage->Entries()) {
            if (!e.IsTrack() || reads++ >= kMaxTrackReads) continue;
            const uint32_t lba = e.start - image->rawImage->Track1Start();
            for (uint32_t at : {lba - 1, lba, lba + e.length - 1}) {
                (void)image->rawImage->ReadCD(at, 2, buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr,
                                              nullptr, 0xF8, 0);
                (void)image->rawImage->ReadCD(at, 1, buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr,
                                              nullptr, 0x10, 2);
            }
        }
        (void)image->rawImage->Seek(0, 0, 0);
        (void)image->rawImage->Read(buffer.data(), 1, buffer.size());
    }
    file->Close();
    return true;
}

// Seeds: one small descriptor of each kind over the backing files.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> TrackImageSeeds() {
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    const std::vector<cdimages::Track> tracks = {{1, true, 1, 0, 20, 0}, {1, false, 0, 30, 18, 10}};
    const std::vector<cdimages::Track> sessions = {{1, true, 1, 0, 20, 0}, {2, true, 1, 30, 18, 0}};
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds = {
        {"in.cue", text("FILE \"track.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                        "  TRACK 02 AUDIO\n    FLAGS DCP\n    INDEX 00 00:00:20\n    INDEX 01 00:00:30\n")},
        {"in.cue", text("REM SESSION 01\nFILE 'track.bin' BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                        "REM SESSION 02\nTRACK 02 MODE1/2352\nINDEX 01 00:00:30\n")},
        {"in.cue", text("\xEF\xBB\xBF" "FILE sub\\..\\TRACK.BIN BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n")},
        {"in.cue", [&] {
             // A WAVE file of CD audio behind the sheet: its format chunk,
             // a chunk to step over, and 20 sectors of samples.
             auto seed = text("FILE \"in.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
             seed.push_back(0);
             std::vector<uint8_t> wav(44 + 12 + 20 * 2352, 0);
             auto put = [&](size_t at, uint32_t v, int bytes) {
                 for (int i = 0; i < bytes; ++i) wav[at + size_t(i)] = uint8_t(v >> (8 * i));
             };
             std::memcpy(wav.data(), "RIFF", 4), put(4, uint32_t(wav.size() - 8), 4), std::memcpy(&wav[8], "WAVEfmt ", 8);
             put(16, 16, 4), put(20, 1, 2), put(22, 2, 2), put(24, 44100, 4), put(28, 176400, 4), put(32, 4, 2), put(34, 16, 2);
             std::memcpy(&wav[36], "LIST", 4), put(40, 4, 4), std::memcpy(&wav[44], "INFO", 4);
             std::memcpy(&wav[48], "data", 4), put(52, 20 * 2352, 4);
             seed.insert(seed.end(), wav.begin(), wav.end());
             return seed;
         }()},
        {"in.ccd", text(cdimages::CcdText(tracks))},
        {"in.ccd", text(cdimages::CcdText(sessions))},
        {"in.mds", cdimages::MdsBytes(tracks, {2352, 2352}, {0, 30 * 2352}, "*.mdf")},
        {"in.mds", cdimages::MdsBytes({{1, true, 1, 0, 48, 0}}, {2352}, {0}, "track.mdf", true)},
    };
    std::vector<uint8_t> nrg(30 * 2352, 0);
    const auto chunks = cdimages::NrgChunks({{1, true, 1, 0, 10, 5}, {1, false, 0, 15, 12, 0}}, {2048, 2352},
                                            {5 * 2048, 15 * 2048}, {0x00, 0x07}, nrg.size());
    std::vector<uint8_t> version1(nrg);
    nrg.insert(nrg.end(), chunks.begin(), chunks.end());
    seeds.emplace_back("in.nrg", nrg);
    const auto chunks1 = cdimages::NrgChunks({{1, true, 1, 0, 10, 5}, {1, false, 0, 15, 12, 0}}, {2048, 2352},
                                             {5 * 2048, 15 * 2048}, {0x00, 0x07}, version1.size(), true);
    version1.insert(version1.end(), chunks1.begin(), chunks1.end());
    seeds.emplace_back("in.nrg", version1);
    return seeds;
}

// What each track-image target does before fuzzing: with
// QUARNELL_FUZZ_SEED_DIR set, it writes its seeds (those of `name`) there
// and exits.
inline void WriteSeedsWhenAsked(const char* name) {
    const char* dir = std::getenv("QUARNELL_FUZZ_SEED_DIR");
    if (dir == nullptr) return;
    int n = 0;
    for (const auto& [seedName, bytes] : TrackImageSeeds())
        if (seedName == name) WriteBytes(std::string(dir) + "/seed" + std::to_string(++n), bytes);
    std::exit(0);
}

// One input of a track-image target, in a fresh work folder; a broken
// promise aborts.
inline void TrackImageTarget(std::span<const uint8_t> data, const char* name) {
    if (!TrackImageEntry(data, FreshWorkDir(), name)) std::abort();
}

}  // namespace fuzzentry
