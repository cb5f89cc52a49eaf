// The boot side of the image control: reading the El Torito catalog of an
// opened image, choosing or removing a host file as the boot image, and
// saving the boot image to a host file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "containers/corvin_file.h"
#include "byteio/sector_geometry.h"
#include "volumefs/iso_layout.h"
#include "byteio/engine_error.h"
#include "imagemodel/loader_table.h"
#include "imagemodel/quarnell_control.h"
#include "byteio/raw_file.h"
#include "byteio/staged_file.h"
#include "volumefs/el_torito.h"

using namespace volumefs;

namespace {

// Sectors moved per read when boot images are copied.
constexpr uint32_t kCopySectors = 64;
constexpr uint64_t kMaxBootFileBytes = uint64_t(1) << 32;

uint64_t SectorsOf(uint64_t bytes) { return (bytes + kUserDataSize - 1) / kUserDataSize; }

// Sectors the opened image file holds (seek to the end and ask).
uint64_t ImageFileSectors(CorvinFile* file) {
    if (!file || file->Seek(0, 0, 2) != 0) return 0;
    return file->Tell() / kUserDataSize;
}

bool FitsInImage(uint32_t loadSector, uint64_t bytes, uint64_t imageSectors) {
    return uint64_t(loadSector) + SectorsOf(bytes) <= imageSectors;
}

// One boot image the catalog lists, with the size it is kept at.
struct PlannedImage {
    uint32_t loadSector = 0;
    uint32_t bytes = 0;
    uint32_t loadSectorField = 0;
};

// Bytes of the file of the tree that starts at `sector`, 0 when none does.
uint64_t TreeFileBytesAt(QuarnellControl& control, uint32_t sector) {
    const SectorRun* file = control.memMgr.FindUsedRun(sector);
    return file && file->start == sector ? uint64_t(file->length) * kUserDataSize : 0;
}

// Bytes from `sector` up to the next sector something else holds: the end of
// the unclaimed stretch it lies in, or of the file of the tree that starts
// there, at most up to `bound`. 0 when it lies inside another file.
uint64_t RoomUpToClaimed(QuarnellControl& control, uint32_t sector, uint64_t bound) {
    uint64_t end = bound;
    if (const SectorRun* hole = control.memMgr.FindFreeRun(sector)) {
        end = std::min(end, hole->End());
    } else if (const SectorRun* used = control.memMgr.FindUsedRun(sector); used && used->start == sector) {
        end = std::min(end, used->End());
    } else {
        return 0;
    }
    return end > sector ? (end - sector) * kUserDataSize : 0;
}

}  // namespace

// Bytes of a boot image: floppies by their media type, hard disks by the
// partition table in their first sector (else by the file of the tree that
// starts there), no-emulation loaders by their sector count, grown to the
// file of the tree that starts at the same sector (an EFI image is often
// longer than the count its entry can hold), to the FAT volume whose boot
// sector begins the image (a UEFI system partition the trees do not show:
// firmware mounts it by its own size and reads a count of 0 or 1 as "to the
// end"), cut at the next sector something else holds or `bound`, and, for
// the initial entry, to the length the loader records for itself. Sizes the
// catalog gives must lie inside the image (false otherwise), except that an
// image that starts with a FAT boot sector is sized by that FAT whatever its
// count says (a count of 65535 reaches past the end of most discs, and
// firmware mounts the volume all the same); sizes guessed from a loader are
// cut at the image's end. 0 bytes: no image this engine can size (an unknown
// media type, a hard disk without a partition table or a file).
static bool SizeBootImage(QuarnellControl& control, const BootCatalogEntry& entry, bool initial,
                          uint64_t imageSectors, uint64_t bound, uint32_t& bytes, int& readError) {
    bytes = 0;
    readError = 0;
    if (entry.loadSector >= imageSectors) return false;
    const uint64_t room = (imageSectors - entry.loadSector) * kUserDataSize;
    if (entry.mediaType >= kBootFloppy12 && entry.mediaType <= kBootFloppy288) {
        bytes = FloppyImageBytes(entry.mediaType);
        return FitsInImage(entry.loadSector, bytes, imageSectors);
    }
    std::vector<uint8_t> first(kUserDataSize);
    if (entry.mediaType == kBootHardDisk) {
        if ((readError = control.ReadSectorsTo(entry.loadSector, 1, first.data())) != 0) return false;
        uint64_t disk = HardDiskImageBytes(first);
        // A disk with no partition table (a bare FAT volume) is as long as
        // the file it was made from.
        if (disk == 0) disk = TreeFileBytesAt(control, entry.loadSector);
        if (disk == 0 || disk > UINT32_MAX) return true;
        bytes = uint32_t(disk);
        return FitsInImage(entry.loadSector, bytes, imageSectors);
    }
    if (entry.mediaType != kBootNoEmulation) return true;

    uint64_t size = NoEmulationBytes(entry.sectorCount);
    // A first sector that cannot be read keeps the size from the count.
    const bool firstRead = control.ReadSectorsTo(entry.loadSector, 1, first.data()) == 0;
    const uint64_t fat = firstRead ? FatVolumeBytes(first) : 0;
    if (!FitsInImage(entry.loadSector, size, imageSectors)) {
        if (fat == 0) return false;
        size = 0;
    }
    if (firstRead) {
        if (initial && DetectLoaderKind(first) == LoaderKind::LongLoader) {
            size = kLongLoaderBytes;
        } else if (initial) {
            uint32_t length = 0;
            if ((readError = FindImageLoaderTable(control, entry.loadSector, first, room, length)) != 0) return false;
            size = std::max<uint64_t>(size, SectorsOf(length) * kUserDataSize);
        }
        if (fat != 0) {
            const uint64_t reach = RoomUpToClaimed(control, entry.loadSector, std::min<uint64_t>(bound, imageSectors));
            size = std::max(size, std::min(SectorsOf(fat) * kUserDataSize, reach));
        }
    }
    size = std::max(size, TreeFileBytesAt(control, entry.loadSector));
    bytes = uint32_t(std::min<uint64_t>(size, std::min<uint64_t>(room, UINT32_MAX / kUserDataSize * kUserDataSize)));
    return true;
}

namespace {

// The first sector after `sector` that the catalog or another of its
// entries names, or `imageSectors`: a boot image guessed longer than its
// count stops there.
uint64_t NextNamedSector(const BootCatalog& catalog, uint32_t catalogSector, uint32_t sector, uint64_t imageSectors) {
    uint64_t next = imageSectors;
    auto consider = [&](uint64_t at) {
        if (at > sector) next = std::min(next, at);
    };
    consider(catalogSector);
    consider(catalog.initial.loadSector);
    for (const BootCatalogEntry& entry : catalog.sections) consider(entry.loadSector);
    return next;
}

}  // namespace

int QuarnellControl::LoadBootCatalog() {
    if (!HasImage()) return kErrNoFileOpened;
    if (bootRecordSector == 0) return kErrNoBootVolume;
    if (bootRecordSector != kBootRecordSectorNumber) return kErrBootRecordNotAt17;
    const uint64_t sectors = ImageFileSectors(imageFile);

    std::vector<uint8_t> sector(kUserDataSize);
    if (int rc = ReadSectorsTo(kBootRecordSectorNumber, 1, sector.data())) return rc;
    uint32_t catalogSector = 0;
    if (ParseBootRecord(sector, catalogSector) != 0 || catalogSector >= sectors) return kErrBootCatalogUnusable;
    if (int rc = ReadSectorsTo(catalogSector, 1, sector.data())) return rc;
    BootCatalog catalog;
    if (ParseBootCatalog(sector, catalog) != 0) return kErrBootCatalogUnusable;

    // Everything is sized and checked before anything is claimed, so a
    // catalog that fails leaves the allocator as it was. An image the engine
    // cannot size, the initial one included, can be neither kept in place
    // nor moved: it is left out, and said. The others are kept.
    std::vector<BootEntryUnsized> unsized;
    int readError = 0;
    PlannedImage initial{catalog.initial.loadSector, 0, catalog.initial.loadSectorField};
    // An initial entry marked not bootable that names no sector holds no
    // image (a copy whose initial image could not be sized is given one).
    const bool noInitial = catalog.initial.indicator == kBootIndicatorNotBootable && catalog.initial.loadSector == 0;
    if (!noInitial &&
        (!SizeBootImage(*this, catalog.initial, true, sectors,
                        NextNamedSector(catalog, catalogSector, initial.loadSector, sectors), initial.bytes,
                        readError) ||
         initial.bytes == 0)) {
        initial.bytes = 0;
        // Numbered as the catalog lists them, the initial entry first.
        unsized.push_back({1, catalog.platformId, catalog.initial.mediaType, catalog.initial.loadSector});
    }
    std::vector<PlannedImage> further;
    for (size_t i = 0; i < catalog.sections.size(); ++i) {
        const BootCatalogEntry& entry = catalog.sections[i];
        PlannedImage planned{entry.loadSector, 0, entry.loadSectorField};
        const bool sized = SizeBootImage(*this, entry, false, sectors,
                                         NextNamedSector(catalog, catalogSector, entry.loadSector, sectors),
                                         planned.bytes, readError);
        if (sized && planned.bytes != 0) {
            further.push_back(planned);
        } else {
            unsized.push_back({uint32_t(i + 2), entry.platformId, entry.mediaType, entry.loadSector});
        }
    }
    // Nothing left to keep: no record is loaded, and what it lacks is said.
    if (initial.bytes == 0 && further.empty()) {
        bootEntriesUnsized = std::move(unsized);
        return kErrBootCatalogUnusable;
    }

    ReleaseBootCatalog();
    int rc = memMgr.ClaimAt(&bootCatalogRun, catalogSector, 1, false);
    if (rc == 0) {
        bootCatalogSector = catalogSector;
        rc = AddUsedSectors(1);
    }
    if (rc == 0 && initial.bytes != 0) {
        rc = memMgr.ClaimBytesAt(&bootImageRun, initial.loadSector, initial.bytes);
        if (rc == 0) {
            bootImageSector = initial.loadSector;
            bootImageBytes = initial.bytes;
            rc = AddUsedSectors(int32_t(SectorsOf(initial.bytes)));
        }
    }
    for (size_t i = 0; rc == 0 && i < further.size(); ++i) {
        SectorRun* run = nullptr;
        rc = memMgr.ClaimBytesAt(&run, further[i].loadSector, further[i].bytes);
        if (rc != 0) break;
        bootEntryRuns.Append(run);
        bootEntrySectors.Append(further[i].loadSector);
        bootEntryBytes.Append(further[i].bytes);
        bootEntryExtra.Append(further[i].loadSectorField);
        rc = AddUsedSectors(int32_t(SectorsOf(further[i].bytes)));
    }
    if (rc != 0) {
        ReleaseBootCatalog();
        return rc;
    }
    bootEntriesUnsized = std::move(unsized);
    return rc;
}

bool QuarnellControl::IsBootable() const {
    return (bootCatalogRun && (bootImageRun || bootEntryRuns.Count() > 0)) || bootImagePath.TextLength() > 0;
}

int QuarnellControl::SetBootImage(const char* path, uint32_t mediaType, uint32_t loadSegment, uint32_t sectorCount) {
    struct stat info{};
    if (!path || !*path || ::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return kErrLoadFile;
    if (uint64_t(info.st_size) >= kMaxBootFileBytes) return kErrInvalidBootImage;
    _bufferPtr<char> chosen(kPathBufferSize);
    if (std::strlen(path) >= size_t(kPathBufferSize)) return kErrLoadFile;
    std::memcpy(chosen.Data(), path, std::strlen(path) + 1);

    ReleaseBootCatalog();
    if (bootImagePath.TextLength() > 0) {
        AddUsedBytes(-int64_t(bootImageFileBytes));
        AddUsedSectors(-2);
    }
    bootImagePath = chosen;
    bootRecordUnkept = false;  // the chosen image replaces the record
    bootImageFileBytes = uint32_t(info.st_size);
    AddUsedBytes(bootImageFileBytes);
    AddUsedSectors(2);  // the catalog and the boot record
    bootMediaType = mediaType;
    bootLoadSegment = loadSegment;
    bootSectorCount = sectorCount;
    SetModified(true);
    return kErrSuccess;
}

void QuarnellControl::RemoveBootImage() {
    // A record that could not be loaded is dropped only when asked to.
    if (bootRecordUnkept) {
        bootRecordUnkept = false;
        SetModified(true);
    }
    if (!IsBootable()) return;
    ReleaseBootCatalog();
    if (bootImagePath.TextLength() > 0) {
        AddUsedBytes(-int64_t(bootImageFileBytes));
        AddUsedSectors(-2);
    }
    bootImagePath = _bufferPtr<char>(kPathBufferSize);
    bootImageFileBytes = 0;
    SetModified(true);
}

int QuarnellControl::ReleaseBootCatalog() {
    if (bootCatalogRun && memMgr.Release(bootCatalogRun) == 0) AddUsedSectors(-1);
    if (bootImageRun && memMgr.Release(bootImageRun) == 0) AddUsedBytes(-int64_t(bootImageBytes));
    for (int i = 0; i < bootEntryRuns.Count(); ++i) {
        auto* run = static_cast<SectorRun*>(bootEntryRuns[i]);
        if (run && memMgr.Release(run) == 0 && i < bootEntryBytes.Count()) {
            AddUsedBytes(-int64_t(bootEntryBytes[i]));
        }
    }
    bootCatalogRun = nullptr;
    bootCatalogSector = 0;
    bootImageRun = nullptr;
    bootImageSector = 0;
    bootImageBytes = 0;
    bootEntryRuns.Clear();
    bootEntrySectors.Clear();
    bootEntryBytes.Clear();
    bootEntryExtra.Clear();
    bootEntriesUnsized.clear();
    return kErrSuccess;
}

namespace {

// Fills data with the next piece of a boot image; 0 or the read's code.
using BootPieceReader = std::function<int(uint8_t* data, size_t bytes)>;

// Writes bytes of a boot image, piece by piece from read, into a file that
// appears under target only when whole: a failure or a cancel (the
// control's flag, polled between pieces) leaves target as it was.
int WriteBootFile(QuarnellControl& control, const char* target, uint64_t bytes, const BootPieceReader& read,
                  const BootSaveProgress& progress) {
    StagedFile staged(target);
    if (!staged.Prepare()) return kErrBootTargetCreate;
    CorvinRAWFile* out = RawFileOpenDescriptor(staged.Descriptor());
    if (!out) return kErrBootTargetCreate;
    std::vector<uint8_t> buffer(size_t(kCopySectors) * kUserDataSize);
    uint64_t done = 0;
    int rc = kErrSuccess;
    while (done < bytes && rc == kErrSuccess) {
        if (control.cancelRequested) {
            rc = kErrCancelled;
            break;
        }
        const size_t piece = size_t(std::min<uint64_t>(bytes - done, buffer.size()));
        rc = read(buffer.data(), piece);
        if (rc == kErrSuccess && RawFileWrite(buffer.data(), 1, piece, out) != piece) rc = kErrWriteFile;
        done += piece;
        if (rc == kErrSuccess && progress) progress(done, bytes);
    }
    RawFileClose(out);
    if (rc == kErrSuccess) rc = staged.Commit();
    return rc;
}

// Copies a host file whole.
int CopyHostFile(QuarnellControl& control, const char* from, const char* to, const BootSaveProgress& progress) {
    struct stat source{}, target{};
    if (::stat(from, &source) != 0) return kErrLoadFile;
    // The same file as target is refused: the user asked for a copy.
    if (::stat(to, &target) == 0 && source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
        return kErrBootTargetCreate;
    }
    CorvinRAWFile* in = RawFileOpen(from, "rb");
    if (!in) return kErrLoadFile;
    const int rc = WriteBootFile(control, to, uint64_t(source.st_size), [in](uint8_t* data, size_t bytes) {
        return RawFileRead(data, 1, bytes, in) == bytes ? kErrSuccess : kErrLoadFile;
    }, progress);
    RawFileClose(in);
    return rc;
}

}  // namespace

int QuarnellControl::SaveBootImage(const char* target, int /*mode*/, const BootSaveProgress& progress) {
    if (!target || !*target) return kErrBootTargetCreate;
    if (bootImagePath.TextLength() > 0) return CopyHostFile(*this, bootImagePath.Text(), target, progress);
    if (!bootCatalogRun || !bootImageRun) return kErrNoBootVolume;
    // Whole sectors, as the image holds them.
    uint32_t sector = bootImageSector;
    return WriteBootFile(*this, target, SectorsOf(bootImageBytes) * kUserDataSize, [this, &sector](uint8_t* data, size_t bytes) {
        const uint32_t count = uint32_t(bytes / kUserDataSize);
        const int rc = ReadSectorsTo(sector, count, data);
        sector += count;
        return rc;
    }, progress);
}

int QuarnellControl::MakeBootCatalogValidationEntry(uint8_t* entry) {
    MakeValidationEntry(std::span<uint8_t>(entry, kBootEntrySize));
    return kErrSuccess;
}

int QuarnellControl::MakeBootCatalogEntry(uint8_t* entry, uint32_t mediaType, uint32_t loadSector,
                                          uint32_t loadSegment, uint32_t sectorCount, uint32_t systemType) {
    MakeInitialEntry(std::span<uint8_t>(entry, kBootEntrySize), uint8_t(mediaType), loadSector,
                     uint16_t(loadSegment), uint16_t(sectorCount), uint8_t(systemType));
    return kErrSuccess;
}
