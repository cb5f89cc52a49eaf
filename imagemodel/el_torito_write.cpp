// The boot side of an image write: places the boot catalog and the boot
// images, writes them, and builds the boot record the writer puts at sector 17.
#include <algorithm>
#include <cstring>
#include <vector>

#include "byteio/engine_error.h"
#include "byteio/sector_geometry.h"
#include "imagemodel/layout_stream_sink.h"
#include "imagemodel/loader_table.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"
#include "byteio/raw_file.h"
#include "volumefs/byte_fields.h"
#include "volumefs/el_torito.h"

using namespace volumefs;

namespace {

// Sectors moved per read when boot images are copied.
constexpr uint32_t kCopySectors = 64;
constexpr size_t kCopyBytes = size_t(kCopySectors) * kUserDataSize;

// A loader that reads itself through its boot information table may read
// whole blocks of this many sectors (GRUB's CD loader does): the image must
// go on past the loader's last sector for the rest of such a block, or the
// loader's last read runs past the disc's end and fails.
constexpr uint32_t kLoaderReadBlockSectors = 16;

uint64_t SectorsOf(uint64_t bytes) { return (bytes + kUserDataSize - 1) / kUserDataSize; }

// Claims the free sectors among those after a loader that its last block
// read may reach; sectors taken already serve as well.
void KeepLoaderReadRoom(QuarnellMemMgr* mm, uint32_t loaderEnd) {
    for (uint32_t s = loaderEnd; s < loaderEnd + kLoaderReadBlockSectors - 1; ++s) (void)mm->ClaimAt(nullptr, s, 1, true);
}

int WriteSectors(CorvinOuputControl* out, uint32_t sector, const uint8_t* data, size_t bytes) {
    return out->WriteAt64(data, uint64_t(sector) * kUserDataSize, bytes);
}

// Reads exactly `bytes` from the host file, zeros after them up to `whole`.
bool ReadPiece(CorvinRAWFile* file, std::vector<uint8_t>& buffer, size_t bytes, size_t whole) {
    std::fill(buffer.begin() + bytes, buffer.begin() + whole, 0);
    return RawFileRead(buffer.data(), 1, bytes, file) == bytes;
}

// The checksum a boot information table records: one pass over the file
// before it is copied.
bool ChecksumHostLoader(CorvinRAWFile* file, uint64_t size, uint32_t& sum) {
    std::vector<uint8_t> buffer(kCopyBytes);
    sum = 0;
    if (RawFileSeek(file, 0, 0, 0) != 0) return false;
    for (uint64_t offset = 0; offset < size;) {
        const size_t piece = size_t(std::min<uint64_t>(size - offset, kCopyBytes));
        if (RawFileRead(buffer.data(), 1, piece, file) != piece) return false;
        sum = AddBootInfoChecksum(sum, std::span(buffer.data(), piece), offset);
        offset += piece;
    }
    return RawFileSeek(file, 0, 0, 0) == 0;
}

// Tells a no-emulation loader from a host file where it lies. A boot
// information table is filled in when it already describes this very file
// (the primary descriptor's sector, the file's length and checksum: a loader
// taken from another image, or one shipped with its table computed) or when
// its place is left empty for the writer; anything else is not a table and
// stays as it is. `first` is the file's first piece, read again after the
// checksum pass.
int PlaceHostLoader(CorvinRAWFile* file, uint64_t size, std::span<uint8_t> first, uint32_t imageSector,
                    bool& tabled) {
    tabled = false;
    if (DetectLoaderKind(first) == LoaderKind::LongLoader) {
        RelocateLoader(first, imageSector);
        return kErrSuccess;
    }
    const BootInfoTable table = ReadBootInfoTable(first);
    const bool empty = BootInfoTableEmpty(first);
    if (!empty && (table.pvdSector != kBootInfoPvdSector || table.length != size)) return kErrSuccess;
    uint32_t sum = 0;
    if (!ChecksumHostLoader(file, size, sum)) return kErrLoadFile;
    const size_t bytes = size_t(std::min<uint64_t>(size, first.size()));
    if (RawFileRead(first.data(), 1, bytes, file) != bytes) return kErrLoadFile;
    if (empty || TableDescribesLoader(table, uint32_t(size), sum)) {
        WriteBootInfoTable(first, imageSector, uint32_t(size), sum);
        tabled = true;
    }
    return kErrSuccess;
}

// A no-emulation image that is a FAT volume is mounted by UEFI firmware
// over the sectors its entry counts, a count of 0 or 1 meaning "to the end
// of the disc". A count that covers less than the volume (4, as some
// makers write for every entry) leaves the firmware a partition too short
// for its file system: the copy's entry counts the whole volume, or reads
// "to the end" when the volume is longer than a count can say. The entry's
// load-sector field lies at `field` of the catalog; `first` is the image's
// first sector when the caller read it already.
int CountWholeFat(QuarnellControl& c, std::vector<uint8_t>& catalog, uint32_t field, uint32_t imageSector,
                  const std::vector<uint8_t>* first) {
    uint8_t* entry = catalog.data() + field - kBootEntryLoadSectorField;
    if ((entry[1] & 0x0F) != kBootNoEmulation) return kErrSuccess;
    const uint16_t count = ReadLe16(entry + kBootEntryCountField);
    if (count <= 1) return kErrSuccess;
    std::vector<uint8_t> own;
    if (!first) {
        own.resize(kUserDataSize);
        if (int rc = c.ReadSectorsTo(imageSector, 1, own.data())) return rc;
        first = &own;
    }
    const uint64_t fat = FatVolumeBytes(*first);
    if (fat == 0 || uint64_t(count) * kEmulatedSectorBytes >= fat) return kErrSuccess;
    const uint64_t whole = (fat + kEmulatedSectorBytes - 1) / kEmulatedSectorBytes;
    PutLe16(entry + kBootEntryCountField, whole <= UINT16_MAX ? uint16_t(whole) : 0);
    return kErrSuccess;
}

}  // namespace

int QuarnellControl::CopyImageSectors(CorvinOuputControl* out, uint32_t target, uint32_t source, uint32_t count) {
    if (out->stream) {
        if (count == 0) return kErrSuccess;
        if (int rc = out->stream->BindImageSectors(target, source, count)) return rc;
        out->AddProgress(count);
        return kErrSuccess;
    }
    std::vector<uint8_t> buffer;
    while (count > 0) {
        const uint32_t piece = std::min(count, kCopySectors);
        if (buffer.empty()) buffer.resize(kCopyBytes);
        if (int rc = ReadSectorsTo(source, piece, buffer.data())) return rc;
        if (int rc = WriteSectors(out, target, buffer.data(), size_t(piece) * kUserDataSize)) return rc;
        out->AddProgress(piece);
        target += piece;
        source += piece;
        count -= piece;
    }
    return kErrSuccess;
}

// Case A: a host file becomes the initial image of a new catalog.
static int WriteBootFromHostFile(QuarnellControl& c, CorvinOuputControl* out, QuarnellMemMgr* mm,
                                 uint32_t& catalogSector) {
    CorvinRAWFile* file = RawFileOpen(c.bootImagePath.Text(), "rb");
    if (!file) return kErrNotImageFile;
    struct Closer {
        CorvinRAWFile* f;
        ~Closer() { RawFileClose(f); }
    } closer{file};
    if (RawFileSeek(file, 0, 0, 2) != 0) return kErrNotImageFile;
    const uint64_t size = RawFileTell(file);
    if (size == 0 || size >= (uint64_t(1) << 32)) return kErrInvalidBootImage;
    if (RawFileSeek(file, 0, 0, 0) != 0) return kErrNotImageFile;
    const uint32_t sectors = uint32_t(SectorsOf(size));

    uint32_t imageSector = 0;
    if (int rc = mm->Allocate(nullptr, &catalogSector, 1)) return rc;
    if (int rc = mm->Allocate(nullptr, &imageSector, sectors)) return rc;

    std::vector<uint8_t> catalog(kUserDataSize, 0);
    c.MakeBootCatalogValidationEntry(catalog.data());
    c.MakeBootCatalogEntry(catalog.data() + kBootInitialEntryOffset, c.bootMediaType, imageSector,
                           c.bootLoadSegment, c.bootSectorCount, c.bootSystemType);
    if (int rc = WriteSectors(out, catalogSector, catalog.data(), catalog.size())) return rc;
    out->AddProgress(1);

    std::vector<uint8_t> buffer(kCopyBytes);
    for (uint64_t offset = 0; offset < size;) {
        const size_t bytes = size_t(std::min<uint64_t>(size - offset, kCopyBytes));
        const size_t whole = size_t(SectorsOf(bytes) * kUserDataSize);
        if (!ReadPiece(file, buffer, bytes, whole)) return kErrLoadFile;
        if (offset == 0 && c.bootMediaType == kBootNoEmulation) {
            bool tabled = false;
            if (int rc = PlaceHostLoader(file, size, std::span(buffer.data(), whole), imageSector, tabled)) return rc;
            if (tabled) KeepLoaderReadRoom(mm, imageSector + sectors);
        }
        const uint32_t at = imageSector + uint32_t(offset / kUserDataSize);
        if (int rc = WriteSectors(out, at, buffer.data(), whole)) return rc;
        out->AddProgress(uint32_t(whole / kUserDataSize));
        offset += bytes;
        if (out->stream && offset < size) {
            // Only the first piece can carry loader fields; the rest of the
            // file is read when the stream is.
            const uint32_t rest = imageSector + uint32_t(offset / kUserDataSize);
            if (int rc = out->stream->BindHostFile(rest, c.bootImagePath.Text(), offset, size - offset)) return rc;
            out->AddProgress(sectors - (rest - imageSector));
            break;
        }
    }
    return kErrSuccess;
}

// The initial image of the opened image moved into a new image, its entry
// in `catalog` told where.
static int CopyInitialImage(QuarnellControl& c, CorvinOuputControl* out, QuarnellMemMgr* mm,
                            std::vector<uint8_t>& catalog) {
    const uint32_t sectors = uint32_t(SectorsOf(c.bootImageBytes));
    c.bootImageBytes = sectors * kUserDataSize;
    uint32_t imageSector = 0;
    if (int rc = mm->Allocate(nullptr, &imageSector, sectors)) return rc;
    PutLe32(catalog.data() + kBootInitialEntryOffset + kBootEntryLoadSectorField, imageSector);

    std::vector<uint8_t> first(kUserDataSize);
    if (int rc = c.ReadSectorsTo(c.bootImageSector, 1, first.data())) return rc;
    // Emulated disks carry no loader fields; a no-emulation loader that
    // records its own place is told the new one, when the loader it describes
    // moves whole.
    if ((catalog[kBootInitialEntryOffset + 1] & 0x0F) == kBootNoEmulation) {
        uint32_t length = 0;
        if (int rc = FindImageLoaderTable(c, c.bootImageSector, first, c.bootImageBytes, length)) return rc;
        if (length != 0 || DetectLoaderKind(first) == LoaderKind::LongLoader) RelocateLoader(first, imageSector);
        if (length != 0) KeepLoaderReadRoom(mm, imageSector + sectors);
    }
    if (int rc = WriteSectors(out, imageSector, first.data(), first.size())) return rc;
    out->AddProgress(1);
    if (int rc = c.CopyImageSectors(out, imageSector + 1, c.bootImageSector + 1, sectors - 1)) return rc;

    return CountWholeFat(c, catalog, kBootInitialEntryOffset + kBootEntryLoadSectorField, c.bootImageSector, &first);
}

// Case B: the opened image's catalog and boot images move into a new image.
static int WriteBootFromImage(QuarnellControl& c, CorvinOuputControl* out, QuarnellMemMgr* mm,
                              uint32_t& catalogSector) {
    std::vector<uint8_t> catalog(kUserDataSize);
    if (int rc = c.ReadSectorsTo(c.bootCatalogSector, 1, catalog.data())) return rc;
    if (int rc = mm->Allocate(nullptr, &catalogSector, 1)) return rc;

    // The new validation entry keeps the platform the old one named: the
    // initial entry of a disc made for UEFI (or another machine) is no BIOS
    // program, and a BIOS that took it for one would run it.
    const uint8_t platform = catalog[1];
    std::memset(catalog.data(), 0, kBootEntrySize);
    MakeValidationEntry(std::span<uint8_t>(catalog.data(), kBootEntrySize), platform);
    if (c.bootImageRun) {
        if (int rc = CopyInitialImage(c, out, mm, catalog)) return rc;
    } else {
        // The initial image could not be sized, so the copy lacks it: its
        // entry is marked not bootable and names no sector, which a BIOS
        // passes over and UEFI firmware skips for the entries after it.
        std::memset(catalog.data() + kBootInitialEntryOffset, 0, kBootEntrySize);
    }

    // The copy lists the further images it holds, and only those: an entry
    // that could not be sized is left out rather than left naming sectors
    // that hold something else in the copy.
    std::vector<uint32_t> kept;
    const int further = std::min({c.bootEntrySectors.Count(), c.bootEntryBytes.Count(), c.bootEntryExtra.Count()});
    for (int i = 0; i < further; ++i) {
        const uint32_t count = uint32_t(SectorsOf(c.bootEntryBytes[i]));
        const uint32_t field = c.bootEntryExtra[i];
        if (count == 0 || field > kUserDataSize - 4 || field < kBootFirstSectionOffset) continue;
        uint32_t sector = 0;
        if (int rc = mm->Allocate(nullptr, &sector, count)) return rc;
        PutLe32(catalog.data() + field, sector);
        if (int rc = CountWholeFat(c, catalog, field, c.bootEntrySectors[i], nullptr)) return rc;
        if (int rc = c.CopyImageSectors(out, sector, c.bootEntrySectors[i], count)) return rc;
        kept.push_back(field);
    }
    BootCatalog parsed;
    if (ParseBootCatalog(catalog, parsed) != kErrSuccess) return kErrBootCatalogUnusable;
    catalog = KeepCatalogEntries(catalog, parsed, kept);
    if (int rc = WriteSectors(out, catalogSector, catalog.data(), catalog.size())) return rc;
    out->AddProgress(1);
    return kErrSuccess;
}

int QuarnellControl::StreamBootRecord(CorvinOuputControl* out, uint8_t* record) {
    if (!out || !out->stream) return kErrFailed;
    return WriteBootRecord(out, record);
}

int QuarnellControl::WriteBootRecord(CorvinOuputControl* out, uint8_t* record) {
    const bool fromFile = bootImagePath.TextLength() > 0;
    if (!out) return kErrFailed;
    if (!fromFile && !out->newImage) return ReadSectorsTo(bootRecordSector, 1, record);
    if (!fromFile && !IsBootable()) return kErrNoBootVolume;
    std::memset(record, 0, kUserDataSize);
    QuarnellMemMgr* mm = out->allocator;
    if (!mm) {
        mm = &memMgr;
        // Writing into the opened image: the old catalog's sectors may be reused.
        if (fromFile) ReleaseBootCatalog();
    }
    uint32_t catalogSector = 0;
    const int rc = fromFile ? WriteBootFromHostFile(*this, out, mm, catalogSector)
                            : WriteBootFromImage(*this, out, mm, catalogSector);
    if (rc != kErrSuccess) return rc;
    BuildBootRecord(std::span<uint8_t>(record, kUserDataSize), catalogSector);
    return kErrSuccess;
}
