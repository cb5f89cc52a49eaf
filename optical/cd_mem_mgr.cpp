/*
 * Hands out the blocks of a disc image in runs and reads the result back as one file. The runs
 * cover the block range without gaps: runs_ owns the records, while usedRuns_ and freeRuns_ index
 * them by first block. A caller claims a run, binds a source to it (host file, memory, spill file
 * or callback), then uses Seek and Read, which fetch bytes from the sources on demand and give
 * zeros where none is bound. Claims, releases and clears hold lock_; binding, patching and reading
 * do not, so a run must not be released while another thread uses it.
 */
#include "optical/cd_mem_mgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "byteio/raw_file.h"
#include "byteio/sector_geometry.h"
#include "imagemodel/preferences.h"

// A block size of 0 falls back to kUserDataSize, and an end before the first block gives an empty
// range, in which each claim fails.
CorvinCDMemMgr::CorvinCDMemMgr(uint32_t blockSize, const char* tempFolder, uint32_t firstBlock, uint32_t endBlock)
    : blockSize_(blockSize ? blockSize : kUserDataSize),
      firstBlock_(firstBlock),
      endBlock_(endBlock < firstBlock ? firstBlock : endBlock),
      tempFolder_(tempFolder ? tempFolder : "") {
    Reset();
}

CorvinCDMemMgr::~CorvinCDMemMgr() { Clear(); }

// Starts over with a single free run over the whole range. Run pointers handed out earlier are
// dead afterwards.
void CorvinCDMemMgr::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    ClearLocked();
    if (endBlock_ > firstBlock_) {
        auto run = std::make_unique<_CD_RUN>();
        run->firstBlock = firstBlock_;
        run->blockCount = endBlock_ - firstBlock_;
        freeRuns_[firstBlock_] = run.get();
        runs_[firstBlock_] = std::move(run);
    }
    freeCount_ = endBlock_ - firstBlock_;
    usedCount_ = 0;
    firstBlockFlag = firstBlock_ != 0;
    position_ = 0;
    size = 0;
    growFlag = false;
    descriptorBlocks = 0;
}

// Unlike Reset, this leaves no free run behind, so claims fail with kCDMemNoRoom until Reset is
// called.
void CorvinCDMemMgr::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    ClearLocked();
}

// The caller holds lock_, except in no-contention use. The spill file is closed before its folder
// is deleted, and the owned blocks go after the runs that may point into them. workFolder is
// deleted with all it contains, so it must never name a folder that holds anything else.
void CorvinCDMemMgr::ClearLocked() {
    CloseHostFile();
    for (auto& entry : runs_) ReleaseSource(entry.second.get());
    runs_.clear();
    usedRuns_.clear();
    freeRuns_.clear();
    usedCount_ = 0;
    freeCount_ = 0;
    size = 0;
    position_ = 0;
    if (spill_) RawFileClose(spill_);
    spill_ = nullptr;
    // Both folders are ours; DeleteFolderTree removes links as entries, so
    // nothing planted in them reaches outside.
    if (!spillFolder_.empty()) DeleteFolderTree(spillFolder_.c_str());
    spillFolder_.clear();
    if (!workFolder.empty()) DeleteFolderTree(workFolder.c_str());
    workFolder.clear();
    ownedBlocks_.clear();
    ownedObjects_.clear();
    fixedBlocks.clear();
}

// Takes over the block and keeps it until the next clear, so that a run bound to it as a memory
// source stays readable. Null is ignored.
void CorvinCDMemMgr::AddOwnedBlock(uint8_t* block) {
    if (block) ownedBlocks_.emplace_back(block);
}

void CorvinCDMemMgr::AddOwnedObject(std::shared_ptr<void> object) {
    if (object) ownedObjects_.push_back(std::move(object));
}

// Claims

_CD_RUN* CorvinCDMemMgr::FindBestFit(uint32_t count) {
    _CD_RUN* best = nullptr;
    for (auto& [first, run] : freeRuns_) {
        if (run->blockCount == count) return run;
        if (run->blockCount < count) continue;
        if (!best) {
            best = run;
        } else if (run->blockCount < best->blockCount &&
                   run->firstBlock + run->blockCount < endBlock_) {
            // The trailing free run is kept for last: it is taken only when
            // no other run is large enough.
            best = run;
        }
    }
    return best;
}

// Cuts count blocks off the front and returns them as a new record; an exact count returns the run
// itself, and 0 or too many gives null. The record passed in stays valid but now starts count
// blocks later. Source and references are not carried over to the new record.
_CD_RUN* CorvinCDMemMgr::SplitRun(_CD_RUN* run, uint32_t count) {
    if (count == run->blockCount) return run;
    if (count > run->blockCount || count == 0) return nullptr;
    auto head = std::make_unique<_CD_RUN>();
    head->firstBlock = run->firstBlock;
    head->blockCount = count;
    head->used = run->used;
    _CD_RUN* made = head.get();
    // The old record keeps the rest and moves to its new first block.
    auto node = runs_.extract(run->firstBlock);
    // Both maps are keyed by first block, so the old entries have to leave before firstBlock
    // changes; the new head then takes over the old key.
    auto& side = run->used ? usedRuns_ : freeRuns_;
    side.erase(run->firstBlock);
    run->firstBlock += count;
    run->blockCount -= count;
    node.key() = run->firstBlock;
    runs_.insert(std::move(node));
    side[run->firstBlock] = run;
    side[made->firstBlock] = made;
    runs_[made->firstBlock] = std::move(head);
    return made;
}

// Moves a run from the free to the used index. Both counters and the image size change with it, so
// they stay in step with the maps.
void CorvinCDMemMgr::MarkUsed(_CD_RUN* run) {
    if (run->used) return;
    freeRuns_.erase(run->firstBlock);
    run->used = true;
    usedRuns_[run->firstBlock] = run;
    usedCount_ += run->blockCount;
    freeCount_ -= run->blockCount;
    UpdateImageSize();
}

// The size runs from block 0 to the end of the highest used run, gaps included: with 2048-byte
// blocks and a last run of 4 blocks at 16, it is 20 * 2048 = 40960.
void CorvinCDMemMgr::UpdateImageSize() {
    if (usedRuns_.empty()) {
        size = 0;
    } else {
        const _CD_RUN* last = usedRuns_.rbegin()->second;
        size = uint64_t(last->firstBlock + last->blockCount) * blockSize_;
    }
}

// Joins a run that is already free with the free runs on both sides. The leftmost record survives
// and the others are deleted, possibly the one passed in. Free runs at 10 (10 blocks), 20 (5) and
// 25 (15) become one at 10 with 40 - 10 = 30 blocks.
void CorvinCDMemMgr::MergeFreeNeighbours(_CD_RUN* run) {
    auto it = runs_.find(run->firstBlock);
    auto first = it;
    while (first != runs_.begin() && !std::prev(first)->second->used) --first;
    auto last = it;
    while (std::next(last) != runs_.end() && !std::next(last)->second->used) ++last;
    if (first == last) return;
    _CD_RUN* keep = first->second.get();
    keep->blockCount = last->second->firstBlock + last->second->blockCount - keep->firstBlock;
    const auto stop = std::next(last);
    for (auto gone = std::next(first); gone != stop;) {
        if (gone->second.get() == hostRun_) CloseHostFile();
        freeRuns_.erase(gone->first);
        gone = runs_.erase(gone);
    }
}

// freeCount_ is the sum over all free runs, so passing the first test does not mean that one run
// is long enough; FindBestFit settles that. A claim is never spread over several runs.
uint8_t CorvinCDMemMgr::Allocate(_CD_RUN** run, uint32_t* firstBlock, uint32_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    if (count == 0 || count > freeCount_) return kCDMemNoRoom;
    _CD_RUN* fit = FindBestFit(count);
    if (!fit) return kCDMemNoRoom;
    _CD_RUN* made = SplitRun(fit, count);
    MarkUsed(made);
    made->references = 1;
    if (run) *run = made;
    if (firstBlock) *firstBlock = made->firstBlock;
    return kCDMemOk;
}

// Rounds up to whole blocks: 2049 bytes take two blocks of 2048. Zero bytes give zero blocks,
// which Allocate refuses.
uint8_t CorvinCDMemMgr::AllocateBytes(_CD_RUN** run, uint32_t* firstBlock, uint64_t bytes) {
    uint64_t blocks = (bytes + blockSize_ - 1) / blockSize_;
    if (blocks > UINT32_MAX) return kCDMemNoRoom;
    return Allocate(run, firstBlock, static_cast<uint32_t>(blocks));
}

// Claims blocks at a fixed address. Without exact, the claim may share a used run that starts
// before start, or be cut at the end of the free run; the caller has to read the returned run to
// learn what it got.
uint8_t CorvinCDMemMgr::AllocAt(_CD_RUN** run, uint32_t start, uint32_t count, bool exact) {
    std::lock_guard<std::mutex> guard(lock_);
    if (count == 0 || count > freeCount_ || start < firstBlock_ || start >= endBlock_) return kCDMemNoRoom;
    _CD_RUN* holder = FindRun(start);
    if (!holder) return kCDMemNoRoom;
    if (holder->used) {
        // A claim inside a used run shares that whole run.
        if (exact) return kCDMemNoRoom;
        ++holder->references;
        if (run) *run = holder;
        return kCDMemOk;
    }
    uint64_t freeEnd = uint64_t(holder->firstBlock) + holder->blockCount;
    if (uint64_t(start) + count > freeEnd) {
        if (exact) return kCDMemNoRoom;
        count = static_cast<uint32_t>(freeEnd - start);
    }
    // With a free run of 100 to 199, start 120 and count 30, the first split leaves holder at 120
    // to 199, and the second returns 120 to 149 and leaves 150 to 199 free.
    if (start > holder->firstBlock) SplitRun(holder, start - holder->firstBlock);
    _CD_RUN* made = SplitRun(holder, count);
    MarkUsed(made);
    made->references = 1;
    if (run) *run = made;
    return kCDMemOk;
}

// Gives back one claim; the blocks become free when the last sharer has released them. After
// kCDMemOk the pointer must not be used again, since the merge may have deleted its record, which
// is why the merge comes last.
uint8_t CorvinCDMemMgr::Release(_CD_RUN* run) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!run || !run->used) return kCDMemBadRun;
    if (run->references > 0 && --run->references > 0) return kCDMemStillShared;
    usedRuns_.erase(run->firstBlock);
    ReleaseSource(run);
    run->used = false;
    run->references = 0;
    usedCount_ -= run->blockCount;
    freeCount_ += run->blockCount;
    freeRuns_[run->firstBlock] = run;
    UpdateImageSize();
    MergeFreeNeighbours(run);
    return kCDMemOk;
}

// The block after the highest used run, or 0 when nothing is used.
int CorvinCDMemMgr::GetUsedEnd(uint32_t* end) {
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t value = 0;
    if (!usedRuns_.empty()) {
        const _CD_RUN* last = usedRuns_.rbegin()->second;
        value = last->firstBlock + last->blockCount;
    }
    if (end) *end = value;
    return 0;
}

// Steps back from the first run that starts after the block, the one candidate that can hold it.
// It takes no lock because AllocAt calls it with lock_ held, and a std::mutex cannot be locked
// twice by one thread.
_CD_RUN* CorvinCDMemMgr::FindRun(uint32_t block) const {
    auto it = runs_.upper_bound(block);
    if (it == runs_.begin()) return nullptr;
    --it;
    _CD_RUN* run = it->second.get();
    return uint64_t(block) < uint64_t(run->firstBlock) + run->blockCount ? run : nullptr;
}

const _CD_RUN* CorvinCDMemMgr::RunAt(uint32_t block) const { return FindRun(block); }

// Sources

void CorvinCDMemMgr::ReleaseSource(_CD_RUN* run) {
    if (run == hostRun_) CloseHostFile();
    run->sourceKind = kRunSourceNone;
    run->path.clear();
    run->path.shrink_to_fit();
    run->hostSize = 0;
    run->hostOffset = 0;
    run->memory = nullptr;
    run->memoryLength = 0;
    run->callback = nullptr;
    run->context = 0;
    run->spillOffset = 0;
}

// Starts an empty spill file and reuses the folder if there is one. The descriptor serves only to
// create the file with mode 0600; later access goes through spill_.
bool CorvinCDMemMgr::OpenSpillFile() {
    if (spill_) RawFileClose(spill_);
    spill_ = nullptr;
    if (spillFolder_.empty()) {
        // A private folder of our own (0700) holds the spill file, so nothing
        // else can place a file or a link at its name.
        if (tempFolder_.empty()) {
            _bufferPtr<char> made = CreateTempFolder(ChosenTempLocation(g_Preferences));
            if (!made.Data() || !made.Data()[0]) return false;
            spillFolder_ = made.Data();
        } else {
            std::string pattern = tempFolder_;
            if (pattern.back() != '/') pattern += '/';
            pattern += "stream-XXXXXX";
            // mkdtemp replaces the six X characters in place, so it needs a writable, terminated
            // copy.
            std::vector<char> text(pattern.begin(), pattern.end());
            text.push_back('\0');
            if (!mkdtemp(text.data())) return false;
            spillFolder_ = text.data();
        }
    }
    std::string path = spillFolder_ + "/" + kSpillFileName;
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    spill_ = RawFileOpen(path.c_str(), "rb+");
    return spill_ != nullptr;
}

// The old source is dropped before the new one is tried: a failed binding leaves the run without a
// source, and it then reads as zeros. Callers have to check for a result other than 0.
int CorvinCDMemMgr::SetRunSource(_CD_RUN* run, uint8_t kind, const void* pointer, uint64_t value) {
    if (!run || !run->used) return 1;
    ReleaseSource(run);
    switch (kind) {
    case kRunSourceNone:
        return 0;
    case kRunSourceHostFile: {
        if (!pointer) return 1;
        // The size laid out is fixed here: a file that is shorter when read
        // fails the read instead of giving zeros as data.
        CorvinRAWFile* file = RawFileOpen(static_cast<const char*>(pointer), "rb");
        if (!file) return 1;
        RawFileSeek(file, 0, 0, 2);
        run->hostSize = RawFileTell(file);
        RawFileClose(file);
        run->path = static_cast<const char*>(pointer);
        run->sourceKind = kind;
        return 0;
    }
    case kRunSourceMemory:
        // The layout writer binds blocks it owns and may patch later.
        run->memory = static_cast<uint8_t*>(const_cast<void*>(pointer));
        // The bytes are not copied, so they must live as long as the binding. A null pointer gives
        // length 0, and the run reads as zeros.
        run->memoryLength = pointer ? value : 0;
        run->sourceKind = kind;
        return 0;
    case kRunSourceSpill: {
        if (!pointer || value == 0 || value > UINT32_MAX) return 1;
        if (!spill_ && !OpenSpillFile()) return 1;
        // Reads and patches move the shared file position, so each record is appended after a seek
        // to the end. It is a 4-byte length, low byte first, then the data: 300 is stored as 2C 01
        // 00 00. spillOffset points at the length.
        if (RawFileSeek(spill_, 0, 0, 2) != 0) return 1;
        uint64_t offset = RawFileTell(spill_);
        uint8_t word[4];
        for (int i = 0; i < 4; ++i) word[i] = static_cast<uint8_t>(value >> (8 * i));
        if (RawFileWrite(word, 1, 4, spill_) != 4 || RawFileWrite(pointer, 1, value, spill_) != value) return 1;
        run->spillOffset = offset;
        run->sourceKind = kind;
        return 0;
    }
    default:
        return 1;
    }
}

// Binds part of a file without opening it, so a missing or short file shows up at the first read.
// The range may not exceed the run; if it is shorter, the rest reads as zeros.
int CorvinCDMemMgr::SetRunHostRange(_CD_RUN* run, const char* path, uint64_t fileOffset, uint64_t bytes) {
    if (!run || !run->used || !path || !*path || bytes > run->Bytes(blockSize_)) return 1;
    ReleaseSource(run);
    run->path = path;
    run->hostOffset = fileOffset;
    run->hostSize = bytes;
    run->sourceKind = kRunSourceHostFile;
    return 0;
}

int CorvinCDMemMgr::SetRunSource(_CD_RUN* run, CDRunSourceCallback callback, uintptr_t context) {
    if (!run || !run->used || !callback) return 1;
    ReleaseSource(run);
    run->callback = callback;
    run->context = context;
    run->sourceKind = kRunSourceCallback;
    return 0;
}

// Overwrites bytes of a memory or spill source; other kinds are refused. The data never grows:
// with 100 bytes stored, a patch of 20 at offset 90 writes 10 and still returns 0.
int CorvinCDMemMgr::PatchRunData(_CD_RUN* run, uint64_t offset, const void* data, uint32_t length) {
    if (!run || !run->used || !data) return 1;
    if (run->sourceKind == kRunSourceMemory) {
        if (!run->memory || offset >= run->memoryLength) return 1;
        uint64_t n = std::min<uint64_t>(length, run->memoryLength - offset);
        std::memcpy(run->memory + offset, data, n);
        return 0;
    }
    if (run->sourceKind == kRunSourceSpill && spill_) {
        uint8_t word[4];
        if (RawFileSeek(spill_, SeekLow(run->spillOffset), SeekHigh(run->spillOffset), 0) != 0 ||
            RawFileRead(word, 1, 4, spill_) != 4)
            return 1;
        uint32_t stored = word[0] | word[1] << 8 | word[2] << 16 | uint32_t(word[3]) << 24;
        if (offset >= stored) return 1;
        uint64_t n = std::min<uint64_t>(length, stored - offset);
        int64_t at = static_cast<int64_t>(run->spillOffset + 4 + offset);
        if (RawFileSeek(spill_, SeekLow(at), SeekHigh(at), 0) != 0) return 1;
        return RawFileWrite(data, 1, n, spill_) == n ? 0 : 1;
    }
    return 1;
}

// Reading

void CorvinCDMemMgr::CloseHostFile() {
    if (hostFd_ >= 0) ::close(hostFd_);
    hostFd_ = -1;
    hostRun_ = nullptr;
}

namespace {

// A regular file for reading, or -1. Non-blocking until it is known to be
// one: a FIFO put at the path would otherwise wait for ever for a writer.
int OpenRegularFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// pread may deliver less than asked or be interrupted, so it is repeated until count is reached.
// End of file before that is a failure.
bool ReadFully(int fd, uint8_t* destination, uint32_t count, uint64_t at) {
    while (count > 0) {
        const ssize_t n = ::pread(fd, destination, count, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        destination += n;
        count -= static_cast<uint32_t>(n);
        at += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

uint32_t CorvinCDMemMgr::ReadHostFile(_CD_RUN* run, uint8_t* destination, uint64_t offset, uint32_t count) {
    if (run != hostRun_) {
        CloseHostFile();
        hostFd_ = OpenRegularFile(run->path.c_str());
        if (hostFd_ < 0) return 0;
        hostRun_ = run;
    }
    // Bytes behind the recorded size are block padding: for a 5000-byte file, a read of 2048 at
    // offset 4096 takes 904 bytes from the file and adds 1144 zeros.
    uint32_t fromFile = offset < run->hostSize ? static_cast<uint32_t>(std::min<uint64_t>(count, run->hostSize - offset)) : 0;
    // A file cut or unreadable since the layout fails the read; bytes it
    // grew by are not ours.
    if (fromFile && !ReadFully(hostFd_, destination, fromFile, run->hostOffset + offset)) {
        CloseHostFile();
        return 0;
    }
    std::memset(destination + fromFile, 0, count - fromFile);
    return count;
}

// Reads within one run and cuts count at its end. Padding counts as delivered, so a result below
// the cut count means that the source failed.
uint32_t CorvinCDMemMgr::ReadRun(_CD_RUN* run, uint8_t* destination, uint64_t offset, uint32_t count) {
    if (!run) return 0;
    uint64_t bytes = run->Bytes(blockSize_);
    if (offset >= bytes) return 0;
    count = static_cast<uint32_t>(std::min<uint64_t>(count, bytes - offset));
    if (!run->used || run->sourceKind == kRunSourceNone) {
        std::memset(destination, 0, count);
        return count;
    }
    switch (run->sourceKind) {
    case kRunSourceHostFile:
        return ReadHostFile(run, destination, offset, count);
    case kRunSourceMemory: {
        uint32_t n = offset < run->memoryLength ? static_cast<uint32_t>(std::min<uint64_t>(count, run->memoryLength - offset)) : 0;
        if (n) std::memcpy(destination, run->memory + offset, n);
        std::memset(destination + n, 0, count - n);
        return count;
    }
    case kRunSourceCallback:
        // The callback fills the whole request and returns 0, or the read counts as failed; there
        // is no partial result.
        return run->callback(run, run->context, destination, offset, count) == 0 ? count : 0;
    case kRunSourceSpill: {
        if (!spill_) return 0;
        uint8_t word[4];
        if (RawFileSeek(spill_, SeekLow(run->spillOffset), SeekHigh(run->spillOffset), 0) != 0 ||
            RawFileRead(word, 1, 4, spill_) != 4)
            return 0;
        uint32_t stored = word[0] | word[1] << 8 | word[2] << 16 | uint32_t(word[3]) << 24;
        uint32_t n = offset < stored ? static_cast<uint32_t>(std::min<uint64_t>(count, stored - offset)) : 0;
        if (n) {
            int64_t at = static_cast<int64_t>(run->spillOffset + 4 + offset);
            if (RawFileSeek(spill_, SeekLow(at), SeekHigh(at), 0) != 0 || RawFileRead(destination, 1, n, spill_) != n)
                return 0;
        }
        std::memset(destination + n, 0, count - n);
        return count;
    }
    default:
        return 0;
    }
}

// The image is filled through its runs, not through the file interface, so opening, creating and
// writing are refused while IsOpen reports true.
bool CorvinCDMemMgr::Open(const char*, const char*) { return false; }
uint32_t CorvinCDMemMgr::Write(const void*, uint32_t) { return 0; }
void CorvinCDMemMgr::Close() {}
bool CorvinCDMemMgr::IsOpen() { return true; }
bool CorvinCDMemMgr::Create(const char*) { return false; }
uint64_t CorvinCDMemMgr::Tell() { return position_; }

int CorvinCDMemMgr::Seek(uint32_t low, int32_t high, int origin) {
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(position_); break;
    case 2: base = static_cast<int64_t>(size); break;
    default: return 0;  // another origin keeps the position
    }
    uint64_t target = 0;
    // A target that cannot be resolved ends up at the image's end, as one beyond it does. The
    // result is 0 either way, so only Tell shows where the position landed.
    if (!ResolveSeekTarget(base, SeekOffset(low, high), target)) target = UINT64_MAX;
    position_ = std::min<uint64_t>(target, size);
    return 0;
}

uint32_t CorvinCDMemMgr::Read(void* buffer, uint32_t bytes) {
    // Reading stops at the image size: the free blocks behind the last used
    // run are no part of the image.
    if (position_ >= size) return 0;
    bytes = static_cast<uint32_t>(std::min<uint64_t>(bytes, size - position_));
    uint64_t blockIndex = position_ / blockSize_;
    // Positions before firstBlock_ belong to no run and read as 0 bytes; a caller has to seek to
    // the first block when the range does not start at 0.
    _CD_RUN* run = blockIndex < firstBlock_ ? nullptr : FindRun(static_cast<uint32_t>(blockIndex));
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    while (run && bytes > 0) {
        uint64_t offset = position_ - uint64_t(run->firstBlock) * blockSize_;
        uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(bytes, run->Bytes(blockSize_) - offset));
        uint32_t got = ReadRun(run, out + total, offset, chunk);
        position_ += got;
        total += got;
        bytes -= got;
        if (got < chunk) break;
        // Runs adjoin each other, so the next record continues at the current position. Free runs
        // between used ones are passed through as zeros.
        auto next = runs_.upper_bound(run->firstBlock);
        run = next == runs_.end() ? nullptr : next->second.get();
    }
    if (run != hostRun_) CloseHostFile();
    return total;
}
