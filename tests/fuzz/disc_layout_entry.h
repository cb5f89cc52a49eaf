// The function the disc-layout fuzz target calls on each input, kept in a
// header so the ordinary test suite replays it too. A scripted drive answers
// the layout's commands from the input: the current features, the profile
// list, the full TOC, disc information, track information (one answer for odd
// track numbers, one for even), READ TOC format 0 and READ CAPACITY, each
// padded with zeros to its size; raw sector reads give zeros. Whatever the
// answers, the layout is either refused or holds at most 99 tracks, sessions
// in order and every track inside its session, and turns into a layout block
// that parses back.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "optical/cdc_device.h"
#include "optical/mmc_codes.h"
#include "optical/raw_cd_image_file.h"

namespace fuzzentry {

enum DiscLayoutPart : size_t {
    kPartFeatures,
    kPartProfiles,
    kPartFullToc,
    kPartDiscInfo,
    kPartTrackOdd,
    kPartTrackEven,
    kPartToc,
    kPartCapacity,
    kPartCount
};
inline constexpr size_t kDiscLayoutPartSizes[kPartCount] = {256, 64, 1024, 34, 48, 48, 20, 8};

// A drive whose every answer comes from a script.
class ScriptedDrive : public CdcTransport {
public:
    std::vector<uint8_t> parts[kPartCount];

    bool Execute(_CDC_REQUEST* r) override {
        const uint8_t* cdb = r->cdb;
        const std::vector<uint8_t>* answer = nullptr;
        switch (cdb[0]) {
            case mmc::kGetConfiguration: answer = &parts[(cdb[1] & 3) == 2 ? kPartProfiles : kPartFeatures]; break;
            case mmc::kReadToc: answer = &parts[(cdb[2] & 0x0F) == 2 ? kPartFullToc : kPartToc]; break;
            case mmc::kReadDiscInformation: answer = &parts[kPartDiscInfo]; break;
            case mmc::kReadTrackInformation: answer = &parts[(cdb[5] & 1) ? kPartTrackOdd : kPartTrackEven]; break;
            case mmc::kReadCapacity: answer = &parts[kPartCapacity]; break;
            default: break;  // TEST UNIT READY, READ CD, READ(10): no data, or zeros
        }
        if (r->data != nullptr && r->direction == kCdcDirectionIn) {
            std::memset(r->data, 0, r->dataLength);
            if (answer != nullptr && !answer->empty())
                std::memcpy(r->data, answer->data(), std::min<size_t>(answer->size(), r->dataLength));
        }
        if (r->sense != nullptr) std::memset(r->sense, 0, r->senseLength);
        r->status = kCdcStatusSuccess;
        return true;
    }
};

// Cuts the input into the script's parts.
inline void LoadScript(ScriptedDrive& drive, std::span<const uint8_t> data) {
    size_t at = 0;
    for (size_t i = 0; i < kPartCount; ++i) {
        drive.parts[i].assign(kDiscLayoutPartSizes[i], 0);
        const size_t n = at < data.size() ? std::min(kDiscLayoutPartSizes[i], data.size() - at) : 0;
        if (n != 0) std::memcpy(drive.parts[i].data(), data.data() + at, n);
        at += kDiscLayoutPartSizes[i];
    }
}

// The layout's own promises over what it accepted.
inline bool LayoutHolds(const std::vector<_CORVIN_TRACK_STRUCTURE>& entries) {
    uint32_t tracks = 0, session = 0;
    for (const auto& e : entries) {
        if (e.session < session || e.session == 0 || e.session > 99) return false;
        session = e.session;
        if (!e.IsTrack()) continue;
        if (++tracks > 99 || e.length == 0) return false;
        for (const auto& p : entries)
            if (p.session == e.session && p.point == kPointLeadOut &&
                TocEntryFrames(e) + e.length > TocEntryFrames(p))
                return false;
    }
    const std::vector<uint8_t> block = BuildTrackLayout("", "", entries);
    TrackLayoutView view;
    return !block.empty() && ParseTrackLayout(block, view) && view.entries.size() == entries.size();
}

inline bool DiscLayoutEntry(std::span<const uint8_t> data) {
    _CDC_HANDLE1 handle{kCdcTransportEmulated, 0, std::make_unique<ScriptedDrive>()};
    LoadScript(static_cast<ScriptedDrive&>(*handle.transport), data);
    for (bool canReadRaw : {true, false}) {
        std::vector<_CORVIN_TRACK_STRUCTURE> entries;
        if (ReadDiscEntries(&handle, canReadRaw, entries) && !LayoutHolds(entries)) return false;
    }
    return true;
}

}  // namespace fuzzentry
