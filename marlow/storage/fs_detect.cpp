/*
 * Tells which file system a volume holds by testing signatures and geometry in its boot sector and
 * in a few blocks further in. DetectFsCode takes the first match and yields a code, which
 * DetectFsKind turns into a name, reading the superblock again where one code covers several
 * kinds. DetectFsCodeInWindow runs the same tests on a stretch of a device, through a temporary
 * storage that shifts sector numbers. FatClusterCount serves both detection and GetFatLabel, so
 * the two agree on where FAT32 begins.
 */
#include "marlow/storage/fs_detect.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "marlow/storage/boot_sector_layout.h"
#include "marlow/storage/byte_read.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/reiser_signature.h"
#include "marlow/storage/volume_labels.h"

namespace {

constexpr size_t kMbrEntries = 446;
constexpr size_t kMbrEntrySize = 16;


constexpr int64_t kExtSuperblockOffset = 1024;
constexpr size_t kExtMagic = 56;
constexpr int64_t kVmfsOffset = 0x200000;
constexpr uint32_t kVmfsMagic = 0x2FABF15E;

const uint8_t kBitLockerGuid[16] = {0x3B, 0xD6, 0x67, 0x49, 0x29, 0x2E, 0xD8, 0x4A,
                                    0x83, 0x99, 0xF6, 0xA3, 0x39, 0xE3, 0xD0, 0x01};

// The ninth byte stays zero and ends the copy for strcmp, so name must be padded with blanks to
// the full eight characters.
bool OemIs(const uint8_t* sector, const char* name) {
    char oem[9] = {};
    std::memcpy(oem, sector + bootsector::kOemName, 8);
    return std::strcmp(oem, name) == 0;
}

}  // namespace

bool FatClusterCount(const uint8_t* bs, int64_t& clusters) {
    const uint16_t bps = Le16(bs + bootsector::kBytesPerSector);
    const uint8_t spc = bs[bootsector::kSectorsPerCluster];
    // A zero spc would divide by zero below, and bps is a divisor too, so both are checked first.
    if ((bps != 512 && bps != 1024 && bps != 2048) || spc == 0) return false;
    int64_t total = Le16(bs + bootsector::kTotal16);
    if (total == 0) total = Le32(bs + bootsector::kTotal32);
    // The root directory is rounded up to whole sectors. A floppy with 512-byte sectors, 224 root
    // entries, 2 FATs of 9 sectors, 1 reserved sector and 2880 in all uses 14 + 18 + 1 = 33, which
    // leaves 2847 clusters of one sector.
    const int64_t rootSectors = (int64_t{Le16(bs + bootsector::kRootEntries)} * 32 + bps - 1) / bps;
    const int64_t used = rootSectors + int64_t{bs[bootsector::kFatCount]} * Le16(bs + bootsector::kFatSize16) + Le16(bs + bootsector::kReserved);
    clusters = (total - used) / spc;
    return true;
}

bool IsBitLockerBootSector(const uint8_t* sector, int32_t sectorSize) {
    // The last GUID compared ends at byte 440, so 512 bytes are enough for every test here.
    if (sectorSize < 512) return false;
    if (std::memcmp(sector + 3, "-FVE-FS-", 8) == 0) return true;
    return std::memcmp(sector + 160, kBitLockerGuid, 16) == 0 || std::memcmp(sector + 424, kBitLockerGuid, 16) == 0;
}

uint8_t DetectFsCode(TStorage& storage, const uint8_t* bs) {
    // The OEM names go before the FAT geometry test, because an NTFS boot sector also carries a
    // valid sector and cluster size and would pass as FAT.
    if (OemIs(bs, "NTFS    ")) return fsNtfs;
    if (OemIs(bs, "EXFAT   ")) return fsExFat;
    if (IsBitLockerBootSector(bs, storage.SectorSize)) return fsBitLocker;
    int64_t clusters = 0;
    if (FatClusterCount(bs, clusters)) {
        if (clusters <= bootsector::kMaxFat12Clusters) return fsFat12;
        if (clusters <= bootsector::kMaxFat16Clusters) return fsFat16;
        return fsFat32;
    }
    std::vector<uint8_t> block(1024);
    if (storage.ReadAt(block.data(), 1024, kExtSuperblockOffset)) {
        if (Le16(block.data() + kExtMagic) == 0xEF53) {
            // An Ext magic on a Linux RAID volume gives no answer here: the HFS test is skipped
            // and the search goes on with VMFS and ReiserFS.
            if (!IsLinuxRaidVolume(storage)) return fsExt2;
        } else if ((block[0] == 'H' && (block[1] == '+' || block[1] == 'X')) || (block[0] == 'B' && block[1] == 'D')) {
            return fsHfs;
        }
    }
    // At least 512 bytes, even if the storage reports a smaller sector; both reads below share the
    // buffer.
    std::vector<uint8_t> sector(static_cast<size_t>(std::max(storage.SectorSize, 512)));
    if (storage.ReadAt(sector.data(), storage.SectorSize, kVmfsOffset) && Le32(sector.data()) == kVmfsMagic)
        return fsVmfs;
    if (storage.ReadAt(sector.data(), storage.SectorSize, kReiserSuperOffset) &&
        IsReiserSignature(sector.data() + kReiserSignatureAt))
        return fsReiser;
    return fsUnknown;
}

namespace {

// Ext superblock feature words and the bits that tell the generations apart.
constexpr size_t kExtFeatureCompat = 0x5C;
constexpr size_t kExtFeatureIncompat = 0x60;
constexpr uint32_t kExtCompatJournal = 0x4;
// extents, 64bit, flex_bg
constexpr uint32_t kExtIncompatExt4 = 0x40 | 0x80 | 0x200;
constexpr char kSwapSignature[] = "SWAPSPACE2";
constexpr size_t kSwapSignatureEnd = 4096;

std::string ExtKind(TStorage& storage) {
    std::vector<uint8_t> block(1024);
    if (!storage.ReadAt(block.data(), 1024, kExtSuperblockOffset)) return "ext2";
    // The ext4 bits are tested first, since an ext4 volume usually has a journal as well and would
    // otherwise be called ext3.
    if (Le32(block.data() + kExtFeatureIncompat) & kExtIncompatExt4) return "ext4";
    if (Le32(block.data() + kExtFeatureCompat) & kExtCompatJournal) return "ext3";
    return "ext2";
}

std::string HfsKind(TStorage& storage) {
    std::vector<uint8_t> block(1024);
    if (!storage.ReadAt(block.data(), 1024, kExtSuperblockOffset)) return "HFS";
    if (block[0] == 'H' && block[1] == '+') return "HFS+";
    if (block[0] == 'H' && block[1] == 'X') return "HFSX";
    return "HFS";
}

bool IsSwap(TStorage& storage) {
    // Without the closing zero of the literal n is 10, so the signature is compared at bytes 4086
    // to 4095.
    constexpr size_t n = sizeof kSwapSignature - 1;
    std::vector<uint8_t> page(kSwapSignatureEnd);
    // Counted in sectors: a hostile sector count must not overflow a product.
    const int64_t sector = std::max(storage.SectorSize, 1);
    // The division rounds up: 512-byte sectors need (4096 + 511) / 512 = 8 of them, 4096-byte
    // sectors just one.
    if (storage.SectorCount < (static_cast<int64_t>(kSwapSignatureEnd) + sector - 1) / sector) return false;
    return storage.ReadAt(page.data(), static_cast<int32_t>(kSwapSignatureEnd), 0) &&
           std::memcmp(page.data() + kSwapSignatureEnd - n, kSwapSignature, n) == 0;
}

}  // namespace

std::string DetectFsKind(TStorage& storage, uint8_t fsCode) {
    switch (fsCode) {
        case fsFat12: return "FAT12";
        case fsFat16: return "FAT16";
        case fsFat32: return "FAT32";
        case fsNtfs: return "NTFS";
        case fsExFat: return "exFAT";
        case fsBitLocker: return "BitLocker";
        case fsExt2: return ExtKind(storage);
        case fsHfs: return HfsKind(storage);
        case fsVmfs: return "VMFS";
        case fsReiser: return "ReiserFS";
        // Swap has no code of its own, so it is looked for only when the code has no name above,
        // fsUnknown among them.
        default: return IsSwap(storage) ? "swap" : std::string();
    }
}

namespace {

// Sectors of a device seen from an offset, for detection only.
class DetectionWindow : public TStorage {
public:
    // Keeps a reference, so the device must outlive the window. A count that runs past the
    // device's end is cut to what remains after start.
    DetectionWindow(TStorage& device, int64_t start, int64_t count) : TStorage(nullptr), device_(device), start_(start) {
        SectorSize = device.SectorSize;
        SectorCount = std::max<int64_t>(0, std::min(count, device.SectorCount - start));
    }
    bool ReadRaw(void* buffer, int32_t n, int64_t first) override {
        // With start_ 2048, the window's sector 2 is the device's sector 2050.
        return ReadThrough(device_, buffer, n, first + start_);
    }
    bool Open(bool, bool, bool) override { return true; }
    void GetName(bool, std::u16string& text) override { text.clear(); }

private:
    TStorage& device_;
    int64_t start_;
};

}  // namespace

uint8_t DetectFsCodeInWindow(TStorage& device, int64_t start, int64_t count, const uint8_t* bootSector) {
    if (start < 0 || start >= device.SectorCount) return fsUnknown;
    DetectionWindow window(device, start, count);
    return DetectFsCode(window, bootSector);
}

// Judges by the start and size of the entries alone. Neighbouring used entries are compared until
// the first unused one; if no pair could be compared, one non-zero start or size anywhere is
// enough.
bool IsValidMbr(const uint8_t* sector, bool& allEmpty) {
    const auto entry = [sector](int i) { return sector + kMbrEntries + kMbrEntrySize * static_cast<size_t>(i); };
    allEmpty = true;
    for (int i = 0; i < 4; ++i)
        if (Le32(entry(i) + 8) != 0 || Le32(entry(i) + 12) != 0) allEmpty = false;
    int walked = 0;
    bool contiguous = true;
    for (int i = 0; i < 3; ++i) {
        const uint8_t* a = entry(i);
        const uint8_t* b = entry(i + 1);
        if (Le32(a + 8) == 0 || Le32(a + 12) == 0 || Le32(b + 8) == 0 || Le32(b + 12) == 0) break;
        ++walked;
        // Steps back from b's start to the beginning of its track, using the sector number (from
        // 1) in its CHS address. If a starts at 63 with 16002 sectors, b must start at 16065 with
        // sector number 1, or at 16097 with 33. The 64-bit sums cannot wrap.
        const int64_t next = int64_t{Le32(b + 8)} - (b[2] & 0x3F) + 1;
        if (next != int64_t{Le32(a + 8)} + Le32(a + 12)) contiguous = false;
    }
    if (walked > 0) return contiguous;
    return !allEmpty;
}

void GetFatLabel(TPartition& partition, std::string& text) {
    text.clear();
    std::vector<uint8_t> bs(static_cast<size_t>(std::max(partition.SectorSize, 512)));
    if (!partition.ReadSectors(bs.data(), 1, 0)) return;
    if (OemIs(bs.data(), "NTFS    ")) return;
    int64_t clusters = 0;
    if (!FatClusterCount(bs.data(), clusters)) return;
    // The label's place depends on the FAT width, and only a cluster count above the FAT16 limit
    // selects the FAT32 place.
    const size_t at = clusters > bootsector::kMaxFat16Clusters ? bootsector::kLabel32 : bootsector::kLabel16;
    std::string label(reinterpret_cast<const char*>(bs.data() + at), 11);
    label = label.substr(0, label.find('\0'));
    const size_t b = label.find_first_not_of(' ');
    const size_t e = label.find_last_not_of(' ');
    // Blanks go from both ends but stay inside: "MY DISK    " gives "MY DISK", and a field of
    // blanks gives an empty text.
    text = b == std::string::npos ? std::string() : label.substr(b, e - b + 1);
}

// A colon and the backslash after it become one underscore, a lone backslash becomes one too, and
// other colons stay: "C:\Data" gives "C_Data".
std::string ReplaceColonBackslash(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ':' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += '_';
            ++i;
        } else if (text[i] == '\\') {
            out += '_';
        } else {
            out += text[i];
        }
    }
    return out;
}
