// Decoders of drive answers. A drive's answer is outside input: every length
// field is held against the buffer and against the answer's own length before
// a field is read.
#include <algorithm>

#include "optical/cdc_commands.h"
#include "common/byte_order.h"
#include "optical/mmc_codes.h"

namespace {

constexpr uint32_t kTocHeaderLength = 4;
constexpr uint32_t kTocDescriptorLength = 8;
constexpr uint8_t kHighestTrack = 99;
constexpr uint32_t kDiscInfoFieldsEnd = 24;  // bytes 0-23 are decoded
constexpr uint32_t kModeHeaderLength = 8;
constexpr uint32_t kCapabilitiesReadFieldsEnd = 16;   // through the current read speed
constexpr uint32_t kCapabilitiesWriteFieldsEnd = 22;  // through the current write speed

// Bytes of the answer that the drive says it filled: its 2-byte length field
// plus the field itself, never more than the buffer.
uint32_t AnswerLength(const uint8_t* answer, uint32_t length) {
    // Without two bytes the length field itself cannot be read; the 0 returned here then fails the
    // minimum length each caller asks for.
    if (length < 2) return 0;
    // The field does not count its own two bytes: a value of 18 means 20 bytes, and a 12-byte
    // buffer holding that value still gives 12.
    return std::min<uint32_t>(length, 2u + ReadBe16(answer));
}

// Gate shared by both TOC decoders. On success 1 <= first <= last <= 99, so the callers' last -
// first + 1 cannot wrap. first and last are written before the range check and mean something only
// when this returns true.
bool TocShape(const uint8_t* answer, uint32_t length, uint32_t* available, uint8_t* first, uint8_t* last) {
    *available = AnswerLength(answer, length);
    if (*available < kTocHeaderLength) return false;
    *first = answer[2];
    *last = answer[3];
    return *first >= 1 && *first <= *last && *last <= kHighestTrack;
}

uint8_t Bit(uint8_t byte, int bit) { return static_cast<uint8_t>((byte >> bit) & 1); }

}  // namespace

bool CdcDecodeTocBlocks(const uint8_t* answer, uint32_t length, CdcTocHeader& header, _Array<_CDC_TOC_DESC>& toc) {
    uint32_t available = 0;
    uint8_t first = 0, last = 0;
    if (!TocShape(answer, length, &available, &first, &last)) return false;
    const uint32_t count = uint32_t{last} - first + 1;
    // Tracks 1 to 3 need 4 + 3 * 8 = 28 bytes. Only the descriptors of first to last are required
    // and read; one that follows them, such as the lead-out, is ignored.
    if (kTocHeaderLength + count * kTocDescriptorLength > available) return false;
    // Filled aside and moved into toc at the end, so a failed Append leaves both the caller's list
    // and header as they were.
    _Array<_CDC_TOC_DESC> entries(toc.Step());
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = answer + kTocHeaderLength + i * kTocDescriptorLength;
        _CDC_TOC_DESC entry{};
        // Two nibbles share this byte: 0x14 gives adr 1 and control 4.
        entry.adr = d[1] >> 4;
        entry.control = d[1] & 0x0F;
        entry.track = d[2];
        entry.start = ReadBe32(d + 4);
        if (!entries.Append(entry)) return false;
    }
    toc = std::move(entries);
    header.firstTrack = first;
    header.lastTrack = last;
    return true;
}

// Adds minute, second and frame to a list that already has its entries, such as one from
// CdcDecodeTocBlocks. Descriptors are matched by position and their track numbers are not
// compared, so both answers must describe the same disc. An answer with fewer tracks than the list
// is refused before anything is written.
bool CdcDecodeTocMsf(const uint8_t* answer, uint32_t length, _Array<_CDC_TOC_DESC>& toc) {
    uint32_t available = 0;
    uint8_t first = 0, last = 0;
    if (!TocShape(answer, length, &available, &first, &last)) return false;
    const uint32_t count = static_cast<uint32_t>(toc.Count());
    if (uint32_t{last} - first + 1 < count) return false;
    if (kTocHeaderLength + count * kTocDescriptorLength > available) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = answer + kTocHeaderLength + i * kTocDescriptorLength;
        toc[static_cast<int>(i)].address[1] = d[5];
        toc[static_cast<int>(i)].address[2] = d[6];
        toc[static_cast<int>(i)].address[3] = d[7];
    }
    return true;
}

// The record is reset only after both length checks, so a refused answer leaves the caller's info
// unchanged.
bool CdcDecodeDiscInfo(const uint8_t* answer, uint32_t length, _CDC_DISC_INFO& info) {
    if (length < 2 || ReadBe16(answer) == 0) return false;
    if (AnswerLength(answer, length) < kDiscInfoFieldsEnd) return false;
    info = _CDC_DISC_INFO{};
    // Byte 2 packs three fields: 0x1E gives disc status 2, last session state 3 and erasable 1.
    info.discStatus = answer[2] & 0x03;
    info.lastSessionState = (answer[2] >> 2) & 0x03;
    info.erasable = Bit(answer[2], 4);
    info.firstTrack = answer[3];
    info.sessions = answer[4];
    info.firstTrackLastSession = answer[5];
    info.lastTrackLastSession = answer[6];
    info.bgFormatStatus = answer[7] & 0x03;
    info.discType = answer[8];
    info.discId = ReadBe32(answer + 12);
    // Minute, second and frame go to slots 1 to 3; slot 0 stays as the reset left it. The lead-out
    // below takes all four of its bytes.
    info.lastSessionLeadIn[1] = answer[17];
    info.lastSessionLeadIn[2] = answer[18];
    info.lastSessionLeadIn[3] = answer[19];
    for (int i = 0; i < 4; ++i) info.lastPossibleLeadOut[i] = answer[20 + i];
    return true;
}

bool CdcDecodeCapabilities(const uint8_t* answer, uint32_t length, _CDC_CAPABILITIES& caps) {
    const uint32_t available = AnswerLength(answer, length);
    if (available < kModeHeaderLength) return false;
    // With 8 bytes of block descriptors the page starts at byte 16.
    const uint32_t start = kModeHeaderLength + ReadBe16(answer + 6);  // after the block descriptors
    // Makes the page's code and length bytes readable, and keeps available - start below from
    // wrapping.
    if (start + 2 > available) return false;
    const uint8_t* page = answer + start;
    // The top two bits of this byte are flags, not part of the page code.
    if ((page[0] & 0x3F) != mmc::kPageCapabilities) return false;
    // The page ends where its own length byte says or where the answer ends, whichever comes
    // first.
    const uint32_t pageLength = std::min<uint32_t>(2u + page[1], available - start);
    if (pageLength < kCapabilitiesReadFieldsEnd) return false;
    caps = _CDC_CAPABILITIES{};
    CdcDecodeCapabilityPage(page, pageLength, caps);
    return true;
}

// Reads up to byte 15 without a check, so the caller must pass at least 16 bytes of page. The
// write speeds are assigned only under the condition at the end; otherwise they keep the caller's
// values, which is why CdcDecodeCapabilities resets caps first.
void CdcDecodeCapabilityPage(const uint8_t* page, uint32_t pageBytes, _CDC_CAPABILITIES& caps) {
    caps.readsCdR = Bit(page[2], 0);
    caps.readsCdRw = Bit(page[2], 1);
    caps.readsMode2Form2 = Bit(page[2], 2);
    caps.writesCdR = Bit(page[3], 0);
    caps.writesCdRw = Bit(page[3], 1);
    caps.testWrite = Bit(page[3], 2);
    caps.lockSupported = Bit(page[6], 0);
    caps.locked = Bit(page[6], 1);
    caps.maxReadSpeed = ReadBe16(page + 8);
    caps.bufferSize = ReadBe16(page + 12);
    caps.currentReadSpeed = ReadBe16(page + 14);
    if ((caps.writesCdR || caps.writesCdRw) && pageBytes >= kCapabilitiesWriteFieldsEnd) {
        caps.maxWriteSpeed = ReadBe16(page + 18);
        caps.currentWriteSpeed = ReadBe16(page + 20);
    }
}

// This answer has no length field of its own, so the full 8 bytes are required. Both outputs stay
// untouched on failure. lastBlock is the address of the final block, so the number of blocks is
// one more.
bool CdcDecodeCapacity(const uint8_t* answer, uint32_t length, uint32_t& lastBlock, uint32_t& blockLength) {
    if (length < 8) return false;
    const uint32_t size = ReadBe32(answer + 4);
    if (size == 0) return false;  // no answer came back, or one no caller could divide by
    lastBlock = ReadBe32(answer);
    blockLength = size;
    return true;
}
