// The five new floppy images: a boot sector made from the kind's table row
// and our own boot code, both FATs started with the media byte, an empty
// root, and F6h in every data byte.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "boot/fat_control.h"
#include "boot/fat_layout.h"
#include "boot/floppy_templates.h"
#include "platform/clock.h"

extern const uint8_t kFloppyBootCode[];
extern const size_t kFloppyBootCodeSize;

namespace {

constexpr uint8_t kDataFill = 0xF6;
constexpr size_t kBootCodeAt = 62;
constexpr size_t kSectorBytes = 512;

}  // namespace

const FloppyKind* FindFloppyKind(int kind) {
    for (const FloppyKind& row : kFloppyKinds)
        if (row.kind == kind) return &row;
    return nullptr;
}

std::vector<uint8_t> MakeFloppyBootSector(const FloppyKind& row) {
    std::vector<uint8_t> bs(kSectorBytes, 0);
    // A short jump: 2 + 3Ch = 62, so it lands on kBootCodeAt. Moving the boot code means changing
    // the jump too.
    bs[0] = 0xEB;
    bs[1] = 0x3C;
    bs[2] = 0x90;
    std::memcpy(bs.data() + 3, "Quarnell", 8);
    fatdisk::Put16(&bs[fatdisk::kBsBytesPerSector], uint16_t(kSectorBytes));
    bs[fatdisk::kBsSectorsPerCluster] = row.sectorsPerCluster;
    fatdisk::Put16(&bs[fatdisk::kBsReservedSectors], 1);
    bs[fatdisk::kBsFatCount] = 2;
    fatdisk::Put16(&bs[fatdisk::kBsRootEntries], row.rootEntries);
    fatdisk::Put16(&bs[fatdisk::kBsTotalSectors16], row.totalSectors);
    bs[fatdisk::kBsMedia] = row.media;
    fatdisk::Put16(&bs[fatdisk::kBsFatSize16], row.fatSectors);
    fatdisk::Put16(&bs[fatdisk::kBsSectorsPerTrack], row.sectorsPerTrack);
    fatdisk::Put16(&bs[fatdisk::kBsHeads], 2);
    bs[36] = 0x00;  // drive number
    bs[fatdisk::kBs16Signature] = fatdisk::kExtendedSignature;
    fatdisk::Put32(&bs[39], row.serial);
    // Eleven blanks read as a broken label to checkers; this is how FAT
    // volumes say they have none.
    std::memcpy(&bs[fatdisk::kBs16Label], "NO NAME    ", fatdisk::kLabelBytes);
    std::memcpy(&bs[54], "FAT12   ", 8);
    // Caps the code at 512 - 2 - 62 = 448 bytes, so it ends before the signature at 510.
    const size_t code = std::min(kFloppyBootCodeSize, kSectorBytes - 2 - kBootCodeAt);
    std::memcpy(bs.data() + kBootCodeAt, kFloppyBootCode, code);
    bs[510] = 0x55;
    bs[511] = 0xAA;
    return bs;
}

// Builds the whole image in memory, writes it to a new file in the temporary folder and opens that
// file by its path. An unknown kind fails before anything reaches the disk.
int CorvinFATControl::NewImage(int kind) {
    const FloppyKind* row = FindFloppyKind(kind);
    if (!row) return kDiFailed;
    std::vector<uint8_t> image(row->imageBytes, kDataFill);
    // Zeros mean free FAT entries and an empty root. This must come before the boot sector and FAT
    // starts are copied in, or it would wipe them.
    std::memset(image.data(), 0, row->systemBytes);
    const std::vector<uint8_t> bs = MakeFloppyBootSector(*row);
    std::memcpy(image.data(), bs.data(), bs.size());
    // With media byte F0h, entry 0 reads FF0h and entry 1 reads FFFh; the last byte is 0 so that
    // cluster 2 stays free.
    const uint8_t start[4] = {row->media, 0xFF, 0xFF, 0x00};
    std::memcpy(image.data() + kSectorBytes, start, 4);
    std::memcpy(image.data() + row->secondFatAt, start, 4);

    const uint64_t now = platform::CurrentFileTime();
    char name[32];
    std::snprintf(name, sizeof name, "%08x%08x.ima", uint32_t(now >> 32), uint32_t(now));
    const std::string& folder = FatImageTempFolder();
    const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + name;
    // O_EXCL makes an existing file of that name a failure instead of overwriting it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return kDiFailed;
    size_t done = 0;
    while (done < image.size()) {
        // A write may take just part of the data, so the loop goes on from done; an error leaves
        // done short and the file is removed below.
        const ssize_t wrote = ::write(fd, image.data() + done, image.size() - done);
        if (wrote <= 0) break;
        done += size_t(wrote);
    }
    const bool whole = done == image.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!whole) {
        ::unlink(path.c_str());
        return kDiFailed;
    }
    const int result = Open(path.c_str());
    // Set whatever Open returned, so TempPath names the file even when opening it failed.
    NewImage_ = 1;
    TempPath = path;
    return result;
}
