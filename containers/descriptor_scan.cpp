#include "containers/descriptor_scan.h"

#include <algorithm>
#include <cstring>

#include "byteio/raw_file.h"

namespace {

// Bytes a signature spans from its type byte to its version byte.
constexpr size_t kSignatureSpan = 7;
// Positions of a block whose signature would reach into the next read.
constexpr size_t kCarryBytes = kSignatureSpan - 1;
// Sectors after the first descriptor within which the next one must lie: a
// volume recognition sequence in blocks of up to 32 KiB puts one descriptor
// in each block, sixteen 2048-byte sectors apart.
constexpr uint64_t kNextDescriptorSectors = 32;

bool MatchSignature(const uint8_t* p, DescriptorSignature& out) {
    static const char* const kFiveLetter[] = {"CD001", "BEA01", "BOOT2", "TEA01"};
    if (p[6] != 1) return false;
    bool match = std::memcmp(p + 1, "NSR0", 4) == 0;
    for (const char* id : kFiveLetter) match = match || std::memcmp(p + 1, id, 5) == 0;
    if (!match) return false;
    out.type = p[0];
    out.isCd001 = std::memcmp(p + 1, "CD001", 5) == 0;
    return true;
}

}  // namespace

bool IsAcceptableFirstDescriptor(const DescriptorSignature& signature) {
    return signature.type == 1 || (signature.type == 0 && !signature.isCd001);
}

bool NextDescriptorFitsPitch(DescriptorScanner& scanner, const DescriptorSignature& first, uint64_t pitch) {
    DescriptorSignature next;
    const uint64_t limit = first.offset + kNextDescriptorSectors * pitch;
    if (pitch == 0 || !scanner.Next(next, limit) || next.offset > limit) return true;
    return (next.offset - first.offset) % pitch == 0;
}

DescriptorScanner::DescriptorScanner(CorvinRAWFile* raw, uint64_t fileSize, size_t firstRead, size_t nextRead)
    : raw_(raw), fileSize_(fileSize), nextRead_(nextRead),
      buffer_(std::max(firstRead, nextRead + kCarryBytes)), firstRead_(firstRead) {}

bool DescriptorScanner::ReadMore(size_t wanted) {
    if (RawFileSeek(raw_, static_cast<uint32_t>(readPosition_), static_cast<int32_t>(readPosition_ >> 32), 0) != 0) {
        failed_ = true;
        return false;
    }
    const size_t got = RawFileRead(buffer_.data() + length_, 1, wanted, raw_);
    readPosition_ += got;
    length_ += got;
    if (got < wanted) {
        ended_ = true;
        // Short before the known end of the file: the host could not read it.
        if (readPosition_ < fileSize_) failed_ = true;
    }
    return !failed_;
}

bool DescriptorScanner::Next(DescriptorSignature& out, uint64_t readLimit) {
    if (!started_) {
        started_ = true;
        if (!ReadMore(firstRead_)) return false;
    }
    for (;;) {
        while (index_ + kSignatureSpan <= length_) {
            const size_t at = index_++;
            if (MatchSignature(buffer_.data() + at, out)) {
                out.offset = bufferStart_ + at;
                return true;
            }
        }
        if (ended_ || failed_ || readPosition_ >= readLimit) return false;
        // Keep the untested tail, then read behind it.
        const size_t keep = length_ - index_;
        std::memmove(buffer_.data(), buffer_.data() + index_, keep);
        bufferStart_ += index_;
        length_ = keep;
        index_ = 0;
        if (!ReadMore(nextRead_)) return false;
    }
}
