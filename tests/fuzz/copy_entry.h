// The function the disc-copy fuzz target calls on each input, kept in a
// header so the ordinary test suite replays it too. The input is a run of a
// drive's answers as a copy job meets them, each padded with zeros to its
// size: READ TOC (format 0), the multi-session answer (format 1), the full
// TOC (format 2), the sector at the volume descriptors, the boot record at
// block 17 and the boot catalog. Every decision the jobs take over them is
// run: the session start, the volume's end and the descriptor copy fitted to
// the image, the map of where data lies, the boot image plan, the NRG chunks
// of a layout taken from the full TOC.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "byteio/sector_geometry.h"
#include "containers/nrg_writer.h"
#include "optical/cdc_commands.h"
#include "optical/copy_support.h"

namespace fuzzentry {

inline constexpr size_t kCopyTocBytes = 4 + 100 * 8;
inline constexpr size_t kCopySessionBytes = 12;
inline constexpr size_t kCopyFullTocBytes = 1024;
inline constexpr size_t kCopySectorBytes = 2048;
inline constexpr size_t kCopyAnswerParts[] = {kCopyTocBytes, kCopySessionBytes, kCopyFullTocBytes,
                                              kCopySectorBytes, kCopySectorBytes, kCopySectorBytes};

inline bool CopyAnswersEntry(std::span<const uint8_t> data) {
    std::vector<std::vector<uint8_t>> parts;
    size_t at = 0;
    for (size_t size : kCopyAnswerParts) {
        std::vector<uint8_t> part(size, 0);
        const size_t n = at < data.size() ? std::min(size, data.size() - at) : 0;
        if (n != 0) std::memcpy(part.data(), data.data() + at, n);
        at += size;
        parts.push_back(std::move(part));
    }
    const std::vector<uint8_t>& tocAnswer = parts[0];
    CdcTocHeader header{};
    _Array<_CDC_TOC_DESC> toc(186);
    if (!CdcDecodeTocBlocks(tocAnswer.data(), static_cast<uint32_t>(tocAnswer.size()), header, toc)) toc.Clear();
    const auto tracks = static_cast<uint32_t>(toc.Count());

    uint32_t start = 0, track = 0;
    copyjob::SessionStart(parts[1].data(), static_cast<uint32_t>(parts[1].size()), tracks, start, track);
    if (start < copyjob::kVolumeDescriptorBlock || (tracks != 0 && (track == 0 || track > tracks))) return false;

    copyjob::FullToc full;
    copyjob::DecodeFullToc(parts[2].data(), static_cast<uint32_t>(parts[2].size()), full);
    const uint32_t discEnd = 400000;
    const copyjob::DiscMap map(toc, full, discEnd);
    for (int64_t block : {int64_t{-150}, int64_t{0}, int64_t{start}, int64_t{discEnd} - 1, int64_t{discEnd}})
        (void)map.DataExpected(block);

    std::vector<uint8_t> sector = parts[3];
    uint32_t end = 0;
    if (copyjob::VolumeEnd(sector.data(), start, discEnd, end) && end > discEnd) return false;
    copyjob::FitDescriptorToImage(sector.data(), end);

    copyjob::BootImagePlan plan;
    if (copyjob::CheckBootRecord(parts[4].data(), plan) == 0 && copyjob::CheckBootCatalog(parts[5].data(), plan) == 0 &&
        plan.size == 0)
        return false;

    // A layout as the raw-disc reader would give it from the full TOC.
    std::vector<NrgTrack> layout;
    for (const copyjob::FullTocEntry& e : full.entries) {
        if (!(e.point >= 1 && e.point <= 99) && e.point != kNrgLeadOutPoint) continue;
        const uint32_t frame = uint32_t{e.pmin} * 4500 + e.psec * 75u + e.pframe;
        layout.push_back({e.session, e.adrControl, e.point, frame, static_cast<uint8_t>(e.adrControl & 4 ? 1 : 15),
                          frame % 500, frame % 151});
    }
    for (uint32_t size : {kRawSectorSize, kUserDataSize}) {
        const std::vector<uint8_t> chunks = BuildNrgChunks(layout, size, 12345);
        if (!chunks.empty() && (chunks.size() < 12 || std::memcmp(chunks.data() + chunks.size() - 12, "NER5", 4) != 0))
            return false;
    }
    return true;
}

}  // namespace fuzzentry
