// Finding, trusting and replaying the journal of an interrupted update.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "byteio/engine_error.h"
#include "common/byte_order.h"
#include "volumefs/update_journal.h"
#include "volumefs/update_journal_format.h"

using namespace updatejournal;

namespace {

// Anyone who could have put this file here other than the image's owner (or
// root) could rewrite the image through it: such a file is never used.
bool Trusted(const struct stat& journal, const struct stat& image, std::string& why) {
    if (!S_ISREG(journal.st_mode)) {
        why = "it is not a regular file";
    } else if (journal.st_nlink != 1) {
        why = "it has more than one link";
    } else if (journal.st_uid != image.st_uid && journal.st_uid != 0) {
        why = "it belongs to another user than the image";
    } else if ((journal.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "other users may write it";
    } else {
        return true;
    }
    return false;
}

struct Record {
    uint64_t offset;
    std::vector<uint8_t> data;
};

// Reads the record at `at`; false at the first one that is not whole or not
// sound (it was being written when the update stopped, so its bytes of the
// image were never touched) or that reaches past the old length.
bool ReadRecord(int fd, uint64_t journalLength, uint64_t at, uint64_t hostLength, Record& r) {
    if (journalLength < at || journalLength - at < kPieceHeaderSize) return false;
    uint8_t head[kPieceHeaderSize];
    if (!ReadAll(fd, head, sizeof head, at)) return false;
    const uint32_t length = ReadLe32(head + kPieceLength);
    r.offset = ReadLe64(head + kPieceOffset);
    if (std::memcmp(head + kPieceTagAt, kPieceTag, sizeof kPieceTag) != 0 ||
        length > JournaledImageFile::kSavePiece || journalLength - at - kPieceHeaderSize < length ||
        r.offset > hostLength || hostLength - r.offset < length)
        return false;
    r.data.resize(length);
    if (!ReadAll(fd, r.data.data(), length, at + kPieceHeaderSize)) return false;
    return Crc(Crc(0, head, kPieceCrc), r.data.data(), length) == ReadLe32(head + kPieceCrc);
}

int PutRecordsBack(int journal, uint64_t journalLength, uint64_t headerSize, int image, uint64_t hostLength) {
    Record r;
    for (uint64_t at = headerSize; ReadRecord(journal, journalLength, at, hostLength, r);
         at += kPieceHeaderSize + r.data.size())
        if (!WriteAll(image, r.data.data(), r.data.size(), r.offset)) return kErrWriteImageFile;
    return kErrSuccess;
}

void Drop(const std::string& journalPath) {
    if (::unlink(journalPath.c_str()) == 0) SyncFolderOf(journalPath);
}

// The old bytes go back into the file the header names, at its host offsets,
// and the file gets its old length.
int Replay(const std::string& realPath, int journal, uint64_t journalLength, const Header& header,
           JournalFinding& found) {
    const int image = ::open(realPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (image < 0) {
        if (errno == EROFS || errno == EACCES || errno == EPERM) {
            found.what = JournalReplay::kBlocked;
            found.reason = std::strerror(errno);
            return kErrSuccess;
        }
        return kErrWriteImageFile;
    }
    struct stat now{};
    int result = kErrSuccess;
    if (::fstat(image, &now) != 0 || uint64_t(now.st_dev) != header.device || uint64_t(now.st_ino) != header.inode)
        result = kErrWriteImageFile;
    if (result == kErrSuccess)
        result = PutRecordsBack(journal, journalLength, kFixedHeaderSize + header.path.size(), image,
                                header.hostLength);
    if (result == kErrSuccess && uint64_t(now.st_size) != header.hostLength &&
        ::ftruncate(image, static_cast<off_t>(header.hostLength)) != 0)
        result = kErrWriteImageFile;
    if (result == kErrSuccess && ::fsync(image) != 0) result = kErrWriteImageFile;
    ::close(image);
    if (result == kErrSuccess) found.what = JournalReplay::kReplayed;
    return result;
}

}  // namespace

int ReplayUpdateJournal(const std::string& imagePath, JournalFinding* out) {
    JournalFinding local;
    JournalFinding& found = out ? *out : local;
    found = JournalFinding{};
    const std::string realPath = RealImagePath(imagePath);
    found.journalPath = realPath + kJournalSuffix;
    struct stat js{}, is{};
    if (::lstat(found.journalPath.c_str(), &js) != 0) return kErrSuccess;
    if (::stat(realPath.c_str(), &is) != 0) return kErrSuccess;
    found.what = JournalReplay::kUntrusted;
    if (!Trusted(js, is, found.reason)) return kErrSuccess;
    const int fd = ::open(found.journalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat opened{};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_dev != js.st_dev || opened.st_ino != js.st_ino ||
        !Trusted(opened, is, found.reason)) {
        if (fd >= 0) ::close(fd);
        if (found.reason.empty()) found.reason = "it changed while it was read";
        return kErrSuccess;
    }
    std::vector<uint8_t> head(std::min<uint64_t>(uint64_t(opened.st_size), kFixedHeaderSize + kMaxPathLength));
    Header header;
    const HeaderState state =
        ReadAll(fd, head.data(), head.size(), 0) ? ParseHeader(head.data(), head.size(), header) : HeaderState::kForeign;
    int result = kErrSuccess;
    if (state == HeaderState::kForeign) {
        found.reason = "it is not an undo journal of this program";
    } else if (state == HeaderState::kTorn || header.device != uint64_t(is.st_dev) ||
               header.inode != uint64_t(is.st_ino)) {
        // The header is synced before the first write, so a torn one protected
        // nothing; a journal of another file (this path was replaced since)
        // must never be put into this one.
        Drop(found.journalPath);
        found.what = JournalReplay::kDropped;
    } else {
        result = Replay(realPath, fd, uint64_t(opened.st_size), header, found);
        if (result == kErrSuccess && found.what == JournalReplay::kReplayed) Drop(found.journalPath);
    }
    ::close(fd);
    return result;
}
