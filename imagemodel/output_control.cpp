/*
 * Moves the bytes of a save to their place in the image, reports on progress, and finds source
 * files whose data can be shared. Writes go through WriteAt64 to a stream, a given sink or the
 * owner's open image, and raise one high-water mark. Source files are recorded with AddSourceFile;
 * FindSameFile then looks a new one up by path, size, content hash and finally its bytes. A lookup
 * borrows the one DataBuffer, so nothing kept there outlasts it.
 */
#include "imagemodel/output_control.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "containers/corvin_file.h"
#include "byteio/engine_error.h"
#include "imagemodel/layout_stream_sink.h"
#include "imagemodel/write_behind.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/quarnell_control.h"

namespace {

// Bytes read at a time. A scratch buffer passed to HashFileContent must hold one chunk, one passed
// to FilesHaveSameContent two (524288 bytes), and so must DataBuffer, which serves both.
constexpr size_t kCompareChunk = 262144;

// Owns a read-only descriptor, -1 for a null path or a failed open. Copying is barred because two
// owners would close the same number twice.
class Fd {
public:
    explicit Fd(const char* path) : fd_(path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Reads exactly length bytes at offset; false on a short read or an error.
bool ReadFully(int fd, uint8_t* buffer, size_t length, uint64_t offset) {
    size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero is the end of the file before length bytes were had, which counts as a failure; a
        // merely short read goes round again.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// This moves the file position, which disturbs nothing here because the reads use pread with their
// own offsets.
uint64_t FdSize(int fd) {
    off_t end = ::lseek(fd, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

uint64_t Mix(uint64_t h, uint64_t v);

uint64_t ContentKey(uint64_t size, uint64_t hash) { return Mix(hash, size); }

// The result depends on the order of the values, since h is shifted into each step. The unsigned
// arithmetic is meant to wrap.
uint64_t Mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
}

}  // namespace

// The hash does not depend on how the data is cut into calls, because whole 8-byte words are
// formed across them. Adding 5 bytes and then 11 leaves 5 pending, completes that word with 3, and
// mixes the other 8 directly.
void ContentHash::Add(const uint8_t* data, size_t length) {
    length_ += length;
    size_t i = 0;
    while (pendingCount_ > 0 && pendingCount_ < 8 && i < length) pending_[pendingCount_++] = data[i++];
    // If the word is still short here, the input is used up and the loops below do nothing.
    if (pendingCount_ == 8) {
        uint64_t v;
        std::memcpy(&v, pending_, 8);
        state_ = Mix(state_, v);
        pendingCount_ = 0;
    }
    for (; i + 8 <= length; i += 8) {
        uint64_t v;
        std::memcpy(&v, data + i, 8);
        state_ = Mix(state_, v);
    }
    while (i < length) pending_[pendingCount_++] = data[i++];
}

// The tail is padded with zeros, so the length is mixed in to tell a final zero byte from padding:
// the byte 1 alone and 1 followed by 0 give the same tail but lengths 1 and 2.
uint64_t ContentHash::Value() const {
    uint64_t tail = 0;
    std::memcpy(&tail, pending_, pendingCount_);
    return Mix(Mix(state_, tail), length_);
}

// A return of 0 is no sign of failure by itself; ok is, and it becomes true only once the end of
// the file was reached.
uint64_t HashFileContent(const char* path, bool& ok, uint8_t* scratch) {
    ok = false;
    Fd fd(path);
    if (!fd.ok()) return 0;
    std::unique_ptr<uint8_t[]> own;
    // Only a buffer made here is owned and freed; the caller's scratch stays the caller's.
    if (!scratch) own.reset(scratch = new uint8_t[kCompareChunk]);
    uint8_t* buffer = scratch;
    ContentHash hash;
    uint64_t offset = 0;
    for (;;) {
        ssize_t got = ::pread(fd.get(), buffer, kCompareChunk, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return 0;
        if (got == 0) break;
        hash.Add(buffer, static_cast<size_t>(got));
        offset += static_cast<uint64_t>(got);
    }
    ok = true;
    return hash.Value();
}

// A knownSize of UINT64_MAX has both files measured. Any other value is taken as the size of both,
// and only that many bytes are compared. A file that cannot be opened or read that far gives
// false.
bool FilesHaveSameContent(const char* pathA, const char* pathB, uint64_t knownSize, uint8_t* scratch) {
    Fd a(pathA), b(pathB);
    if (!a.ok() || !b.ok()) return false;
    uint64_t size = knownSize;
    if (size == UINT64_MAX) {
        size = FdSize(a.get());
        if (size != FdSize(b.get())) return false;
    }
    std::unique_ptr<uint8_t[]> own;
    if (!scratch) own.reset(scratch = new uint8_t[2 * kCompareChunk]);
    uint8_t* bufA = scratch;
    uint8_t* bufB = scratch + kCompareChunk;
    for (uint64_t done = 0; done < size;) {
        // A size of 600000 is compared in pieces of 262144, 262144 and 75712.
        size_t piece = static_cast<size_t>(std::min<uint64_t>(kCompareChunk, size - done));
        if (!ReadFully(a.get(), bufA, piece, done) || !ReadFully(b.get(), bufB, piece, done)) return false;
        if (std::memcmp(bufA, bufB, piece) != 0) return false;
        done += piece;
    }
    return true;
}

CorvinOuputControl::CorvinOuputControl(QuarnellControl* owner_, SaveProgressCallback callback_, void* user_)
    : owner(owner_), callback(callback_), user(user_) {}

// The records in the levels are owned here, so each may stand in one level only.
CorvinOuputControl::~CorvinOuputControl() {
    for (auto& level : isoPathLevels)
        for (_RAW_PATH_ISO* record : level) delete record;
    for (auto& level : jolietPathLevels)
        for (_RAW_PATH_ISO* record : level) delete record;
}

int CorvinOuputControl::WriteAt(const void* buffer, uint32_t offsetLow, uint32_t offsetHigh, uint32_t bytes) {
    // The high half is widened before the shift, or its bits would be lost: high 1 and low 0x800
    // give 0x100000800.
    return WriteAt64(buffer, uint64_t(offsetHigh) << 32 | offsetLow, bytes);
}

int CorvinOuputControl::WriteAt64(const void* buffer, uint64_t offset, size_t bytes) {
    if (stream) {
        // The mark is raised before the stream answers, so it counts a failed write too; the file
        // path below raises it only after a piece is written.
        highWater = std::max<uint64_t>(highWater, offset + bytes);
        return stream->PutBytes(offset, buffer, bytes) == 0 ? 0 : kErrFailed;
    }
    CorvinFile* out = sink ? sink : (owner ? owner->imageFile : nullptr);
    if (!out) return kErrFailed;
    const auto* p = static_cast<const uint8_t*>(buffer);
    // CorvinFile moves 32-bit counts; larger writes go in pieces.
    constexpr size_t kPiece = 1u << 30;
    while (bytes > 0) {
        uint32_t piece = static_cast<uint32_t>(std::min(bytes, kPiece));
        if (out->Seek(SeekLow(static_cast<int64_t>(offset)), SeekHigh(static_cast<int64_t>(offset)), 0) != 0)
            return kErrFailed;
        if (out->Write(p, piece) != piece) {
            NoteSystemError(errno);
            return kErrFailed;
        }
        p += piece;
        offset += piece;
        bytes -= piece;
        // The offset has already moved on, so it is the end of the piece just written.
        WroteUpTo(offset);
    }
    return kErrSuccess;
}

// The mark never falls, so going back to fill in an earlier sector does not lower what writeBehind
// is told.
void CorvinOuputControl::WroteUpTo(uint64_t end) {
    highWater = std::max(highWater, end);
    if (writeBehind) writeBehind->Advance(highWater);
}

void CorvinOuputControl::NoteSystemError(int error) {
    if (owner) owner->NoteSystemError(error);
}

// failedPath holds the latest failure, while the owner keeps the first until its path is cleared.
void CorvinOuputControl::NoteFailedHostFile(const char* path, int error) {
    failedPath = path;
    NoteSystemError(error);
    if (owner && owner->lastFailedHostPath.empty()) owner->lastFailedHostPath = path;
}

uint32_t CorvinOuputControl::Notify(uint32_t kind, uintptr_t value, uintptr_t extra) {
    return callback ? callback(this, user, kind, value, extra) : 0;
}

// The sum is made in 64 bits and held at the total: 990 written plus 20 of 1000 reports 1000.
// Without an owner the total is 0, and written stays 0.
void CorvinOuputControl::AddProgress(uint32_t sectors) {
    uint32_t total = owner ? owner->imageSectors.load() : 0;
    uint64_t next = uint64_t(written) + sectors;
    written = static_cast<uint32_t>(next > total ? total : next);
    Notify(kSaveProgress, written, total);
}

void CorvinOuputControl::ReportError(QuarnellNodeObject* node, int code) {
    Notify(kSaveError, static_cast<uintptr_t>(code), reinterpret_cast<uintptr_t>(node));
}

void CorvinOuputControl::ReportNode(QuarnellNodeObject* node) {
    Notify(kSaveNode, reinterpret_cast<uintptr_t>(node), 0);
}

void CorvinOuputControl::ReportObject() { Notify(kSaveObject, reinterpret_cast<uintptr_t>(this), 0); }

void CorvinOuputControl::ReportComputingCrc() { Notify(kSaveComputingCrc, 0, 0); }

void CorvinOuputControl::PushParentDir(_PARENT_DIR_CONTROL* record) { parentStack.push_back(record); }

_PARENT_DIR_CONTROL* CorvinOuputControl::PopParentDir() {
    if (parentStack.empty()) return nullptr;
    _PARENT_DIR_CONTROL* top = parentStack.back();
    parentStack.pop_back();
    return top;
}

_PARENT_DIR_CONTROL* CorvinOuputControl::TopParentDir() {
    return parentStack.empty() ? nullptr : parentStack.back();
}

bool CorvinOuputControl::Cancelled() const {
    return cancelled || (owner && owner->cancelRequested);
}

// An allocator set on this object goes before the owner's; null means there is neither, and
// callers must check.
QuarnellMemMgr* CorvinOuputControl::Allocator() {
    return allocator ? allocator : (owner ? &owner->memMgr : nullptr);
}

void CorvinOuputControl::AddSourceFile(const _SYMBOL_BLOCK& block) {
    if (block.path.empty() && !block.node) return;
    sourceFiles.push_back(block);
    size_t index = sourceFiles.size() - 1;
    if (!block.path.empty()) {
        // The maps hold indexes rather than pointers, which stay right as the list grows, provided
        // nothing is removed from it.
        byPath_.emplace(block.path, index);
        unhashedBySize_[block.size].push_back(index);
        ++countBySize_[block.size];
    }
}

// A known path is answered at once, without comparing size or content. Otherwise a size not
// recorded yet ends the search before the file is read.
const _SYMBOL_BLOCK* CorvinOuputControl::FindSameFile(const char* path, uint64_t size) {
    if (!path || !*path) return nullptr;
    auto exact = byPath_.find(path);
    if (exact != byPath_.end()) return &sourceFiles[exact->second];
    auto sized = countBySize_.find(size);
    if (sized == countBySize_.end()) return nullptr;
    // Only files of a size already written are hashed, each once; equal
    // hashes are then confirmed byte for byte, so a collision never shares
    // different data.
    bool ok = false;
    uint64_t hash = HashFileContent(path, ok, DataBuffer());
    if (!ok) return nullptr;
    auto waiting = unhashedBySize_.find(size);
    if (waiting != unhashedBySize_.end()) {
        for (size_t index : waiting->second) {
            _SYMBOL_BLOCK& candidate = sourceFiles[index];
            bool candidateOk = false;
            candidate.contentHash = HashFileContent(candidate.path.c_str(), candidateOk, DataBuffer());
            // A candidate that cannot be read gets no content entry and, with its list dropped
            // below, is not tried again.
            candidate.hashed = candidateOk;
            if (candidateOk) byContent_.emplace(ContentKey(size, candidate.contentHash), index);
        }
        // countBySize_ keeps the size known after this, so later lookups still reach byContent_; a
        // file added later starts a new waiting list.
        unhashedBySize_.erase(waiting);
    }
    auto range = byContent_.equal_range(ContentKey(size, hash));
    for (auto it = range.first; it != range.second; ++it) {
        const _SYMBOL_BLOCK& candidate = sourceFiles[it->second];
        if (candidate.size == size && candidate.contentHash == hash &&
            FilesHaveSameContent(candidate.path.c_str(), path, size, DataBuffer()))
            return &candidate;
    }
    return nullptr;
}

uint8_t* CorvinOuputControl::DataBuffer() {
    if (dataBuffer_.empty()) dataBuffer_.resize(kDataBufferBytes);
    return dataBuffer_.data();
}

// Start sector and size share one key, so both must match: sector 20 with size 4096 is
// 0x1400001000.
const _COVER_BLOCK* CorvinOuputControl::FindCover(uint32_t startSector, uint32_t size) const {
    auto it = coverBySource_.find(uint64_t(startSector) << 32 | size);
    return it == coverBySource_.end() ? nullptr : &covers[it->second];
}

void CorvinOuputControl::AddCover(QuarnellNodeObject* node, uint32_t startSector, uint32_t size, uint32_t sector) {
    covers.push_back({node, sector});
    coverBySource_.emplace(uint64_t(startSector) << 32 | size, covers.size() - 1);
}

// Whatever the allocator's own code was, the caller sees kErrNoImageSpace.
int CorvinOuputControl::ContinuationArea::AllocateContinuationSector(uint32_t& sector) {
    QuarnellMemMgr* mm = control_->Allocator();
    if (!mm) return kErrNoImageSpace;
    SectorRun* run = nullptr;
    int rc = mm->Allocate(&run, &sector, 1);
    return rc == 0 ? 0 : kErrNoImageSpace;
}

// The offset is in bytes, not sectors, and WriteAt64 takes the buffer before it.
int CorvinOuputControl::ContinuationArea::WriteContinuation(uint64_t offset, const uint8_t* bytes, size_t length) {
    return control_->WriteAt64(bytes, offset, length);
}
