// -conv iso: the source's 2048-byte stream as it reads, unchanged.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "containers/cue_file.h"
#include "document/convert_image.h"
#include "document/convert_support.h"

using namespace convert;

namespace {

// Whether a Mode 2 track of the stream's first `sectors` sectors holds a
// Form 2 sector (as its subheader's submode says) with data in it; an empty
// one (a gap, a track's run-out) loses nothing as a 2048-byte sector. False
// when a sector cannot be read.
bool HoldsForm2Sectors(CorvinCUEFile& cue, uint64_t sectors, bool& holds) {
    holds = false;
    constexpr uint8_t kForm2 = 0x20;
    constexpr size_t kModeAt = kMode2SubheaderOffset - 1;
    constexpr size_t kSubmodeAt = kMode2SubheaderOffset + 2;
    constexpr size_t kForm2DataAt = kMode2Form1DataOffset;
    std::vector<uint8_t> run(size_t{kSectorsPerBlock} * kRawSectorSize);
    for (int i = 0; i < cue.tracks.Count(); ++i) {
        if (cue.tracks[i].mode != kCueMode2) continue;
        const uint64_t end = std::min<uint64_t>(
            sectors, i + 1 < cue.tracks.Count() ? cue.tracks[i + 1].start : cue.sectorCount);
        for (uint64_t n = cue.tracks[i].start; n < end;) {
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(kSectorsPerBlock, end - n));
            if (!cue.ReadRawBytes(n * kRawSectorSize, run.data(), count * kRawSectorSize)) return false;
            for (uint32_t k = 0; k < count; ++k) {
                const uint8_t* sector = run.data() + size_t{k} * kRawSectorSize;
                if (sector[kModeAt] == 2 && (sector[kSubmodeAt] & kForm2) &&
                    std::any_of(sector + kForm2DataAt, sector + kForm2DataAt + kForm2DataSize,
                                [](uint8_t b) { return b != 0; })) {
                    holds = true;
                    return true;
                }
            }
            n += count;
        }
    }
    return true;
}

}  // namespace

EngineErrorCode ConvertToIso(const std::string& sourcePath, const std::string& target, ConvertListener& listener,
                                DocumentPrompts* prompts) {
    Source source(listener, prompts);
    if (const EngineErrorCode code = OpenSource(sourcePath, source); code != 0) return code;
    if (source.cue != nullptr && HasOnlyAudioTracks(source.cue)) return Stop(source, kErrAudioImageToIso);
    // A sheet's stream starts at its data file's first sector: one whose
    // file holds a pregap before track 1 has no volume where a plain image
    // would put it.
    if (source.cue != nullptr && source.image == nullptr && !source.cue->tracks.IsEmpty() &&
        source.cue->tracks[0].start != 0)
        return Stop(source, kErrCuePregapInFile);
    if (const EngineErrorCode code = TargetsAreFree(source, {target}); code != 0) return code;
    uint64_t size = 0;
    if (const EngineErrorCode code = StreamSize(source, size); code != 0) return code;
    // A plain image holds data: a sheet's or track image's stream ends
    // before its first audio track (and the gap that leads into it) behind
    // the data.
    if (source.cue != nullptr)
        for (int i = 1; i < source.cue->tracks.Count(); ++i)
            if (source.cue->tracks[i].mode == kCueAudio) {
                size = std::min<uint64_t>(size, uint64_t{source.cue->tracks[i].index0} * kUserDataSize);
                break;
            }
    if (source.cue != nullptr) {
        bool form2 = false;
        if (!HoldsForm2Sectors(*source.cue, size / kUserDataSize, form2)) return Stop(source, kErrReadImageData);
        if (form2) return Stop(source, kErrForm2ToIso);
    }
    StagedOutput out(target);
    if (!out.Create()) return StopCreate(source, out, kErrNotImageFile);

    Progress progress(source);
    progress.Start();
    std::vector<uint8_t> buffer(size_t{kSectorsPerBlock} * kUserDataSize);
    for (uint64_t copied = 0; copied < size;) {
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), size - copied));
        if (source.file->Read(buffer.data(), want) != want) return progress.Fail(kErrReadImageData);
        if (!out.Write(buffer.data(), want)) return progress.Fail(kErrWriteFile, out.Errno());
        copied += want;
        if (!progress.Step(copied / kUserDataSize, size / kUserDataSize)) return progress.Fail(kErrCancelled);
    }
    const uint64_t sectors = size / kUserDataSize;
    if (const EngineErrorCode code = CheckStoredDigest(source, progress, sectors, sectors); code != 0) return code;
    if (const EngineErrorCode code = out.Commit(); code != 0) return progress.Fail(code, out.Errno());
    progress.Finish(ConvertFinish::Done);
    return 0;
}
