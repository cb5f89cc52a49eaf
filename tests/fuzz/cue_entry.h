// The function the CUE fuzz target calls on each input, kept in a header so
// the ordinary test suite replays it too. The input is a sheet's text: it is
// parsed, and when it parses, laid out as a disc over a backing file
// "track.bin" of a few sectors and read at the edges of every track.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "optical/emulated/cue_sheet.h"
#include "optical/emulated/emulated_disc.h"
#include "tests/fuzz/fuzz_work.h"

namespace fuzzentry {

// Bytes of the backing file every sheet may name: whole sectors of both 2048
// and 2352 bytes (128 of 2352), so tracks of either size can lie in it.
constexpr size_t kCueBackingBytes = 301056;
constexpr size_t kCueMaxTracksRead = 16;

inline bool CueEntry(std::span<const uint8_t> data, const std::filesystem::path& work) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    emulated::CueSheet sheet;
    std::string error;
    if (!emulated::ParseCueSheet(text, sheet, error)) return true;

    const auto backing = work / "track.bin";
    if (!std::filesystem::exists(backing) && !WriteBytes(backing, std::vector<uint8_t>(kCueBackingBytes, 0x5a)))
        return true;
    const auto cue = work / "disc.cue";
    if (!WriteBytes(cue, data)) return true;

    auto disc = emulated::EmulatedDisc::OpenCue(cue.string(), error);
    if (!disc) return true;
    std::vector<uint8_t> raw(2352);
    size_t read = 0;
    for (const auto& track : disc->Tracks()) {
        if (read++ >= kCueMaxTracksRead) break;
        for (uint32_t block : {track.pregapStart, track.start, track.end - 1, track.end}) {
            (void)disc->TrackAt(block);
            (void)disc->ReadRaw(block, raw.data());
            (void)disc->ReadUserData(block, raw.data());
        }
    }
    (void)disc->ReadRaw(disc->LeadOut(), raw.data());
    return true;
}

}  // namespace fuzzentry
