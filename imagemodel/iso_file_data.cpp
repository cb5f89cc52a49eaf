#include "imagemodel/iso_file_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "containers/corvin_file.h"
#include "byteio/engine_error.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_file.h"
#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/iso_tree_writer.h"
#include "imagemodel/hfs_inplace.h"
#include "imagemodel/hfs_reader.h"
#include "imagemodel/layout_stream_sink.h"
#include "imagemodel/udf_reader.h"

namespace isowrite {

namespace {

constexpr uint64_t kMaxRecordedFileSize = 0xFFFFFFFFull;
static_assert(kDataChunk <= CorvinOuputControl::kDataBufferBytes, "pieces fit the save's buffer");

uint32_t SectorsOf(uint64_t bytes, uint32_t sectorSize) {
    return static_cast<uint32_t>((bytes + sectorSize - 1) / sectorSize);
}

class HostFile {
public:
    // Non-blocking: a FIFO put where an added file was would otherwise hold
    // the save until something writes to it; the caller refuses all but
    // regular files.
    explicit HostFile(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~HostFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Takes S bytes of room: from the caller's layout when it takes part, else
// from the save's allocator.
int Place(CorvinOuputControl* out, QuarnellNodeFile* file, uint32_t size, PlacedData& placed) {
    placed.size = size;
    if (size == 0) return kErrSuccess;
    if (out->placementFlag) {
        _LAYOUT_PLACE request{file, size, nullptr, 0};
        if (out->Notify(kSaveLayoutPlace, reinterpret_cast<uintptr_t>(&request), 0) == kSaveLayoutAccepted) {
            placed.sector = request.sector;
            placed.size = request.size;
            return kErrSuccess;
        }
    }
    QuarnellMemMgr* mm = out->Allocator();
    if (!mm || mm->AllocateBytes(&placed.run, &placed.sector, size) != 0) return kErrNoImageSpace;
    return kErrSuccess;
}

// Copies S bytes of a host file to the output at byte offset `at`: through
// copy_file_range into a plain ISO output, else through a buffer.
int CopyHostData(CorvinOuputControl* out, int fd, uint64_t at, uint64_t size, uint32_t sectorSize) {
    uint64_t done = 0;
    bool direct = out->directFd >= 0;
    while (done < size) {
        if (out->Cancelled()) return kErrFailed;
        size_t piece = static_cast<size_t>(std::min<uint64_t>(kDataChunk, size - done));
        ssize_t moved = -1;
        if (direct) {
            loff_t from = static_cast<loff_t>(done), to = static_cast<loff_t>(at + done);
            moved = ::copy_file_range(fd, &from, out->directFd, &to, piece, 0);
            if (moved < 0 && errno == EINTR) continue;
            if (moved < 0) {
                if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
                    out->NoteSystemError(errno);
                    return kErrFailed;
                }
                direct = false;
                continue;
            }
        } else {
            uint8_t* buffer = out->DataBuffer();
            moved = ::pread(fd, buffer, piece, static_cast<off_t>(done));
            if (moved < 0 && errno == EINTR) continue;
            if (moved > 0 && out->WriteAt64(buffer, at + done, static_cast<size_t>(moved)) != 0)
                return kErrFailed;
        }
        // The file could not be read, or ended before the size it had when
        // the copy began.
        if (moved <= 0) {
            if (moved < 0) out->NoteSystemError(errno);
            return kErrReadImageFile;
        }
        done += static_cast<uint64_t>(moved);
        out->WroteUpTo(at + done);
        out->AddProgress(SectorsOf(static_cast<uint64_t>(moved), sectorSize));
    }
    return kErrSuccess;
}

int PlaceHostFile(QuarnellNodeFile* file, CorvinOuputControl* out, PlacedData& placed) {
    const char* path = file->hostPath.Data() ? file->hostPath.Data() : "";
    const uint32_t sectorSize = file->owner->sectorSize;
    HostFile host(path);
    const int openError = host.fd() < 0 ? errno : 0;
    struct stat info{};
    if (host.fd() < 0 || ::fstat(host.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
        out->NoteFailedHostFile(path, openError);
        return kErrLoadFile;
    }
    uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > kMaxRecordedFileSize) {
        out->NoteFailedHostFile(path, 0);
        return kErrFileTooLarge;
    }
    placed.size = static_cast<uint32_t>(size);
    if (size == 0) return kErrSuccess;
    if (file->owner->allocOnce) {
        if (const _SYMBOL_BLOCK* same = out->FindSameFile(path, size)) {
            placed.sector = same->startSector;
            out->AddProgress(SectorsOf(size, sectorSize));
            return kErrSuccess;
        }
    }
    if (int rc = Place(out, file, placed.size, placed)) return rc;
    int rc = kErrSuccess;
    if (out->stream) {
        rc = out->stream->BindHostFile(placed.sector, path, 0, size);
        if (rc == kErrSuccess) out->AddProgress(SectorsOf(size, sectorSize));
    } else {
        rc = CopyHostData(out, host.fd(), uint64_t(placed.sector) * sectorSize, size, sectorSize);
    }
    if (rc != kErrSuccess) {
        // Only a failed read names the added file: a write of the image that
        // failed (a full disk) or a cancel is not the file's doing.
        if (rc == kErrReadImageFile) out->NoteFailedHostFile(path, 0);
        else out->failedPath = path;
        return rc;
    }
    if (file->owner->allocOnce) out->AddSourceFile(_SYMBOL_BLOCK{path, placed.sector, size, nullptr, 0, false});
    return kErrSuccess;
}

int PlaceProviderFile(QuarnellNodeFile* file, CorvinOuputControl* out, PlacedData& placed) {
    if (!file->provider) return kErrSuccess;
    const uint32_t sectorSize = file->owner->sectorSize;
    uint32_t state = 0;
    if (file->provider(file, kProviderQuery, nullptr, 0, &state) != 0) return kErrReadImageFile;
    uint32_t size = state;
    int rc = Place(out, file, size, placed);
    uint32_t readState = 0;
    if (out->stream) {
        // Read when the stream is read; the provider is asked again then.
        if (rc == kErrSuccess && size) rc = out->stream->BindNodeData(placed.sector, file, size);
        if (rc == kErrSuccess) out->AddProgress(SectorsOf(size, sectorSize));
        file->provider(file, kProviderClose, nullptr, 0, &readState);
        return rc;
    }
    uint8_t* buffer = out->DataBuffer();
    for (uint32_t done = 0; rc == kErrSuccess && done < size;) {
        if (out->Cancelled()) {
            rc = kErrFailed;
            break;
        }
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kDataChunk, size - done));
        if (file->provider(file, done, buffer, piece, &readState) != 0 || readState != piece) {
            rc = kErrReadImageFile;
            break;
        }
        if (out->WriteAt64(buffer, uint64_t(placed.sector) * sectorSize + done, piece) != 0) {
            rc = kErrFailed;
            break;
        }
        done += piece;
        out->AddProgress(SectorsOf(piece, sectorSize));
    }
    file->provider(file, kProviderClose, nullptr, 0, &readState);
    return rc;
}

// Whole sectors of the opened image into the output.
int CopyImageSectors(CorvinOuputControl* out, QuarnellControl* control, uint32_t from, uint32_t to, uint32_t count) {
    CorvinFile* image = control->imageFile;
    if (!image) return kErrOpenFile;
    if (out->stream) {
        if (int rc = out->stream->BindImageSectors(to, from, count)) return rc;
        out->AddProgress(count);
        return kErrSuccess;
    }
    const uint32_t sectorSize = control->sectorSize;
    const uint32_t chunkSectors = static_cast<uint32_t>(kDataChunk / sectorSize);
    uint8_t* buffer = out->DataBuffer();
    for (uint32_t done = 0; done < count;) {
        if (out->Cancelled()) return kErrFailed;
        uint32_t n = std::min(chunkSectors, count - done);
        uint64_t offset = uint64_t(from + done) * sectorSize;
        uint32_t bytes = n * sectorSize;
        if (image->Seek(SeekLow(static_cast<int64_t>(offset)), SeekHigh(static_cast<int64_t>(offset)), 0) != 0 ||
            image->Read(buffer, bytes) != bytes)
            return kErrReadImageFile;
        if (out->WriteAt64(buffer, uint64_t(to + done) * sectorSize, bytes) != 0) return kErrFailed;
        done += n;
        out->AddProgress(n);
    }
    return kErrSuccess;
}

// A file of the opened image's UDF tree: its data read through its
// allocation descriptors into a new place.
int PlaceUdfFile(QuarnellNodeFile* file, CorvinOuputControl* out, PlacedData& placed) {
    QuarnellControl* control = file->owner;
    volumefs::UdfFileMap map;
    if (int rc = volumefs::MapUdfNode(file, &map)) return rc;
    if (map.length != file->size) return kErrReadImageFile;
    if (int rc = Place(out, file, file->size, placed)) return rc;
    const uint32_t sectorSize = control->sectorSize;
    if (out->stream) {
        if (int rc = out->stream->BindNodeData(placed.sector, file, file->size)) return rc;
        out->AddProgress(SectorsOf(file->size, sectorSize));
        return kErrSuccess;
    }
    uint8_t* buffer = out->DataBuffer();
    for (uint32_t done = 0; done < file->size;) {
        if (out->Cancelled()) return kErrFailed;
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kDataChunk, file->size - done));
        if (int rc = volumefs::ReadUdfFileData(control, map, done, piece, buffer)) return rc;
        if (out->WriteAt64(buffer, uint64_t(placed.sector) * sectorSize + done, piece) != 0) return kErrFailed;
        done += piece;
        out->AddProgress(SectorsOf(piece, sectorSize));
    }
    return kErrSuccess;
}

// A file of the opened image's HFS or HFS+ tree: its data fork read through
// its extents into a new place.
int PlaceHfsFile(QuarnellNodeFile* file, CorvinOuputControl* out, PlacedData& placed) {
    if (int rc = Place(out, file, static_cast<uint32_t>(file->size), placed)) return rc;
    const uint32_t sectorSize = file->owner->sectorSize;
    if (out->stream) {
        if (int rc = out->stream->BindNodeData(placed.sector, file, file->size)) return rc;
        out->AddProgress(SectorsOf(file->size, sectorSize));
        return kErrSuccess;
    }
    uint8_t* buffer = out->DataBuffer();
    for (uint32_t done = 0; done < file->size;) {
        if (out->Cancelled()) return kErrFailed;
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kDataChunk, file->size - done));
        if (int rc = volumefs::ReadHfsNodeData(file, done, piece, buffer)) return rc;
        if (out->WriteAt64(buffer, uint64_t(placed.sector) * sectorSize + done, piece) != 0) return kErrFailed;
        done += piece;
        out->AddProgress(SectorsOf(piece, sectorSize));
    }
    return kErrSuccess;
}

int PlaceImageFile(QuarnellNodeFile* file, CorvinOuputControl* out, PlacedData& placed) {
    QuarnellControl* control = file->owner;
    if (file->size == 0) return kErrSuccess;
    // A new image records each file in one extent.
    if (!file->Extras().extents.empty() || file->size > kMaxRecordedFileSize) return kErrFileTooLarge;
    if (volumefs::HasUdfRecord(file) && out->newImage) return PlaceUdfFile(file, out, placed);
    if (volumefs::HasHfsRecord(file) && out->newImage) return PlaceHfsFile(file, out, placed);
    // Saving into the opened image: data held in UDF, HFS or HFS+ structures
    // are kept by those formats' own updates, which this save does not have.
    if (file->Extras().udfRecord.Capacity() > 0 || file->Extras().hfsRecord.Capacity() > 0 || file->Extras().hfsPlusRecord.Capacity() > 0)
        return kErrFailed;
    if (!out->newImage) {
        // Saving into the opened image: the data stay where they are, behind
        // their extended attribute record when they have one.
        placed.sector = file->startSector;
        placed.size = file->size;
        placed.extAttrLength = file->isoRecord.size() > 1 ? file->isoRecord[1] : 0;
        out->AddProgress(SectorsOf(file->size, control->sectorSize));
        return kErrSuccess;
    }
    const bool shared = file->dataRun && file->dataRun->references >= 2;
    if (shared) {
        if (const _COVER_BLOCK* cover = out->FindCover(file->startSector, file->size)) {
            placed.sector = cover->sector;
            placed.size = file->size;
            return kErrSuccess;
        }
    }
    if (int rc = Place(out, file, file->size, placed)) return rc;
    if (shared) out->AddCover(file, file->startSector, file->size, placed.sector);
    // The data begin behind the extended attribute record; the new record
    // carries none.
    uint32_t extAttr = file->isoRecord.size() > 1 ? file->isoRecord[1] : 0;
    return CopyImageSectors(out, control, file->startSector + extAttr, placed.sector,
                            SectorsOf(file->size, control->sectorSize));
}

// Saving into the opened image: a file of that image keeps its sectors.
int KeepImageFile(QuarnellNodeFile* file, CorvinOuputControl* out, PlacedData& placed) {
    // The update made every file read from UDF one run before the layout,
    // and every HFS fork that was not one already.
    if (file->Extras().udfRecord.Capacity() > 0) return kErrFailed;
    out->AddProgress(SectorsOf(file->size, file->owner->sectorSize));
    if (volumefs::HasHfsRecord(file)) {
        if (!hfsinplace::KeptHfsDataSector(file, &placed.sector)) return kErrFailed;
        placed.size = static_cast<uint32_t>(file->size);
        return kErrSuccess;
    }
    if (!file->Extras().extents.empty()) {
        // A file in several extents keeps them all; this is its first record.
        placed.sector = file->Extras().extents[0].sector;
        placed.size = file->Extras().extents[0].bytes;
        placed.extAttrLength = file->Extras().extents[0].extAttrLength;
        return kErrSuccess;
    }
    // One record cannot name more.
    if (file->size > kMaxRecordedFileSize) return kErrFileTooLarge;
    placed.sector = file->size ? file->startSector : 0;
    placed.size = static_cast<uint32_t>(file->size);
    placed.extAttrLength = file->isoRecord.size() > 1 ? file->isoRecord[1] : 0;
    return kErrSuccess;
}

}  // namespace

int PlaceFileData(QuarnellNodeFile* file, CorvinOuputControl* out, PlacedData& placed) {
    placed = PlacedData{};
    if (file->writeWithoutData) return kErrSuccess;
    if (!(file->flags & (kNodeNew | kNodeProvider)) && !out->newImage) return KeepImageFile(file, out, placed);
    out->ReportNode(file);
    if (out->Cancelled()) return kErrFailed;
    int rc;
    if (file->flags & kNodeProvider) rc = PlaceProviderFile(file, out, placed);
    else if (file->flags & kNodeNew) rc = PlaceHostFile(file, out, placed);
    else rc = PlaceImageFile(file, out, placed);
    if (rc != kErrSuccess && placed.run) {
        out->Allocator()->Release(placed.run);
        placed.run = nullptr;
    }
    return rc;
}

}  // namespace isowrite
