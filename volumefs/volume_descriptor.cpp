/*
 * Finds the volume descriptors of an ISO 9660 image and decodes the fields and texts of a single
 * one. ScanDescriptorSet reads only sector heads and reports sector numbers; ParseVolumeDescriptor
 * and CopyDescriptorTexts work on a full descriptor the caller has already read. The scan and the
 * parser accept a sector by the same HasStandardId test.
 */
#include "volumefs/volume_descriptor.h"

#include <algorithm>
#include <cstring>

#include "volumefs/byte_fields.h"

namespace volumefs {

namespace {

constexpr uint8_t kStandardId[5] = {'C', 'D', '0', '0', '1'};

struct TextSlot {
    size_t descriptorOffset;
    size_t width;
    size_t recordOffset;
};

// Each recordOffset is the previous one plus its width and two: 0 + 32 + 2 = 34, and the last slot
// ends at 666 + 37 + 2 = 705, kDescriptorTextsSize.
constexpr TextSlot kTextSlots[] = {
    {40, 32, 0},     {8, 32, 34},     {190, 128, 68},  {318, 128, 198}, {446, 128, 328},
    {574, 128, 458}, {702, 37, 588},  {739, 37, 627},  {776, 37, 666},
};

// Six bytes are the type byte and the five of the identifier after it.
bool HasStandardId(std::span<const uint8_t> head) {
    return head.size() >= 6 && std::memcmp(&head[1], kStandardId, sizeof kStandardId) == 0;
}

}  // namespace

int ScanDescriptorSet(uint64_t sectorCount, const SectorHeadReadFn& read, DescriptorSet& out) {
    out = DescriptorSet{};
    std::array<uint8_t, 7> head{};
    uint32_t sector = kFirstDescriptorSector;
    for (; sector < sectorCount && sector < kFirstDescriptorSector + kMaxDescriptorSectors; ++sector) {
        const int result = read(sector, std::span<uint8_t>(head));
        if (result != 0) {
            // Sectors found before the failed read stay in out, and endSector names the sector
            // that failed.
            out.endSector = sector;
            return result;
        }
        if (!HasStandardId(head)) break;
        const uint8_t type = head[0];
        if (type == kDescriptorTerminator) {
            out.terminatorSector = sector;
            // Steps past the terminator, so that one in sector 18 gives endSector 19; the other
            // ways out leave endSector at the sector not accepted.
            ++sector;
            break;
        }
        // The first primary descriptor wins, while later supplementary and boot records replace
        // earlier ones. 0 can mean "none yet" because the scan starts at sector 16.
        if (type == kDescriptorPrimary && out.pvdSector == 0) out.pvdSector = sector;
        else if (type == kDescriptorSupplementary) out.svdSector = sector;
        else if (type == kDescriptorBootRecord) out.bootRecordSector = sector;
    }
    out.endSector = sector;
    return 0;
}

int JolietLevelOfEscapes(std::span<const uint8_t> escapes) {
    // These two bytes are "%/"; the size test comes first so that a short span gives 0.
    if (escapes.size() < 3 || escapes[0] != 0x25 || escapes[1] != 0x2F) return 0;
    switch (escapes[2]) {
        case 0x40: return 1;
        case 0x43: return 2;
        case 0x45: return 3;
        default: return 0;
    }
}

bool ParseVolumeDescriptor(std::span<const uint8_t> sector, VolumeDescriptor& out) {
    if (sector.size() < kDescriptorSize || !HasStandardId(sector)) return false;
    out = VolumeDescriptor{};
    out.type = sector[0];
    out.volumeSpaceSize = ReadBoth32(&sector[80]);
    out.logicalBlockSize = ReadBoth16(&sector[128]);
    out.pathTableSize = ReadBoth32(&sector[132]);
    out.lPathTable = ReadLe32(&sector[140]);
    // The M path table's location is stored big-endian, the L table's little-endian, hence the
    // different readers.
    out.mPathTable = ReadBe32(&sector[148]);
    std::copy_n(&sector[156], out.rootRecord.size(), out.rootRecord.begin());
    if (out.type == kDescriptorSupplementary) out.jolietLevel = JolietLevelOfEscapes(sector.subspan(88, 32));
    return true;
}

void CopyDescriptorTexts(std::span<const uint8_t> descriptor, std::span<uint8_t> texts) {
    if (descriptor.size() < kDescriptorSize || texts.size() < kDescriptorTextsSize) return;
    // Clearing first supplies the two zero bytes behind each slot, which the copies below never
    // write.
    std::fill_n(texts.begin(), kDescriptorTextsSize, 0);
    for (const auto& slot : kTextSlots)
        std::copy_n(&descriptor[slot.descriptorOffset], slot.width, &texts[slot.recordOffset]);
}

}  // namespace volumefs
