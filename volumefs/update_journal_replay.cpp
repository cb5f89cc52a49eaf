// Finding, trusting and replaying the journal of an interrupted update.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "byteio/engine_error.h"
#include "common/byte_order.h"
#include "platform/nothing_there.h"
#include "platform/owned_fd.h"
#include "platform/rename_no_replace.h"
#include "volumefs/journal_index.h"
#include "volumefs/update_journal.h"
#include "volumefs/update_journal_format.h"

using namespace updatejournal;

namespace {

// Names tried for a journal set aside.
constexpr int kMaxSetAsideNames = 99;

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

// What the journal holds, read up to its first record that is not whole or
// not sound (it was being written when the update stopped, so the bytes it
// was to protect were never touched).
struct SavedPiece {
    uint64_t offset = 0;
    uint32_t length = 0;
    uint64_t dataAt = 0;  // journal offset of the old bytes
    bool cutOnly = false;
    bool zeros = false;  // the old bytes were zeros
    std::vector<uint32_t> newCrcs;  // one per check block
};

struct JournalContents {
    std::vector<SavedPiece> pieces;
    // Later CRCs of check blocks, keyed by (offset, length).
    std::multimap<std::pair<uint64_t, uint32_t>, uint32_t> rewrites;
    bool cut = false;
    uint64_t cutLength = 0;
};

bool ReadPiece(int fd, const uint8_t* head, uint64_t at, uint64_t journalLength, uint64_t hostLength,
               SavedPiece& piece, uint64_t& next) {
    piece.length = ReadLe32(head + kPieceLength);
    piece.offset = ReadLe64(head + kPieceOffset);
    const uint32_t flags = ReadLe32(head + kPieceFlags);
    piece.cutOnly = (flags & kPieceCutOnly) != 0;
    piece.zeros = (flags & kPieceOldZeros) != 0;
    const uint32_t blocks = piece.cutOnly ? 0 : CheckBlocks(piece.length);
    const uint32_t stored = piece.zeros ? 0 : piece.length;
    const uint64_t rest = uint64_t(stored) + 4 * uint64_t(blocks);
    if (piece.length > JournaledImageFile::kSavePiece || journalLength - at - kPieceHeaderSize < rest ||
        piece.offset > hostLength || hostLength - piece.offset < piece.length)
        return false;
    std::vector<uint8_t> body(rest);
    if (!ReadAll(fd, body.data(), body.size(), at + kPieceHeaderSize) ||
        RecordCrc(head, body.data(), body.size()) != ReadLe32(head + kPieceCrc))
        return false;
    piece.dataAt = at + kPieceHeaderSize;
    piece.newCrcs.resize(blocks);
    for (uint32_t b = 0; b < blocks; ++b) piece.newCrcs[b] = ReadLe32(&body[stored + 4 * size_t(b)]);
    next = at + kPieceHeaderSize + rest;
    return true;
}

JournalContents ReadContents(int fd, uint64_t journalLength, uint64_t at, uint64_t hostLength) {
    JournalContents contents;
    uint8_t head[kNewBlockRecordSize];
    while (journalLength >= at && journalLength - at >= kPieceHeaderSize && ReadAll(fd, head, kPieceHeaderSize, at)) {
        if (std::memcmp(head + kPieceTagAt, kPieceTag, sizeof kPieceTag) == 0) {
            SavedPiece piece;
            if (!ReadPiece(fd, head, at, journalLength, hostLength, piece, at)) break;
            contents.pieces.push_back(std::move(piece));
        } else if (std::memcmp(head + kPieceTagAt, kNewBlockTag, sizeof kNewBlockTag) == 0) {
            if (journalLength - at < kNewBlockRecordSize ||
                !ReadAll(fd, head + kPieceHeaderSize, 4, at + kPieceHeaderSize) ||
                RecordCrc(head, head + kPieceHeaderSize, 4) != ReadLe32(head + kPieceCrc))
                break;
            contents.rewrites.emplace(std::make_pair(ReadLe64(head + kPieceOffset), ReadLe32(head + kPieceLength)),
                                      ReadLe32(head + kPieceHeaderSize));
            at += kNewBlockRecordSize;
        } else if (std::memcmp(head + kPieceTagAt, kCutTag, sizeof kCutTag) == 0) {
            const uint32_t crc = ReadLe32(head + kPieceCrc);
            if (crc != RecordCrc(head, nullptr, 0) && crc != kEarlierCutCrc) break;
            contents.cut = true;
            contents.cutLength = ReadLe64(head + kPieceOffset);
            at += kPieceHeaderSize;
        } else {
            break;
        }
    }
    return contents;
}

// The old bytes of a piece.
bool ReadOld(int journal, const SavedPiece& piece, std::vector<uint8_t>& old) {
    old.assign(piece.length, 0);
    return piece.zeros || ReadAll(journal, old.data(), piece.length, piece.dataAt);
}

// Whether every check block the journal saved holds its old bytes or bytes
// the update wrote there (or, after the update's cut, lies past the end).
bool HoldsOldOrNew(int journal, int image, uint64_t imageLength, const JournalContents& contents) {
    std::vector<uint8_t> old, now;
    for (const SavedPiece& piece : contents.pieces) {
        if (!ReadOld(journal, piece, old)) return false;
        for (uint32_t at = 0; at < piece.length; at += kCheckBlock) {
            const uint32_t length = std::min(kCheckBlock, piece.length - at);
            const uint64_t host = piece.offset + at;
            if (contents.cut && imageLength == contents.cutLength && host + length > contents.cutLength) continue;
            now.resize(length);
            if (host + length > imageLength || !ReadAll(image, now.data(), length, host)) return false;
            if (std::memcmp(now.data(), old.data() + at, length) == 0) continue;
            const uint32_t crc = Crc(0, now.data(), length);
            if (!piece.cutOnly && piece.newCrcs[at / kCheckBlock] == crc) continue;
            const auto [from, to] = contents.rewrites.equal_range({host, length});
            if (std::none_of(from, to, [crc](const auto& entry) { return entry.second == crc; })) return false;
        }
    }
    return true;
}

int PutRecordsBack(int journal, const JournalContents& contents, int image) {
    std::vector<uint8_t> data;
    for (const SavedPiece& piece : contents.pieces) {
        if (!ReadOld(journal, piece, data) ||
            !WriteAll(image, data.data(), piece.length, piece.offset))
            return kErrWriteImageFile;
    }
    return kErrSuccess;
}

// Where a journal was found: a name in a folder held open, and the path
// that is shown for it.
struct Located {
    int folder = -1;          // not owned
    platform::OwnedFd owned;  // the folder an index entry named, opened here
    std::string name;
    std::string path;
};

void Drop(const Located& at) {
    if (::unlinkat(at.folder, at.name.c_str(), 0) == 0) SyncFolder(at.folder);
}

// Moves the journal out of the way under a name no other file has, so that
// it is never applied and the user still has it.
void SetAside(JournalFinding& found, const Located& at, std::string reason) {
    found.what = JournalReplay::kSetAside;
    found.reason = std::move(reason);
    for (int n = 1; n <= kMaxSetAsideNames; ++n) {
        const std::string suffix = ".set-aside" + (n > 1 ? "-" + std::to_string(n) : std::string());
        const std::string name = at.name + suffix;
        const int error = platform::RenameNoReplace(at.folder, at.name.c_str(), at.folder, name.c_str());
        if (error == 0) {
            SyncFolder(at.folder);
            found.setAsidePath = at.path + suffix;
            return;
        }
        if (error != EEXIST) break;
    }
    // It could not be renamed: it stays, and keeps the image from being saved.
    found.what = JournalReplay::kUntrusted;
}

// The old bytes go back into the file the header names, at its host offsets,
// and the file gets its old length: only when the file still holds, in
// every range the journal saved, the old bytes or the update's new ones.
int Replay(const ImagePlace& place, const Located& at, int journal, uint64_t journalLength, const Header& header,
           JournalFinding& found) {
    const int image = ::openat(place.folder, place.name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (image < 0) {
        if (errno == EROFS || errno == EACCES || errno == EPERM) {
            found.what = JournalReplay::kBlocked;
            found.reason = std::strerror(errno);
            return kErrSuccess;
        }
        return kErrWriteImageFile;
    }
    struct stat now{};
    if (::fstat(image, &now) != 0 || uint64_t(now.st_dev) != header.device || uint64_t(now.st_ino) != header.inode) {
        ::close(image);
        return kErrWriteImageFile;
    }
    const JournalContents contents =
        ReadContents(journal, journalLength, kFixedHeaderSize + header.path.size(), header.hostLength);
    const auto length = uint64_t(now.st_size);
    const char* foreign = nullptr;
    if (contents.pieces.empty() && length != header.hostLength)
        foreign = "it saved no bytes to check the image against";
    else if (!HoldsOldOrNew(journal, image, length, contents))
        foreign = "the image no longer holds the bytes that save left (another file was copied over it)";
    if (foreign) {
        ::close(image);
        SetAside(found, at, foreign);
        return kErrSuccess;
    }
    int result = PutRecordsBack(journal, contents, image);
    if (result == kErrSuccess && length != header.hostLength &&
        ::ftruncate(image, static_cast<off_t>(header.hostLength)) != 0)
        result = kErrWriteImageFile;
    if (result == kErrSuccess && ::fsync(image) != 0) result = kErrWriteImageFile;
    ::close(image);
    if (result == kErrSuccess) found.what = JournalReplay::kReplayed;
    return result;
}

// 0 when something lies at name in folder, ENOENT when nothing does, else
// the system's reason why it could not be told.
int LookAt(int folder, const std::string& name, struct stat& st) {
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return 0;
    return platform::NothingThere(errno) ? ENOENT : errno;
}

// The journal of the image file: beside it, else where the user's index
// names one for its device and inode (the image was moved or renamed since
// its save began). 0 when found, ENOENT when there is none, else the reason
// the look at at.path failed.
int FindJournal(const ImagePlace& place, const struct stat& image, Located& at) {
    struct stat st{};
    at.folder = place.folder;
    at.name = place.JournalName();
    at.path = place.JournalPath();
    if (const int look = LookAt(place.folder, at.name, st); look != ENOENT) return look;
    // An index that could not be read is a failed look at the journal's
    // path, as one beside the image is: it may name a journal to replay.
    std::string indexed;
    if (const int look = journalindex::Look(uint64_t(image.st_dev), uint64_t(image.st_ino), indexed); look != 0)
        return look;
    // The user's own index names the journal by its path; its folder is
    // held from here on.
    const size_t slash = indexed.rfind('/');
    at.owned.Reset(::open(slash == 0 ? "/" : indexed.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int opened = at.owned.Get() >= 0 ? 0 : platform::NothingThere(errno) ? ENOENT : errno;
    at.folder = at.owned.Get();
    at.name = indexed.substr(slash + 1);
    at.path = indexed;
    const int look = opened != 0 ? opened : at.name.empty() ? ENOENT : LookAt(at.folder, at.name, st);
    // Only an entry whose journal is gone is stale; one that could not be
    // looked at may still name the way back.
    if (look == ENOENT) journalindex::Remove(uint64_t(image.st_dev), uint64_t(image.st_ino));
    return look;
}

// The image file open at imageFd, else the one at place.
bool StatImage(const ImagePlace& place, int imageFd, struct stat& st) {
    return imageFd >= 0 ? ::fstat(imageFd, &st) == 0 : ::fstatat(place.folder, place.name.c_str(), &st, 0) == 0;
}

}  // namespace

namespace {

// What a look that set error found: nothing, or it failed at path.
JournalLook NoneOrFailed(int error, const std::string& path) {
    if (platform::NothingThere(error)) return {};
    return JournalLook{JournalLook::Is::kFailed, path, error};
}

// What the user's index records for the image file: a journal, none, or a
// look that failed, told at the journal's path beside the image.
JournalLook IndexedJournal(const struct stat& image, const std::string& journalPath) {
    std::string indexed;
    const int look = journalindex::Look(uint64_t(image.st_dev), uint64_t(image.st_ino), indexed);
    return look == 0 ? JournalLook{JournalLook::Is::kThere, {}, 0} : NoneOrFailed(look, journalPath);
}

}  // namespace

JournalLook LookForUpdateJournal(const std::string& imagePath) {
    const std::string realPath = RealImagePath(imagePath);
    const std::string journal = realPath + kJournalSuffix;
    struct stat st{};
    if (::lstat(journal.c_str(), &st) == 0) return {JournalLook::Is::kThere, {}, 0};
    if (!platform::NothingThere(errno)) return NoneOrFailed(errno, journal);
    // Nothing beside the path: the index may name one for the file it reaches.
    if (::stat(realPath.c_str(), &st) != 0) return NoneOrFailed(errno, journal);
    return IndexedJournal(st, journal);
}

JournalLook LookForUpdateJournal(const ImagePlace& place, int imageFd) {
    struct stat st{};
    if (const int look = LookAt(place.folder, place.JournalName(), st); look != ENOENT)
        return look == 0 ? JournalLook{JournalLook::Is::kThere, {}, 0} : NoneOrFailed(look, place.JournalPath());
    if (!StatImage(place, imageFd, st)) {
        const int error = errno;  // before the path is built
        return NoneOrFailed(error, place.JournalPath());
    }
    return IndexedJournal(st, place.JournalPath());
}

int ReplayUpdateJournal(const ImagePlace& place, int imageFd, JournalFinding* out) {
    JournalFinding local;
    JournalFinding& found = out ? *out : local;
    found = JournalFinding{};
    found.journalPath = place.JournalPath();
    struct stat js{}, is{};
    if (place.folder < 0) return kErrSuccess;
    if (!StatImage(place, imageFd, is)) {
        if (platform::NothingThere(errno)) return kErrSuccess;
        // Without the image's identity its journal cannot be told from
        // another file, nor the index asked for one.
        found.what = JournalReplay::kLookFailed;
        found.lookError = errno;
        found.reason = std::strerror(errno);
        return kErrSuccess;
    }
    Located at;
    int look = FindJournal(place, is, at);
    if (look == 0) look = LookAt(at.folder, at.name, js);
    if (look == ENOENT) return kErrSuccess;
    found.journalPath = at.path;
    if (look != 0) {
        found.what = JournalReplay::kLookFailed;
        found.lookError = look;
        found.reason = std::strerror(look);
        return kErrSuccess;
    }
    found.what = JournalReplay::kUntrusted;
    if (!Trusted(js, is, found.reason)) return kErrSuccess;
    const int fd = ::openat(at.folder, at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        // Most likely its owner's journal of a save that was cut off; this
        // user can neither check nor replay it.
        found.what = JournalReplay::kBlocked;
        found.reason = "this user may not read the journal";
        return kErrSuccess;
    }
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
    const auto device = uint64_t(is.st_dev), inode = uint64_t(is.st_ino);
    if (state == HeaderState::kForeign) {
        found.reason = "it is not an undo journal of this program";
    } else if (state == HeaderState::kTorn) {
        // The header is synced before the first write, so a torn one
        // protected nothing.
        Drop(at);
        journalindex::Remove(device, inode);
        found.what = JournalReplay::kDropped;
    } else if (state == HeaderState::kOldLayout) {
        SetAside(found, at, "it was written by an earlier version of this program, whose journals cannot be checked "
                            "against the image");
    } else if (header.device != device || header.inode != inode) {
        // A journal of another file (this path was replaced since) must never
        // be put into this one; that file, wherever it is now, still finds it.
        const bool indexed = journalindex::Find(header.device, header.inode) == found.journalPath;
        SetAside(found, at, "it was written for another file than the one at this path now");
        if (indexed && !found.setAsidePath.empty()) journalindex::Put(header.device, header.inode, found.setAsidePath);
    } else {
        result = Replay(place, at, fd, uint64_t(opened.st_size), header, found);
        if (result == kErrSuccess && found.what == JournalReplay::kReplayed) Drop(at);
        if (found.what == JournalReplay::kReplayed || found.what == JournalReplay::kSetAside)
            journalindex::Remove(device, inode);
    }
    ::close(fd);
    return result;
}
