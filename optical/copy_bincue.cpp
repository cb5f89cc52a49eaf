// The BIN/CUE copy: every block of the disc as raw 2352-byte sectors from
// block 0 in the BIN, its sessions and tracks in a CUE sheet beside it.
#include <cstdio>
#include <string>
#include <vector>

#include "optical/copy_support.h"
#include "optical/disc_copy.h"

using namespace copyjob;

namespace {

constexpr uint32_t kHeaderProbeOffset = 4;  // READ HEADER a few blocks into the track

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWithCue(const std::string& path) {
    const std::string name = FileNamePart(path);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot);
    for (char& c : extension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return extension == ".cue";
}

std::string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
    char line[64];
    snprintf(line, sizeof(line), format, a, b, c);
    return line;
}

}  // namespace

std::string CuePathFor(const std::string& binPath) {
    const size_t slash = binPath.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = binPath.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart) return binPath + ".cue";
    return binPath.substr(0, dot) + ".cue";
}

// The sheet of a disc: sessions from the full TOC (one session of every TOC
// track without it), track modes from READ HEADER. Empty with result 2 when
// the full TOC names tracks the TOC does not have.
static int BuildCueSheet(_CDC_HANDLE1* drive, const _Array<_CDC_TOC_DESC>& toc, const FullToc* fullToc,
                  const std::string& binName, std::string& sheet) {
    const auto tracks = static_cast<uint32_t>(toc.Count());
    sheet = "FILE \"" + binName + "\" BINARY\r\n";
    const uint32_t sessions = fullToc != nullptr ? fullToc->lastSession : 1;
    if (sessions == 0) return kCopyNoTrackInfo;
    for (uint32_t s = 1; s <= sessions; ++s) {
        uint32_t first = 0, last = 0;
        if (fullToc == nullptr) {
            first = 1, last = tracks;
        } else {
            for (const FullTocEntry& e : fullToc->entries) {
                if (e.session != s) continue;
                if (e.point == kPointFirstTrack) first = e.pmin;
                if (e.point == kPointLastTrack) last = e.pmin;
                if (first != 0 && last != 0) break;
            }
        }
        if (first == 0 || last == 0 || last < first || last > tracks) return kCopyNoTrackInfo;
        if (!(sessions == 1 && tracks == 1)) sheet += Format("REM SESSION %02u\r\n", s);
        for (uint32_t t = first; t <= last; ++t) {
            const _CDC_TOC_DESC& entry = toc[static_cast<int>(t - 1)];
            sheet += Format("   TRACK %02u", t);
            if ((entry.control & kControlData) != 0) {
                uint8_t mode = 1;
                if (!CdcReadHeader(drive, entry.start + kHeaderProbeOffset, mode)) mode = 1;
                // A header mode the sheet cannot name is written as Mode 1, so
                // every track line keeps a type.
                sheet += Format(" MODE%u/2352", mode <= 2 ? mode : 1);
            } else {
                sheet += " AUDIO";
            }
            sheet += "\r\n";
            const uint32_t block = entry.start;
            sheet += Format("      INDEX 01 %02u:%02u:%02u\r\n", block / 4500, block / 75 % 60, block % 75);
        }
    }
    return kCopyOk;
}

void TCDReadThread::CopyToBinCue() {
    _CDC_HANDLE1* drive = settings_.drive;
    _Array<_CDC_TOC_DESC> toc(kTocGrowStep);
    if (!ReadyWithToc(toc)) return;
    uint32_t lastBlock = 0, blockLength = 0;
    if (!CdcReadCapacity(drive, lastBlock, blockLength) || lastBlock == UINT32_MAX) {
        result_ = kCopyNoTrackInfo;
        return;
    }
    // A BIN named .cue would be overwritten by its own sheet.
    if (EndsWithCue(settings_.outputPath)) {
        result_ = kCopyCreateFailed;
        return;
    }
    CopyOutput cue(CuePathFor(settings_.outputPath));
    if (!cue.Create()) {
        result_ = cue.CreateFailure();
        return;
    }
    FullToc fullToc;
    const bool haveFullToc = ReadFullToc(drive, fullToc);
    std::string sheet;
    result_ = BuildCueSheet(drive, toc, haveFullToc ? &fullToc : nullptr, FileNamePart(settings_.outputPath), sheet);
    if (result_ != kCopyOk) return;
    if (!cue.Printf(sheet) || !cue.Close()) {
        result_ = kCopyCreateFailed;
        return;
    }

    CopyOutput bin(settings_.outputPath);
    if (!bin.Create()) {
        result_ = bin.CreateFailure();
        return;
    }
    const uint32_t count = lastBlock + 1;
    const DiscMap map(toc, fullToc, count, RecordableCdInDrive(drive));
    BlockReader reader(drive, true, map);
    const uint32_t perRead = BlocksPerRead(settings_.maxTransfer, kRawSectorSize);
    std::vector<uint8_t> buffer(size_t{perRead} * kRawSectorSize);
    StartProgress(0, count);
    for (uint32_t p = 0; p < count && !cancel_;) {
        const uint32_t n = std::min(perRead, count - p);
        int64_t failed = 0;
        if (!reader.Read(p, n, buffer.data(), failed)) {
            result_ = kCopyReadFailed;
            failedBlock_ = failed;
            return;
        }
        if (!bin.Write(buffer.data(), size_t{n} * kRawSectorSize)) {
            result_ = kCopyCreateFailed;
            return;
        }
        p += n;
        StepProgress(p);
    }
    if (!MayCommit()) return;
    if (!bin.Commit() || !cue.Commit()) result_ = kCopyCreateFailed;
}
