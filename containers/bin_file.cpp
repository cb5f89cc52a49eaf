#include "containers/bin_file.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "byteio/engine_error.h"
#include "byteio/raw_file.h"
#include "containers/cue_file.h"
#include "containers/descriptor_scan.h"
#include "containers/descriptor_text.h"
#include "containers/image_factory.h"

namespace {

constexpr size_t kNextBlock = 2346;

// The sector kind a raw layout without headers yet is framed with, told by
// where its user data start in the raw sector.
uint8_t ModeOfOffset(uint64_t firstDescriptorOffset) {
    switch (firstDescriptorOffset % kRawSectorSize) {
    case kMode1DataOffset: return 1;
    case kMode2Form1DataOffset: return 2;
    default: return 0;
    }
}

// The logical sector where a sheet beside the BIN, naming this very file,
// ends the track that holds raw sector firstIndex (logical sector 16): the
// next track's INDEX 00, since a pregap belongs to the track it leads into.
// kOpenEnd when that track is the sheet's last; false without such a sheet.
bool SheetDataTrackEnd(const std::string& path, const CorvinRAWFile* raw, uint64_t firstIndex, uint64_t& end) {
    for (const std::string& name : StridedImageFile::CompanionCandidates(path)) {
        std::string text;
        CueSheetTracks sheet;
        if (!ReadDescriptorFile(name, text) || !ParseCueSheetTracks(text, name, sheet) || !StoresRawSectors(sheet))
            continue;
        if (!StridedImageFile::NamesOpenFile(sheet.dataPath, raw)) continue;
        end = RawDataTrack::kOpenEnd;
        for (size_t i = 0; i + 1 < sheet.tracks.size(); ++i) {
            const uint64_t next = sheet.tracks[i + 1].index0;
            if (sheet.tracks[i].index0 <= firstIndex && firstIndex < next) {
                end = kFirstDescriptorSector + (next - firstIndex);
                break;
            }
        }
        return true;
    }
    return false;
}

}  // namespace

CorvinBINFile::CorvinBINFile() {
    firstDescriptorOffset = kMode2Form1FirstDescriptor;
    stride = kRawSectorSize;
}

CorvinBINFile::~CorvinBINFile() {
    if (IsOpen()) Close();
}

bool CorvinBINFile::Open(const char* path, const char* mode) {
    if (IsOpen()) Close();
    if (!CorvinFile::Open(path, mode)) return false;
    DescriptorScanner scanner(raw, size, kRawSectorSize, kNextBlock);
    DescriptorSignature first;
    if (!scanner.Next(first, UINT64_MAX) || !IsAcceptableFirstDescriptor(first) ||
        !NextDescriptorFitsPitch(scanner, first, kRawSectorSize)) {
        CorvinFile::Close();
        ResetLayout();
        return false;
    }
    firstDescriptorOffset = first.offset;
    stride = kRawSectorSize;
    path_ = path;
    if (OpensForWriting(mode)) LearnDataTrack(size, ModeOfOffset(firstDescriptorOffset), false);
    size = LogicalSize(size);
    position = 0;
    changed = false;
    closeError = 0;
    PlaceHost();
    return true;
}

bool CorvinBINFile::Create(const char* path) {
    if (!CorvinFile::Create(path)) return false;
    const std::vector<uint8_t> zeros(16 * kRawSectorSize, 0);
    if (RawFileWrite(zeros.data(), 1, zeros.size(), raw) != zeros.size()) {
        CorvinFile::Close();
        ResetLayout();
        return false;
    }
    firstDescriptorOffset = kMode2Form1FirstDescriptor;
    stride = kRawSectorSize;
    path_.clear();
    LearnDataTrack(zeros.size(), ModeOfOffset(firstDescriptorOffset), true);
    size = 0;
    position = 0;
    changed = true;
    PlaceHost();
    return true;
}

bool CorvinBINFile::DataTrackEndFromSheet(uint64_t& end) {
    uint64_t firstIndex = 0;
    if (!track_.FirstSectorIndex(firstIndex)) return false;
    return SheetDataTrackEnd(path_, raw, firstIndex, end);
}

void CorvinBINFile::Close() {
    if (raw && changed && !CompleteWrites()) closeError = kErrWriteFile;
    CorvinFile::Close();
    ResetLayout();
}
