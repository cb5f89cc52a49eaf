#include "containers/bin_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bcd.h"
#include "containers/descriptor_scan.h"
#include "byteio/edc_ecc.h"
#include "byteio/engine_error.h"
#include "byteio/raw_file.h"

namespace {

constexpr size_t kNextBlock = 2346;
// Raw sectors rebuilt per read and write on Close.
constexpr size_t kRebuildBatch = 64;
constexpr uint8_t kFramesPerSecondBcd = 0x75;
constexpr uint8_t kSecondsPerMinuteBcd = 0x60;
constexpr uint8_t kMode2Form1Subheader[8] = {0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00};

// Minute, second and frame in packed BCD of the next raw sector.
struct BcdAddress {
    uint8_t minute = 0x00, second = 0x02, frame = 0x00;

    void Step() {
        frame = IncrementBCD(frame);
        if (frame != kFramesPerSecondBcd) return;
        frame = 0;
        second = IncrementBCD(second);
        if (second != kSecondsPerMinuteBcd) return;
        second = 0;
        minute = IncrementBCD(minute);
    }
};

// Sub-mode bit of a Mode 2 subheader that marks Form 2: 2,324 user bytes run
// over the place where a Form 1 sector keeps its EDC and ECC.
constexpr uint8_t kSubmodeForm2 = 0x20;

// A Mode 2 sector framed by another program keeps its subheader (file,
// channel, end-of-record and end-of-file marks); Form 2 sectors are left
// whole, since framing them as Form 1 would write parity over their data.
enum class SubheaderUse { Standard, Keep, LeaveSector };

SubheaderUse ClassifySubheader(const uint8_t* sector) {
    const uint8_t* sub = sector + 16;
    if (std::memcmp(sub, sub + 4, 4) != 0) return SubheaderUse::Standard;
    if (sub[2] & kSubmodeForm2) return SubheaderUse::LeaveSector;
    const bool empty = sub[0] == 0 && sub[1] == 0 && sub[2] == 0 && sub[3] == 0;
    return empty ? SubheaderUse::Standard : SubheaderUse::Keep;
}

void FrameSector(uint8_t* sector, const BcdAddress& address, uint8_t mode) {
    SubheaderUse subheader = SubheaderUse::Standard;
    if (mode == 2 && sector[15] == 2) subheader = ClassifySubheader(sector);
    if (subheader == SubheaderUse::LeaveSector) return;
    sector[0] = 0x00;
    std::memset(sector + 1, 0xFF, 10);
    sector[11] = 0x00;
    sector[12] = address.minute;
    sector[13] = address.second;
    sector[14] = address.frame;
    sector[15] = mode;
    if (mode == 1) {
        FinishMode1Sector(sector);
    } else {
        if (subheader == SubheaderUse::Standard)
            std::memcpy(sector + 16, kMode2Form1Subheader, sizeof kMode2Form1Subheader);
        FinishMode2Form1Sector(sector);
    }
}

bool SeekAbsolute(CorvinRAWFile* raw, uint64_t offset) {
    return RawFileSeek(raw, SeekLow(static_cast<int64_t>(offset)), SeekHigh(static_cast<int64_t>(offset)), 0) == 0;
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
    size = 0;
    position = 0;
    changed = true;
    PlaceHost();
    return true;
}

bool CorvinBINFile::RebuildRawSectors() {
    if (!PadToMultiple(kRawSectorSize)) return false;
    uint8_t mode;
    if (firstDescriptorOffset == kMode1FirstDescriptor) mode = 1;
    else if (firstDescriptorOffset == kMode2Form1FirstDescriptor) mode = 2;
    else return true;  // a layout we did not make: its sectors are left as they are

    uint64_t length;
    if (!HostLength(length)) return false;
    const uint64_t sectors = length / kRawSectorSize;
    std::vector<uint8_t> batch(kRebuildBatch * kRawSectorSize);
    BcdAddress address;
    for (uint64_t done = 0; done < sectors;) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(kRebuildBatch, sectors - done));
        const size_t bytes = count * kRawSectorSize;
        const uint64_t offset = done * kRawSectorSize;
        if (!SeekAbsolute(raw, offset) || RawFileRead(batch.data(), 1, bytes, raw) != bytes) return false;
        for (size_t i = 0; i < count; ++i) {
            FrameSector(batch.data() + i * kRawSectorSize, address, mode);
            address.Step();
        }
        if (!SeekAbsolute(raw, offset) || RawFileWrite(batch.data(), 1, bytes, raw) != bytes) return false;
        done += count;
    }
    return true;
}

void CorvinBINFile::Close() {
    if (raw && changed && !RebuildRawSectors()) closeError = kErrWriteFile;
    CorvinFile::Close();
    ResetLayout();
}
