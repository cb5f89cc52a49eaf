#include "volumefs/update_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "byteio/engine_error.h"
#include "common/byte_order.h"
#include "volumefs/journal_index.h"
#include "volumefs/update_journal_format.h"

using namespace updatejournal;

std::string RealImagePath(const std::string& imagePath) {
    char resolved[PATH_MAX];
    return ::realpath(imagePath.c_str(), resolved) ? std::string(resolved) : imagePath;
}

std::string UpdateJournalPath(const std::string& imagePath) { return RealImagePath(imagePath) + kJournalSuffix; }

JournaledImageFile::JournaledImageFile(CorvinFile* inner) : inner_(inner) {}

JournaledImageFile::~JournaledImageFile() {
    Unwatch();
    CloseFiles();
}

void JournaledImageFile::Unwatch() {
    // The container may have dropped the raw file since; only one still in
    // place can still carry this guard.
    if (watched_ && inner_ && inner_->raw == watched_ && watched_->WriteGuard() == this) watched_->SetWriteGuard(nullptr);
    watched_ = nullptr;
}

void JournaledImageFile::CloseFiles() {
    if (journalFd_ >= 0) ::close(journalFd_);
    if (imageFd_ >= 0) ::close(imageFd_);
    if (folderFd_ >= 0) ::close(folderFd_);
    journalFd_ = imageFd_ = folderFd_ = -1;
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool OpenForWriting(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
}

}  // namespace

int JournaledImageFile::Begin(const ImagePlace& place) {
    if (journalFd_ >= 0 || !inner_ || !inner_->IsOpen() || !inner_->raw || inner_->raw->Descriptor() < 0)
        return kErrWriteImageFile;
    if (place.folder < 0 || place.name.empty() || place.name.find('/') != std::string::npos)
        return kErrCreateTempFile;
    // The bytes are saved and restored through a description of our own, of
    // the very file the container writes: opened through the container's
    // descriptor, never by a name that may lead elsewhere by now.
    const std::string held = "/proc/self/fd/" + std::to_string(inner_->raw->Descriptor());
    imageFd_ = ::open(held.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    struct stat mine{}, theirs{};
    if (imageFd_ < 0 || ::fstat(imageFd_, &mine) != 0 || !S_ISREG(mine.st_mode) ||
        ::fstat(inner_->raw->Descriptor(), &theirs) != 0 || !SameFile(mine, theirs) ||
        !OpenForWriting(inner_->raw->Descriptor())) {
        CloseFiles();
        return kErrWriteImageFile;
    }
    originalLength_ = static_cast<uint64_t>(mine.st_size);
    Header header;
    header.hostLength = originalLength_;
    header.device = static_cast<uint64_t>(mine.st_dev);
    header.inode = static_cast<uint64_t>(mine.st_ino);
    header.path = place.path;
    // The image must still be in the folder the journal goes to: a journal
    // beside another file, or beside none, protects nothing the next open
    // of this one finds.
    struct stat named{};
    if (header.path.size() > kMaxPathLength ||
        ::fstatat(place.folder, place.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(named, mine)) {
        CloseFiles();
        return header.path.size() > kMaxPathLength ? kErrCreateTempFile : kErrImageReplaced;
    }

    // Our own description of the folder: the name made in it is synced,
    // and removed, there, whatever is renamed on the way to it meanwhile.
    folderFd_ = ::fcntl(place.folder, F_DUPFD_CLOEXEC, 0);
    journalFd_ = folderFd_ < 0 ? -1
                               : ::openat(folderFd_, place.JournalName().c_str(),
                                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (journalFd_ < 0) {
        CloseFiles();
        return kErrCreateTempFile;
    }
    journalName_ = place.JournalName();
    journalPath_ = place.JournalPath();
    const std::string head = BuildHeader(header);
    // The header reaches the disk with the first records, before the first
    // write to the image; its name now.
    if (::fchmod(journalFd_, 0600) != 0 ||
        !WriteAll(journalFd_, reinterpret_cast<const uint8_t*>(head.data()), head.size(), 0)) {
        Discard();
        return kErrCreateTempFile;
    }
    SyncFolder(folderFd_);
    // Before the first write, so a moved image finds the journal at any point.
    device_ = header.device;
    inode_ = header.inode;
    if (!journalindex::Put(device_, inode_, journalPath_)) {
        const int reason = errno;
        Discard();
        errno = reason;
        return kErrJournalIndex;
    }
    indexed_ = true;
    journalEnd_ = head.size();
    watched_ = inner_->raw;
    watched_->SetWriteGuard(this);
    return kErrSuccess;
}

bool JournaledImageFile::Open(const char* path, const char* mode) { return inner_ && inner_->Open(path, mode); }
uint32_t JournaledImageFile::Read(void* buffer, uint32_t bytes) { return inner_ ? inner_->Read(buffer, bytes) : 0; }
int JournaledImageFile::Seek(uint32_t low, int32_t high, int origin) { return inner_ ? inner_->Seek(low, high, origin) : 1; }
uint64_t JournaledImageFile::Tell() { return inner_ ? inner_->Tell() : 0; }
void JournaledImageFile::Close() {
    if (inner_) inner_->Close();
}
bool JournaledImageFile::IsOpen() { return inner_ && inner_->IsOpen(); }

uint32_t JournaledImageFile::Write(const void* buffer, uint32_t bytes) {
    // A host file the container opened anew carries no guard: nothing may
    // reach it unjournalled.
    if (!inner_ || journalFd_ < 0 || !watched_ || inner_->raw != watched_) return 0;
    return inner_->Write(buffer, bytes);
}

bool JournaledImageFile::BeforeWrite(uint64_t offset, const void* data, size_t length) {
    uint64_t end;
    if (failed_ || __builtin_add_overflow(offset, uint64_t(length), &end)) return false;
    // Once a save failed the journal may lack a piece: nothing more is written.
    failed_ = Protect(offset, end, static_cast<const uint8_t*>(data), true) != kErrSuccess;
    return !failed_;
}

bool JournaledImageFile::TakeWrite(uint64_t offset, const void* data, size_t length) {
    if (!gathering_ || failed_) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (const StableBytes& buffer : stable_) {
        const auto at = reinterpret_cast<uintptr_t>(bytes), start = reinterpret_cast<uintptr_t>(buffer.data);
        if (at >= start && length <= buffer.length && at - start <= buffer.length - length) {
            gathered_.push_back({offset, bytes, 0, length});
            return true;
        }
    }
    // One buffer, kept from batch to batch, holds the bytes of the others.
    gathered_.push_back({offset, nullptr, gatheredData_.size(), length});
    gatheredData_.insert(gatheredData_.end(), bytes, bytes + length);
    return true;
}

void JournaledImageFile::BeginBatch(std::vector<StableBytes> stable) {
    gathering_ = journalFd_ >= 0;
    stable_ = std::move(stable);
}

int JournaledImageFile::EndBatch() {
    gathering_ = false;
    std::vector<GatheredWrite> writes;
    writes.swap(gathered_);
    struct Emptied {
        JournaledImageFile& file;
        ~Emptied() {
            file.gatheredData_.clear();
            file.stable_.clear();
        }
    } emptied{*this};
    if (failed_) return kErrWriteImageFile;
    const uint64_t before = journalEnd_;
    endingBatch_ = &writes;
    for (madeBefore_ = 0; madeBefore_ < writes.size(); ++madeBefore_) {
        const GatheredWrite& w = writes[madeBefore_];
        if (int rc = Protect(w.offset, w.offset + w.length, w.Bytes(gatheredData_), false)) {
            endingBatch_ = nullptr;
            failed_ = true;
            return rc;
        }
    }
    endingBatch_ = nullptr;
    // One sync puts the old bytes of every gathered write on disk before any
    // of them changes.
    if (int rc = SyncJournal(before)) {
        failed_ = true;
        return rc;
    }
    for (const GatheredWrite& w : writes) {
        if (!WriteAll(imageFd_, w.Bytes(gatheredData_), w.length, w.offset)) {
            failed_ = true;
            return kErrWriteImageFile;
        }
    }
    return kErrSuccess;
}

bool JournaledImageFile::ReadCurrent(uint64_t at, uint8_t* out, size_t length) {
    if (!ReadAll(imageFd_, out, length, at)) return false;
    const uint64_t end = at + length;
    for (size_t i = 0; endingBatch_ && i < madeBefore_; ++i) {
        const GatheredWrite& w = (*endingBatch_)[i];
        const uint64_t lo = std::max(at, w.offset), hi = std::min(end, w.offset + w.length);
        if (lo < hi) std::memcpy(out + (lo - at), w.Bytes(gatheredData_) + (lo - w.offset), hi - lo);
    }
    return true;
}

int JournaledImageFile::BeforeCut(uint64_t length) {
    if (journalFd_ < 0) return kErrCreateTempFile;
    if (length >= originalLength_) return kErrSuccess;
    if (int rc = Protect(length, originalLength_, nullptr, true)) return rc;
    uint8_t record[kPieceHeaderSize] = {};
    std::memcpy(record + kPieceTagAt, kCutTag, sizeof kCutTag);
    PutLe64(record + kPieceOffset, length);
    PutLe32(record + kPieceCrc, RecordCrc(record, nullptr, 0));
    if (int rc = Append(record, sizeof record)) return rc;
    return SyncJournal(journalEnd_ - sizeof record);
}

int JournaledImageFile::SyncImage() {
    return imageFd_ >= 0 && ::fdatasync(imageFd_) == 0 ? kErrSuccess : kErrWriteImageFile;
}

int JournaledImageFile::Append(const uint8_t* bytes, size_t length) {
    if (!WriteAll(journalFd_, bytes, length, journalEnd_)) return kErrCreateTempFile;
    journalEnd_ += length;
    return kErrSuccess;
}

int JournaledImageFile::Protect(uint64_t from, uint64_t to, const uint8_t* data, bool sync) {
    if (journalFd_ < 0) return kErrCreateTempFile;
    to = std::min(to, originalLength_);
    const uint64_t before = journalEnd_;
    if (from < to) {
        if (data)
            if (int rc = DeclareRewrites(from, to, data)) return rc;
        if (int rc = SaveRange(from, to, data)) return rc;
    }
    return sync ? SyncJournal(before) : kErrSuccess;
}

// The old bytes (and the header, the first time) are on disk before the
// image changes over them.
int JournaledImageFile::SyncJournal(uint64_t endBefore) {
    if (journalSynced_ && journalEnd_ == endBefore) return kErrSuccess;
    if (::fdatasync(journalFd_) != 0) return kErrCreateTempFile;
    journalSynced_ = true;
    return kErrSuccess;
}

// Bytes saved before that this write changes again: each check block of
// theirs it touches gets the CRC of what it will hold.
int JournaledImageFile::DeclareRewrites(uint64_t from, uint64_t to, const uint8_t* data) {
    auto it = pieceAt_.upper_bound(from);
    if (it != pieceAt_.begin()) --it;
    std::vector<uint8_t> records, block(kCheckBlock);
    for (; it != pieceAt_.end() && it->first < to; ++it) {
        const Piece& piece = pieces_[it->second];
        const uint64_t pieceEnd = piece.hostOffset + piece.length;
        if (pieceEnd <= from) continue;
        const uint64_t first = (std::max(from, piece.hostOffset) - piece.hostOffset) / kCheckBlock;
        for (uint64_t at = piece.hostOffset + first * kCheckBlock; at < std::min(to, pieceEnd); at += kCheckBlock) {
            const auto length = static_cast<uint32_t>(std::min<uint64_t>(kCheckBlock, pieceEnd - at));
            // A block the write covers only in part keeps the rest it has now.
            if ((at < from || at + length > to) && !ReadCurrent(at, block.data(), length))
                return kErrReadImageFile;
            const uint64_t lo = std::max(at, from), hi = std::min(at + length, to);
            std::memcpy(block.data() + (lo - at), data + (lo - from), hi - lo);
            uint8_t record[kNewBlockRecordSize] = {};
            std::memcpy(record + kPieceTagAt, kNewBlockTag, sizeof kNewBlockTag);
            PutLe32(record + kPieceLength, length);
            PutLe64(record + kPieceOffset, at);
            PutLe32(record + kPieceHeaderSize, Crc(0, block.data(), length));
            PutLe32(record + kPieceCrc, RecordCrc(record, record + kPieceHeaderSize, 4));
            records.insert(records.end(), record, record + sizeof record);
        }
    }
    return records.empty() ? kErrSuccess : Append(records.data(), records.size());
}

// Saves the parts of [from, to) not saved before.
int JournaledImageFile::SaveRange(uint64_t from, uint64_t to, const uint8_t* data) {
    uint64_t at = from;
    auto next = saved_.upper_bound(at);
    if (next != saved_.begin()) {
        auto before = std::prev(next);
        if (before->second > at) at = before->second;
    }
    while (at < to) {
        const uint64_t gapEnd = (next != saved_.end() && next->first < to) ? next->first : to;
        for (uint64_t piece = at; piece < gapEnd;) {
            const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kSavePiece, gapEnd - piece));
            if (int rc = SavePiece(piece, length, data ? data + (piece - from) : nullptr)) return rc;
            piece += length;
        }
        if (next == saved_.end() || next->first >= to) break;
        at = std::max(at, next->second);
        ++next;
    }
    MarkSaved(from, to);
    return kErrSuccess;
}

void JournaledImageFile::MarkSaved(uint64_t from, uint64_t to) {
    uint64_t start = from, stop = to;
    auto it = saved_.upper_bound(start);
    if (it != saved_.begin()) {
        auto before = std::prev(it);
        if (before->second >= start) {
            start = before->first;
            stop = std::max(stop, before->second);
            it = saved_.erase(before);
        }
    }
    while (it != saved_.end() && it->first <= stop) {
        stop = std::max(stop, it->second);
        it = saved_.erase(it);
    }
    saved_[start] = stop;
}

int JournaledImageFile::SavePiece(uint64_t offset, uint32_t length, const uint8_t* newBytes) {
    const uint32_t blocks = newBytes ? CheckBlocks(length) : 0;
    const size_t largest = kPieceHeaderSize + size_t(length) + 4 * size_t(blocks);
    if (buffer_.size() < largest) buffer_.resize(kPieceHeaderSize + kSavePiece + 4 * size_t(CheckBlocks(kSavePiece)));
    uint8_t* record = buffer_.data();
    if (!ReadAll(imageFd_, record + kPieceHeaderSize, length, offset)) return kErrReadImageFile;
    const uint8_t* old = record + kPieceHeaderSize;
    // All zeros when the first byte is and every byte equals the next.
    const bool zeros = length == 0 || (old[0] == 0 && std::memcmp(old, old + 1, length - 1) == 0);
    const uint32_t stored = zeros ? 0 : length;
    std::memset(record, 0, kPieceHeaderSize);
    std::memcpy(record + kPieceTagAt, kPieceTag, sizeof kPieceTag);
    PutLe32(record + kPieceLength, length);
    PutLe64(record + kPieceOffset, offset);
    PutLe32(record + kPieceFlags, (newBytes ? 0 : kPieceCutOnly) | (zeros ? kPieceOldZeros : 0));
    uint8_t* crcs = record + kPieceHeaderSize + stored;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t at = b * kCheckBlock;
        PutLe32(crcs + 4 * size_t(b), Crc(0, newBytes + at, std::min(kCheckBlock, length - at)));
    }
    const size_t size = kPieceHeaderSize + stored + 4 * size_t(blocks);
    PutLe32(record + kPieceCrc, RecordCrc(record, record + kPieceHeaderSize, size - kPieceHeaderSize));
    const uint64_t dataAt = journalEnd_ + kPieceHeaderSize;
    if (int rc = Append(record, size)) return rc;
    pieceAt_[offset] = pieces_.size();
    pieces_.push_back({.hostOffset = offset, .journalOffset = dataAt, .length = length, .zeros = zeros});
    savedBytes_ += length;
    return kErrSuccess;
}

int JournaledImageFile::Rollback() {
    if (journalFd_ < 0 || imageFd_ < 0) return pieces_.empty() ? kErrSuccess : kErrWriteImageFile;
    int result = kErrSuccess;
    // Each byte was saved once, before its first change, so the order of the
    // pieces does not matter; newest first keeps the idea of an undo log.
    for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) {
        if (buffer_.size() < it->length) buffer_.resize(kPieceHeaderSize + kSavePiece);
        if (it->zeros) std::memset(buffer_.data(), 0, it->length);
        if ((!it->zeros && !ReadAll(journalFd_, buffer_.data(), it->length, it->journalOffset)) ||
            !WriteAll(imageFd_, buffer_.data(), it->length, it->hostOffset))
            result = kErrWriteImageFile;
    }
    struct stat st{};
    if (::fstat(imageFd_, &st) != 0) return kErrWriteImageFile;
    if (uint64_t(st.st_size) != originalLength_ && ::ftruncate(imageFd_, static_cast<off_t>(originalLength_)) != 0)
        result = kErrWriteImageFile;
    if (::fsync(imageFd_) != 0) result = kErrWriteImageFile;
    return result;
}

void JournaledImageFile::Discard() {
    Unwatch();
    if (folderFd_ >= 0 && !journalName_.empty() && ::unlinkat(folderFd_, journalName_.c_str(), 0) == 0)
        SyncFolder(folderFd_);
    journalName_.clear();
    CloseFiles();
    if (indexed_) journalindex::Remove(device_, inode_);
    indexed_ = false;
    pieces_.clear();
    pieceAt_.clear();
    saved_.clear();
}

void JournaledImageFile::Keep() {
    Unwatch();
    CloseFiles();
}
