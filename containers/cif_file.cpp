#include "containers/cif_file.h"

#include <strings.h>

#include "byteio/sector_geometry.h"
#include "containers/descriptor_scan.h"
#include "byteio/engine_error.h"
#include "byteio/raw_file.h"
#include "containers/ccd_file.h"
#include "containers/image_factory.h"
#include "containers/mds_file.h"

namespace {

// The second descriptor must be found before the scan has read this far.
constexpr uint64_t kScanLimit = 4u << 20;
constexpr size_t kNextBlock = 2346;

}  // namespace

CorvinCIFFile::~CorvinCIFFile() {
    if (IsOpen()) Close();
}

bool CorvinCIFFile::Open(const char* path, const char* mode) {
    if (IsOpen()) Close();
    if (!CorvinFile::Open(path, mode)) return false;
    DescriptorScanner scanner(raw, size, kRawSectorSize, kNextBlock);
    DescriptorSignature first, second;
    const bool found = scanner.Next(first, kScanLimit) && IsAcceptableFirstDescriptor(first) &&
                       scanner.Next(second, kScanLimit);
    // Two descriptors closer than one sector's data cannot be neighbouring
    // sectors of any layout.
    if (!found || second.offset - first.offset < userDataSize) {
        CorvinFile::Close();
        ResetLayout();
        return false;
    }
    firstDescriptorOffset = first.offset;
    path_ = path;
    stride = static_cast<uint32_t>(second.offset - first.offset);
    // A UDF recognition sequence puts one descriptor in each logical block:
    // in a plain image of blocks larger than a sector the two lie a multiple
    // of the sector apart, which is no raw layout's pitch.
    if (stride > userDataSize && stride % userDataSize == 0) stride = userDataSize;
    // Raw sectors carry their own framing, which a writer must keep sound.
    if (OpensForWriting(mode)) LearnDataTrack(size, 0, false);
    size = LogicalSize(size);
    position = 0;
    changed = false;
    closeError = 0;
    PlaceHost();
    return true;
}

bool CorvinCIFFile::DataTrackEndFromSheet(uint64_t& end) {
    if (!track_.Framed()) return false;
    for (const std::string& name : CompanionCandidates(path_)) {
        const size_t dot = name.rfind('.');
        const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        TrackDescriptor descriptor;
        const bool read = strcasecmp(extension.c_str(), "ccd") == 0 ? ReadCcdDescriptor(name, TrackRules::Image, descriptor)
                          : strcasecmp(extension.c_str(), "mds") == 0
                              ? ReadMdsDescriptor(name, TrackRules::Image, descriptor)
                              : false;
        if (!read || !NamesOpenFile(descriptor.dataPath, raw)) continue;
        end = DescribedEnd(descriptor);
        return true;
    }
    return false;
}

uint64_t CorvinCIFFile::DescribedEnd(const TrackDescriptor& descriptor) {
    // The track whose stored sectors hold logical sector 16 ends where the
    // descriptor's length for it ends.
    const uint64_t unit = track_.UnitOffset(kFirstDescriptorSector);
    for (const _CORVIN_TRACK_STRUCTURE& e : descriptor.entries) {
        if (!e.IsTrack() || e.stride != stride || e.fileOffset > unit || (unit - e.fileOffset) % stride != 0) continue;
        const uint64_t into = (unit - e.fileOffset) / stride;
        if (into >= e.length) continue;
        return kFirstDescriptorSector + (e.length - into);
    }
    // A descriptor that names this file but no track holding the volume
    // still describes the file as it is: it may not grow.
    uint64_t length = 0;
    if (!HostLength(length) || length < unit) return kFirstDescriptorSector;
    return kFirstDescriptorSector + (length - unit) / stride;
}

void CorvinCIFFile::Close() {
    if (raw && changed && !CompleteWrites()) closeError = kErrWriteFile;
    CorvinFile::Close();
    ResetLayout();
    stride = kUserDataSize;
}
