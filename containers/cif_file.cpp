#include "containers/cif_file.h"

#include "byteio/sector_geometry.h"
#include "containers/descriptor_scan.h"
#include "byteio/engine_error.h"
#include "byteio/raw_file.h"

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

void CorvinCIFFile::Close() {
    if (raw && changed && !CompleteWrites()) closeError = kErrWriteFile;
    CorvinFile::Close();
    ResetLayout();
    stride = kUserDataSize;
}
