// The boot side of an image write: places the boot catalog and the boot
// images, writes them, and builds the boot record the writer puts at sector 17.
#include <algorithm>
#include <cstring>
#include <vector>

#include "byteio/engine_error.h"
#include "byteio/sector_geometry.h"
#include "imagemodel/layout_stream_sink.h"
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

uint64_t SectorsOf(uint64_t bytes) { return (bytes + kUserDataSize - 1) / kUserDataSize; }

bool IsFloppySize(uint64_t bytes) {
    return bytes == kFloppy12Bytes || bytes == kFloppy144Bytes || bytes == kFloppy288Bytes;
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
    const bool floppy = IsFloppySize(size);
    for (uint64_t offset = 0; offset < size;) {
        const size_t bytes = size_t(std::min<uint64_t>(size - offset, kCopyBytes));
        const size_t whole = size_t(SectorsOf(bytes) * kUserDataSize);
        if (!ReadPiece(file, buffer, bytes, whole)) return kErrLoadFile;
        if (offset == 0 && !floppy) {
            const std::span<uint8_t> first(buffer.data(), whole);
            switch (DetectLoaderKind(first)) {
                case LoaderKind::BootInfoTable:
                    // Only a table that already describes this very file is
                    // filled in; anything else is not a table at all.
                    if (SectorsOf(BootInfoLength(first)) == sectors) {
                        uint32_t sum = 0;
                        if (!ChecksumHostLoader(file, size, sum)) return kErrLoadFile;
                        if (!ReadPiece(file, buffer, bytes, whole)) return kErrLoadFile;
                        WriteBootInfoTable(first, imageSector, uint32_t(size), sum);
                    }
                    break;
                case LoaderKind::LongLoader: RelocateLoader(first, imageSector); break;
                case LoaderKind::Plain: break;
            }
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

// Case B: the opened image's catalog and boot images move into a new image.
static int WriteBootFromImage(QuarnellControl& c, CorvinOuputControl* out, QuarnellMemMgr* mm,
                              uint32_t& catalogSector) {
    std::vector<uint8_t> catalog(kUserDataSize);
    if (int rc = c.ReadSectorsTo(c.bootCatalogSector, 1, catalog.data())) return rc;
    if (int rc = mm->Allocate(nullptr, &catalogSector, 1)) return rc;
    const uint32_t sectors = uint32_t(SectorsOf(c.bootImageBytes));
    c.bootImageBytes = sectors * kUserDataSize;
    uint32_t imageSector = 0;
    if (int rc = mm->Allocate(nullptr, &imageSector, sectors)) return rc;

    std::memset(catalog.data(), 0, kBootEntrySize);
    c.MakeBootCatalogValidationEntry(catalog.data());
    PutLe32(catalog.data() + kBootInitialEntryOffset + kBootEntryLoadSectorField, imageSector);

    std::vector<uint8_t> first(kUserDataSize);
    if (int rc = c.ReadSectorsTo(c.bootImageSector, 1, first.data())) return rc;
    // Emulated disks carry no loader fields; a no-emulation loader that
    // records its own place is told the new one, when the loader it describes
    // moves whole.
    if ((catalog[kBootInitialEntryOffset + 1] & 0x0F) == kBootNoEmulation) {
        const LoaderKind kind = DetectLoaderKind(first);
        const uint32_t length = BootInfoLength(first);
        if (kind == LoaderKind::LongLoader ||
            (kind == LoaderKind::BootInfoTable && length != 0 && SectorsOf(length) <= sectors)) {
            RelocateLoader(first, imageSector);
        }
    }
    if (int rc = WriteSectors(out, imageSector, first.data(), first.size())) return rc;
    out->AddProgress(1);
    if (int rc = c.CopyImageSectors(out, imageSector + 1, c.bootImageSector + 1, sectors - 1)) return rc;

    const int further = std::min({c.bootEntrySectors.Count(), c.bootEntryBytes.Count(), c.bootEntryExtra.Count()});
    for (int i = 0; i < further; ++i) {
        const uint32_t count = uint32_t(SectorsOf(c.bootEntryBytes[i]));
        const uint32_t field = c.bootEntryExtra[i];
        if (count == 0 || field > kUserDataSize - 4) continue;
        uint32_t sector = 0;
        if (int rc = mm->Allocate(nullptr, &sector, count)) return rc;
        PutLe32(catalog.data() + field, sector);
        if (int rc = c.CopyImageSectors(out, sector, c.bootEntrySectors[i], count)) return rc;
    }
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
    if (!fromFile && (!bootCatalogRun || !bootImageRun)) return kErrNoBootVolume;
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
