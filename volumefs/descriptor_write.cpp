/*
 * Builds volume descriptors in buffers the caller supplies, addressing fields by fixed byte
 * offsets. The Build functions zero the buffer, fill in defaults and then lay the stored texts
 * over them. FillDescriptorLayout, KeepApplicationUse, PutCdXaMark and ApplyPspFields patch a
 * descriptor in place, so they have to run after the build, which would wipe their values.
 */
#include "volumefs/descriptor_write.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "byteio/sector_geometry.h"
#include "platform/clock.h"
#include "volumefs/iso_name_write.h"
#include "volumefs/iso_write_bytes.h"

namespace isowrite {

namespace {

constexpr char kProductLine[] = "QUARNELL IMAGE ENGINE 1.0 (C) THE QUARNELL DEVELOPERS";

// Field places in the descriptor and in the stored text record.
struct TextSlot {
    size_t descriptorOffset, width, recordOffset;
};
// Fields in the record lie two bytes further apart than their widths: the 32 bytes at 34 are
// followed by the field at 68, and the last one, at 666, ends at 703 of 705. Those two extra bytes
// are not copied.
constexpr TextSlot kTextSlots[] = {
    {8, 32, 34},    {190, 128, 68}, {318, 128, 198}, {446, 128, 328}, {574, 128, 458},
    {702, 37, 588}, {739, 37, 627}, {776, 37, 666},
};

void StartDescriptor(uint8_t* out, uint8_t type) {
    std::memset(out, 0, kDescriptorSize);
    out[0] = type;
    std::memcpy(out + 1, "CD001", 5);
    out[6] = 1;
}

void PutCommon(uint8_t* out, const IsoDateTime& now) {
    PutBoth16(out + 128, kUserDataSize);
    PutDescriptorDate(out + 813, now);
    PutDescriptorDate(out + 830, now);
    // An empty date prints as sixteen '0' digits, which stands for a date not specified; here
    // these are the expiration and effective dates.
    PutDescriptorDate(out + 847, IsoDateTime{});
    PutDescriptorDate(out + 864, IsoDateTime{});
    out[881] = 1;
}

// The volume identifier's places in the descriptor and in the record.
constexpr TextSlot kVolumeIdSlot = {40, 32, 0};

void CopyTexts(uint8_t* out, const uint8_t* texts) {
    if (!texts) return;
    // These fields are copied whole, empty ones included, so a record with a blank publisher also
    // removes the default product line.
    for (const TextSlot& slot : kTextSlots)
        std::memcpy(out + slot.descriptorOffset, texts + slot.recordOffset, slot.width);
    // Each descriptor keeps its own volume identifier as the image held it
    // (a Joliet one holds 16 characters, an ISO 9660 one 32): the label
    // stands in only where the record holds none.
    const uint8_t* id = texts + kVolumeIdSlot.recordOffset;
    // Only zero bytes count as empty here: an identifier made of spaces is still copied over the
    // label.
    if (std::any_of(id, id + kVolumeIdSlot.width, [](uint8_t b) { return b != 0; }))
        std::memcpy(out + kVolumeIdSlot.descriptorOffset, id, kVolumeIdSlot.width);
}

// A label may fill its 32 bytes with no terminator, so the scan has to stop at the width as well
// as at a zero.
size_t LabelLength(const char* label32) {
    size_t n = 0;
    while (n < 32 && label32[n]) ++n;
    return n;
}

}  // namespace

IsoDateTime CurrentUtcDateTime() {
    const platform::UtcTime now = platform::CurrentUtcTime();
    return {now.year, now.month, now.day, now.hour, now.minute, now.second};
}

void PutDescriptorDate(uint8_t* out, const IsoDateTime& when) {
    char digits[32];
    // The remainders hold the numbers to their widths: 29 February 2024, 13:05:09 becomes
    // 2024022913050900, the last two digits being hundredths of a second.
    std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d00", when.year % 10000,
                  when.month % 100, when.day % 100, when.hour % 100, when.minute % 100,
                  when.second % 100);
    std::memcpy(out, digits, 16);
    out[16] = 0;
}

void InitPrimaryDescriptor(uint8_t* out, const char* label32, const IsoDateTime& now) {
    StartDescriptor(out, 1);
    // All 32 bytes are read whatever the label's length, so a short label must still sit in a
    // 32-byte buffer.
    std::memcpy(out + 40, label32, 32);
    std::memset(out + 190, ' ', 128);
    std::memcpy(out + 190, label32, LabelLength(label32));
    std::memcpy(out + 318, kProductLine, sizeof kProductLine);
    std::memcpy(out + 446, kProductLine, sizeof kProductLine);
    std::memset(out + 702, ' ', 37 * 3);
    PutCommon(out, now);
}

void InitJolietDescriptor(uint8_t* out, std::string_view label, const IsoDateTime& now) {
    StartDescriptor(out, 2);
    std::string name = TextToJolietName(label);
    // A character takes two bytes, so the length is rounded down to an even number to avoid
    // storing half of one.
    size_t n = std::min<size_t>(name.size(), 32) & ~size_t(1);
    std::memcpy(out + 40, name.data(), n);
    // This escape sequence announces UCS-2 level 3; readers tell a Joliet descriptor from other
    // supplementary ones by it.
    std::memcpy(out + 88, "%/E", 3);
    // A space is the byte pair 0x00 0x20 in big-endian UCS-2, so a plain memset could not pad this
    // field.
    for (size_t i = 0; i < 128; i += 2) {
        out[190 + i] = 0;
        out[191 + i] = ' ';
    }
    std::memcpy(out + 190, name.data(), std::min<size_t>(name.size(), 128) & ~size_t(1));
    std::string product = TextToJolietName(kProductLine);
    size_t p = std::min<size_t>(product.size(), 128);
    std::memcpy(out + 318, product.data(), p);
    std::memcpy(out + 446, product.data(), p);
    PutCommon(out, now);
}

void BuildPrimaryDescriptor(uint8_t* out, const char* label32, const uint8_t* texts,
                            const IsoDateTime& now) {
    InitPrimaryDescriptor(out, label32, now);
    CopyTexts(out, texts);
}

// The stored texts are copied as raw bytes, so the record passed here must already hold them in
// the Joliet descriptor's encoding.
void BuildJolietDescriptor(uint8_t* out, std::string_view label, const uint8_t* texts,
                           const IsoDateTime& now) {
    InitJolietDescriptor(out, label, now);
    CopyTexts(out, texts);
}

void BuildTerminatorDescriptor(uint8_t* out) { StartDescriptor(out, 255); }

void KeepApplicationUse(uint8_t* out, const uint8_t* replaced) {
    std::memcpy(out + kApplicationUseAt, replaced + kApplicationUseAt, kApplicationUseBytes);
}

namespace {

constexpr char kCdXaMark[] = "CD-XA001";
constexpr size_t kCdXaMarkAt = 1024;

}  // namespace

bool HasCdXaMark(const uint8_t* pvd) { return std::memcmp(pvd + kCdXaMarkAt, kCdXaMark, sizeof kCdXaMark - 1) == 0; }

void PutCdXaMark(uint8_t* pvd) { std::memcpy(pvd + kCdXaMarkAt, kCdXaMark, sizeof kCdXaMark - 1); }

void FillDescriptorLayout(uint8_t* out, const DescriptorLayout& layout) {
    PutBoth32(out + 80, layout.volumeSectors);
    PutBoth16(out + 120, 1);
    PutBoth16(out + 124, 1);
    // Replaces the default block size that PutCommon wrote while the descriptor was being built.
    PutBoth16(out + 128, static_cast<uint16_t>(layout.sectorSize));
    PutBoth32(out + 132, layout.pathTableSize);
    PutLe32(out + 140, layout.lPathSector);
    // Zero says that there is no optional second copy of this path table; the same holds for the
    // big-endian table below.
    PutLe32(out + 144, 0);
    PutBe32(out + 148, layout.mPathSector);
    PutBe32(out + 152, 0);
    if (layout.rootRecord) std::memcpy(out + 156, layout.rootRecord, 34);
}

namespace {

constexpr size_t kPspSystemId = 8;
constexpr size_t kPspSystemIdBytes = 32;
constexpr size_t kPspApplicationId = 574;
constexpr size_t kPspApplicationIdBytes = 128;
constexpr char kPspMark[] = "PSP GAME";

// The application-use block from the file structure version on: runs of
// spaces or zeros, the CD-XA mark, and the bytes set inside the zero runs.
struct PspFill {
    size_t at;
    size_t bytes;
    uint8_t value;
};
// From 883 on, the runs cover the area up to 1394 without overlap, apart from 1024-1031, which is
// left to the CD-XA mark.
constexpr PspFill kPspFills[] = {
    {881, 1, 1},      {883, 32, 0},     {915, 109, ' '}, {1032, 107, ' '}, {1139, 32, 0}, {1171, 37, ' '},
    {1208, 27, 0},    {1235, 32, ' '},  {1267, 32, 0},   {1299, 96, ' '},
};
constexpr std::pair<size_t, uint8_t> kPspBytes[] = {
    {1147, 0x08}, {1149, 0x24}, {1152, 0x01}, {1153, 0x0A}, {1159, 0x25}, {1163, 0x25},
    {1211, 0x08}, {1216, 0x01}, {1217, 0x0F}, {1219, 0x70}, {1220, 0xE4}, {1221, 0x47}, {1223, 0x20},
    {1227, 0x20}, {1231, 0x01},
    {1275, 0x14}, {1277, 0x08}, {1280, 0x01}, {1281, 0x1F}, {1287, 0x80}, {1291, 0x80},
};

void PutPaddedText(uint8_t* out, size_t bytes, std::string_view text) {
    std::memset(out, ' ', bytes);
    std::memcpy(out, text.data(), std::min(bytes, text.size()));
}

}  // namespace

void ApplyPspFields(uint8_t* pvd) {
    PutPaddedText(pvd + kPspSystemId, kPspSystemIdBytes, kPspMark);
    PutPaddedText(pvd + kPspApplicationId, kPspApplicationIdBytes, kPspMark);
    // The fills must come first: the single bytes of kPspBytes lie inside the zero runs and would
    // be erased by a later fill.
    for (const PspFill& fill : kPspFills) std::memset(pvd + fill.at, fill.value, fill.bytes);
    PutCdXaMark(pvd);
    for (const auto& [at, value] : kPspBytes) pvd[at] = value;
}

}  // namespace isowrite
