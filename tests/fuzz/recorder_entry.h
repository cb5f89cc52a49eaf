// The functions the recorder fuzz targets call on each input, kept in a header
// so the ordinary test suite replays them too.
//  - StoreEntry: the input is a recorder store's header region (padded to
//    its size). When the first byte is odd the magic, version and checksum
//    are set right, so the fields behind them are reached. A header that
//    decodes is opened as a disc and asked every answer it gives.
//  - AnswersEntry: the input is a drive's answer, given to every decoder of
//    the recording commands.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/array.h"
#include "common/byte_order.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_track_queries.h"
#include "optical/emulated/recorder_disc.h"

namespace fuzzentry {

inline bool StoreEntry(std::span<const uint8_t> data, const std::filesystem::path& work) {
    std::vector<uint8_t> header(emulated::kStoreHeaderBytes, 0);
    std::memcpy(header.data(), data.data(), std::min(data.size(), header.size()));
    if (!data.empty() && (data[0] & 1) != 0) {
        std::memcpy(header.data(), "QRECDISC", 8);
        PutLe32(header.data() + 8, 1);
        PutLe32(header.data() + emulated::kStoreChecksumOffset, emulated::StoreChecksum(header.data()));
    }
    emulated::DiscState state;
    std::string error;
    if (!emulated::DecodeDiscState(header.data(), header.size(), state, error)) return !error.empty();

    const std::filesystem::path store = work / "disc.store";
    FILE* f = std::fopen(store.c_str(), "wb");
    if (f == nullptr) return true;
    const bool written = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    if (std::fclose(f) != 0 || !written) return true;
    emulated::RecorderSpec spec;
    spec.media = state.media;
    spec.store = store.string();
    auto disc = emulated::RecorderDisc::Open(spec, error);
    if (!disc) return true;
    (void)disc->DiscInformation();
    (void)disc->FormatCapacities();
    std::vector<uint8_t> answer;
    for (uint32_t n : {0u, 1u, 2u, 50u, 99u, 100u, 0xFFu})
        for (uint8_t type = 0; type < 3; ++type) (void)disc->TrackInformation(type, n, answer);
    auto view = disc->ReadView(error);
    if (view) {
        std::vector<uint8_t> block(2352);
        for (const auto& t : view->Tracks())
            for (uint32_t b : {t.pregapStart, t.start, t.end - 1}) (void)view->ReadRaw(b, block.data());
    }
    (void)disc->Describe();
    return true;
}

inline bool AnswersEntry(std::span<const uint8_t> data) {
    // An exact copy, so a read past the answer is caught.
    const std::vector<uint8_t> answer(data.begin(), data.end());
    const uint8_t* p = answer.empty() ? nullptr : answer.data();
    const uint32_t length = static_cast<uint32_t>(answer.size());
    if (p == nullptr) return true;
    _CDC_CAPABILITIES caps{};
    _Array<_CDC_WRITE_SPEED_DESC> speeds(8);
    (void)CdcDecodeWriteSpeeds(p, length, caps, speeds);
    if (speeds.Count() > static_cast<int>(kCdcMaxWriteSpeeds)) return false;
    _Array<_CDC_DEVICE_PROFILE> profiles(8);
    uint16_t current = 0;
    (void)CdcDecodeProfiles(p, length, profiles, &current);
    if (profiles.Count() > static_cast<int>(kCdcMaxProfiles)) return false;
    uint32_t offset = 0, size = 0;
    for (uint16_t feature : {0x00, 0x1D, 0x20, 0x2E})
        if (CdcFindFeature(p, length, feature, offset, size) && (offset + size > length)) return false;
    _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR> capacities(8);
    (void)CdcDecodeFormatCapacities(p, length, capacities);
    _CDC_PERFORMANCE performance{};
    (void)CdcDecodePerformance(p, length, performance);
    _CDC_TRACK_INFO track{};
    (void)CdcDecodeTrackInfo(p, length, track);
    return true;
}

}  // namespace fuzzentry
