#include "volumefs/update_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/byte_order.h"
#include "containers/image_factory.h"
#include "byteio/engine_error.h"

namespace {

// Journal header: magic, header size, old logical length, old host length,
// device and inode of the image file, CRC-32 of the bytes before it.
constexpr char kMagic[8] = {'Q', 'J', 'O', 'U', 'R', 'N', 'L', '1'};
constexpr uint32_t kHeaderSize = 64;
constexpr size_t kHdrMagic = 0, kHdrSize = 8, kHdrLength = 16, kHdrHostLength = 24, kHdrDevice = 32, kHdrInode = 40,
                 kHdrCrc = 48;

// Record: tag, data length, image offset, CRC-32 over the first 16 bytes and
// the data; the data follow.
constexpr char kPieceTag[4] = {'P', 'I', 'E', 'C'};
constexpr uint32_t kPieceHeaderSize = 24;
constexpr size_t kPieceTagAt = 0, kPieceLength = 4, kPieceOffset = 8, kPieceCrc = 16;

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t length) {
    return static_cast<uint32_t>(::crc32(crc, data, static_cast<uInt>(length)));
}

bool WriteAll(int fd, const uint8_t* data, size_t length, uint64_t at) {
    while (length > 0) {
        const ssize_t put = ::pwrite(fd, data, length, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        length -= static_cast<size_t>(put);
        at += static_cast<uint64_t>(put);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* data, size_t length, uint64_t at) {
    while (length > 0) {
        const ssize_t got = ::pread(fd, data, length, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        length -= static_cast<size_t>(got);
        at += static_cast<uint64_t>(got);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a created or removed name durable.
void SyncFolderOf(const std::string& path) {
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

struct JournalHeader {
    uint64_t length = 0;
    uint64_t hostLength = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

void BuildHeader(const JournalHeader& h, uint8_t* out) {
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out + kHdrMagic, kMagic, sizeof kMagic);
    PutLe32(out + kHdrSize, kHeaderSize);
    PutLe64(out + kHdrLength, h.length);
    PutLe64(out + kHdrHostLength, h.hostLength);
    PutLe64(out + kHdrDevice, h.device);
    PutLe64(out + kHdrInode, h.inode);
    PutLe32(out + kHdrCrc, Crc(0, out, kHdrCrc));
}

enum class HeaderState { kValid, kTorn, kForeign };

// kTorn: ours, but written only in part (the update never got further);
// kForeign: not a journal of ours at all.
HeaderState ParseHeader(const uint8_t* in, size_t have, JournalHeader& h) {
    if (have < sizeof kMagic) return have == 0 || std::memcmp(in, kMagic, have) == 0 ? HeaderState::kTorn
                                                                                    : HeaderState::kForeign;
    if (std::memcmp(in + kHdrMagic, kMagic, sizeof kMagic) != 0) return HeaderState::kForeign;
    if (have < kHeaderSize || ReadLe32(in + kHdrSize) != kHeaderSize ||
        ReadLe32(in + kHdrCrc) != Crc(0, in, kHdrCrc))
        return HeaderState::kTorn;
    h.length = ReadLe64(in + kHdrLength);
    h.hostLength = ReadLe64(in + kHdrHostLength);
    h.device = ReadLe64(in + kHdrDevice);
    h.inode = ReadLe64(in + kHdrInode);
    return HeaderState::kValid;
}

}  // namespace

std::string UpdateJournalPath(const std::string& imagePath) { return imagePath + kJournalSuffix; }

JournaledImageFile::JournaledImageFile(CorvinFile* inner) : inner_(inner) {}

JournaledImageFile::~JournaledImageFile() {
    if (journalFd_ >= 0) ::close(journalFd_);
}

int JournaledImageFile::Begin(const std::string& journalPath, const std::string& imageHostPath) {
    if (!inner_ || !inner_->IsOpen()) return kErrOpenFile;
    const uint64_t here = inner_->Tell();
    if (inner_->Seek(0, 0, 2) != 0) return kErrOpenFile;
    originalLength_ = inner_->Tell();
    if (!SeekInner(here)) return kErrOpenFile;

    struct stat st{};
    if (::stat(imageHostPath.c_str(), &st) != 0) return kErrOpenFile;
    JournalHeader header;
    header.length = originalLength_;
    header.hostLength = static_cast<uint64_t>(st.st_size);
    header.device = static_cast<uint64_t>(st.st_dev);
    header.inode = static_cast<uint64_t>(st.st_ino);

    journalFd_ = ::open(journalPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (journalFd_ < 0) return kErrCreateTempFile;
    journalPath_ = journalPath;
    uint8_t head[kHeaderSize];
    BuildHeader(header, head);
    if (!WriteAll(journalFd_, head, sizeof head, 0) || ::fsync(journalFd_) != 0) {
        Discard();
        return kErrCreateTempFile;
    }
    SyncFolderOf(journalPath);
    journalEnd_ = kHeaderSize;
    return kErrSuccess;
}

bool JournaledImageFile::SeekInner(uint64_t offset) {
    if (offset > uint64_t(INT64_MAX)) return false;
    const int64_t at = static_cast<int64_t>(offset);
    return inner_->Seek(SeekLow(at), SeekHigh(at), 0) == 0;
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
    if (!inner_ || journalFd_ < 0) return 0;
    const uint64_t at = inner_->Tell();
    if (Preserve(at, at + bytes) != kErrSuccess) return 0;
    if (!SeekInner(at)) return 0;
    return inner_->Write(buffer, bytes);
}

int JournaledImageFile::Preserve(uint64_t from, uint64_t to) {
    if (journalFd_ < 0) return kErrCreateTempFile;
    to = std::min(to, originalLength_);
    if (from >= to) return kErrSuccess;
    const uint64_t before = journalEnd_;
    if (int rc = SaveRange(from, to)) return rc;
    // The old bytes are on disk before the image changes over them.
    if (journalEnd_ != before && ::fdatasync(journalFd_) != 0) return kErrCreateTempFile;
    return kErrSuccess;
}

// Saves the parts of [from, to) not saved before.
int JournaledImageFile::SaveRange(uint64_t from, uint64_t to) {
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
            if (int rc = SavePiece(piece, length)) return rc;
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

int JournaledImageFile::SavePiece(uint64_t offset, uint32_t length) {
    if (buffer_.size() < kPieceHeaderSize + length) buffer_.resize(kPieceHeaderSize + kSavePiece);
    uint8_t* record = buffer_.data();
    if (!SeekInner(offset) || inner_->Read(record + kPieceHeaderSize, length) != length) return kErrReadImageFile;
    std::memset(record, 0, kPieceHeaderSize);
    std::memcpy(record + kPieceTagAt, kPieceTag, sizeof kPieceTag);
    PutLe32(record + kPieceLength, length);
    PutLe64(record + kPieceOffset, offset);
    uint32_t crc = Crc(0, record, kPieceCrc);
    PutLe32(record + kPieceCrc, Crc(crc, record + kPieceHeaderSize, length));
    if (!WriteAll(journalFd_, record, kPieceHeaderSize + size_t(length), journalEnd_)) return kErrCreateTempFile;
    pieces_.push_back({offset, journalEnd_ + kPieceHeaderSize, length});
    journalEnd_ += kPieceHeaderSize + uint64_t(length);
    savedBytes_ += length;
    return kErrSuccess;
}

int JournaledImageFile::Rollback() {
    if (!inner_ || journalFd_ < 0) return pieces_.empty() ? kErrSuccess : kErrWriteImageFile;
    int result = kErrSuccess;
    // Each byte was saved once, before its first change, so the order of the
    // pieces does not matter; newest first keeps the idea of an undo log.
    for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) {
        if (buffer_.size() < it->length) buffer_.resize(kPieceHeaderSize + kSavePiece);
        if (!ReadAll(journalFd_, buffer_.data(), it->length, it->journalOffset) || !SeekInner(it->imageOffset) ||
            inner_->Write(buffer_.data(), it->length) != it->length)
            result = kErrWriteImageFile;
    }
    return result;
}

void JournaledImageFile::Discard() {
    if (journalFd_ >= 0) ::close(journalFd_);
    journalFd_ = -1;
    if (!journalPath_.empty() && ::unlink(journalPath_.c_str()) == 0) SyncFolderOf(journalPath_);
    pieces_.clear();
    saved_.clear();
}

namespace {

// Writes the journal's records back into the image through its container.
// Reading stops at the first record that is not whole: it was being written
// when the update stopped, so its image bytes were never touched.
int PutRecordsBack(int fd, uint64_t journalLength, CorvinFile& image) {
    std::vector<uint8_t> data;
    uint64_t at = kHeaderSize;
    while (journalLength - at >= kPieceHeaderSize) {
        uint8_t head[kPieceHeaderSize];
        if (!ReadAll(fd, head, sizeof head, at)) return kErrReadImageFile;
        const uint32_t length = ReadLe32(head + kPieceLength);
        if (std::memcmp(head + kPieceTagAt, kPieceTag, sizeof kPieceTag) != 0 ||
            length > JournaledImageFile::kSavePiece || journalLength - at - kPieceHeaderSize < length)
            break;
        data.resize(length);
        if (!ReadAll(fd, data.data(), length, at + kPieceHeaderSize)) return kErrReadImageFile;
        if (Crc(Crc(0, head, kPieceCrc), data.data(), length) != ReadLe32(head + kPieceCrc)) break;
        const uint64_t offset = ReadLe64(head + kPieceOffset);
        if (offset > uint64_t(INT64_MAX)) break;
        const int64_t to = static_cast<int64_t>(offset);
        if (image.Seek(SeekLow(to), SeekHigh(to), 0) != 0 || image.Write(data.data(), length) != length)
            return kErrWriteImageFile;
        at += kPieceHeaderSize + uint64_t(length);
    }
    return kErrSuccess;
}

}  // namespace

int ReplayUpdateJournal(const std::string& imagePath, JournalReplay* what) {
    if (what) *what = JournalReplay::kNone;
    const std::string journalPath = UpdateJournalPath(imagePath);
    const int fd = ::open(journalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return kErrSuccess;
    struct stat js{}, is{};
    if (::fstat(fd, &js) != 0 || !S_ISREG(js.st_mode) || ::stat(imagePath.c_str(), &is) != 0) {
        ::close(fd);
        return kErrSuccess;
    }
    uint8_t head[kHeaderSize] = {};
    const size_t have = static_cast<size_t>(std::min<uint64_t>(uint64_t(js.st_size), kHeaderSize));
    JournalHeader header;
    const HeaderState state = ReadAll(fd, head, have, 0) ? ParseHeader(head, have, header) : HeaderState::kForeign;
    if (state == HeaderState::kForeign) {
        // Someone else's file under our name: not ours to remove or use.
        ::close(fd);
        return kErrSuccess;
    }
    if (state == HeaderState::kTorn || header.device != uint64_t(is.st_dev) || header.inode != uint64_t(is.st_ino)) {
        // The header is synced before the first write, so a torn one protected
        // nothing; a journal of another file (this path was replaced since)
        // must never be put into this one.
        ::close(fd);
        if (::unlink(journalPath.c_str()) == 0) SyncFolderOf(journalPath);
        if (what) *what = JournalReplay::kDropped;
        return kErrSuccess;
    }

    int result = kErrWriteImageFile;
    std::unique_ptr<CorvinFile> image(CreateImageFile(imagePath.c_str(), 0));
    if (image && image->Open(imagePath.c_str(), "rb+")) {
        result = PutRecordsBack(fd, uint64_t(js.st_size), *image);
        image->Close();
        if (result == kErrSuccess && image->closeError) result = kErrWriteImageFile;
    }
    ::close(fd);
    if (result != kErrSuccess) return kErrWriteImageFile;
    struct stat now{};
    if (::stat(imagePath.c_str(), &now) != 0) return kErrWriteImageFile;
    if (uint64_t(now.st_size) != header.hostLength &&
        ::truncate(imagePath.c_str(), static_cast<off_t>(header.hostLength)) != 0)
        return kErrWriteImageFile;
    if (!SyncFile(imagePath)) return kErrWriteImageFile;
    if (::unlink(journalPath.c_str()) == 0) SyncFolderOf(journalPath);
    if (what) *what = JournalReplay::kReplayed;
    return kErrSuccess;
}
