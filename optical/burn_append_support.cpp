/*
 * Ties the disc a compilation was opened from to the one now in the drive: the opened image's
 * entry table is narrowed to its tracks, which are then walked in step with the drive's raw table
 * of contents. The pointers handed out lead into the image's own table, so they hold only while it
 * stays unchanged.
 */
#include "optical/burn_append_support.h"

#include <algorithm>

#include "byteio/sector_geometry.h"
#include "common/byte_order.h"
#include "containers/raw_image.h"
#include "optical/raw_cd_image_file.h"

namespace {

constexpr uint8_t kPointNextArea = 0xB0;
constexpr uint32_t kRawTocHeader = 4, kRawTocDescriptor = 11;

}  // namespace

namespace burnappend {

const std::vector<_CORVIN_TRACK_STRUCTURE>* OpenedDiscEntries(CorvinFile* opened) {
    auto* disc = dynamic_cast<CorvinRawCDImageFile*>(opened);
    if (disc == nullptr || disc->rawImage == nullptr || disc->rawImage->Entries().empty()) return nullptr;
    return &disc->rawImage->Entries();
}

std::vector<const _CORVIN_TRACK_STRUCTURE*> TracksOf(const std::vector<_CORVIN_TRACK_STRUCTURE>& entries) {
    std::vector<const _CORVIN_TRACK_STRUCTURE*> tracks;
    for (const _CORVIN_TRACK_STRUCTURE& e : entries)
        if (e.IsTrack() && e.Adr() == 1) tracks.push_back(&e);
    return tracks;
}

// Measured by seeking to the end; a failed seek counts as 0 blocks and a partial last block is
// dropped.
uint64_t StreamBlocks(CorvinFile& stream) {
    uint64_t bytes = 0;
    if (stream.Seek(0, 0, 2) == 0) bytes = stream.Tell();
    stream.Seek(0, 0, 0);
    return bytes / kUserDataSize;
}

bool FullTocMatches(std::span<const uint8_t> answer, const std::vector<const _CORVIN_TRACK_STRUCTURE*>& tracks,
                    uint8_t lastSession, int64_t& next) {
    next = -1;
    if (answer.size() < kRawTocHeader) return false;
    // The length field leaves out its own two bytes: 46 means 48, the header and four descriptors.
    const size_t length = std::min<size_t>(size_t{ReadBe16(answer.data())} + 2, answer.size());
    size_t matched = 0;
    for (size_t at = kRawTocHeader; at + kRawTocDescriptor <= length; at += kRawTocDescriptor) {
        const uint8_t* d = answer.data() + at;
        const uint8_t point = d[3];
        if ((d[1] >> 4) == 1 && point >= 1 && point <= kMaxTrackNumber) {
            const uint32_t frames = uint32_t{d[8]} * kFramesPerMinute + d[9] * kFramesPerSecond + d[10];
            // Order matters: an extra or moved track fails here, a missing one at the final count.
            if (matched >= tracks.size() || tracks[matched]->point != point || TocEntryFrames(*tracks[matched]) != frames)
                return false;
            ++matched;
        }
        // For example, 30:00:00 is 135000 frames, so LBA 134850.
        if (d[0] == lastSession && point == kPointNextArea)
            next = int64_t{d[4]} * kFramesPerMinute + d[5] * kFramesPerSecond + d[6] - kLbaZeroFrames;
    }
    return matched == tracks.size();
}

}  // namespace burnappend
