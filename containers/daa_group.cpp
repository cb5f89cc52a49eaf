/*
 * Joins part files into one continuous read-only stream and finds the whole set from any one of
 * its files. CorvinDAAGroupIO::Open resolves a volume to its main file, takes the part sizes from
 * the header there and hands a list to the base Open, which gives each part its start in the
 * stream. Read splits a request with MapRange and fetches the pieces through the virtual ReadPart,
 * where the derived class can ask for a missing file. The sizes of a split set come from the
 * header, so a missing volume is noticed only when it is read.
 */
#include "containers/daa_group.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "containers/corvin_file.h"
#include "containers/daa_header.h"

namespace {

constexpr size_t kMaxModeLength = 19;
// The path buffer handed to the query callback.
constexpr size_t kQueryPathBytes = 1024;
// A caller that keeps answering with a path that does not open is asked no
// more than this often for one part.
constexpr int kMaxPartQueries = 16;

// opened separates a file that cannot be opened from one too short for a signature;
// CorvinDAAGroupIO::Open reports them as different errors.
bool ReadFirstBytes(const char* path, uint8_t (&first)[daa::kSignatureSize], bool& opened) {
    CorvinRAWFile* file = RawFileOpen(path, "rb");
    opened = file != nullptr;
    if (!file) return false;
    const bool whole = RawFileRead(first, 1, sizeof first, file) == sizeof first;
    RawFileClose(file);
    return whole;
}

}  // namespace

bool IsDAAImage(const char* path, uint32_t* kind) {
    uint8_t first[daa::kSignatureSize];
    bool opened = false;
    if (!path || !ReadFirstBytes(path, first, opened)) return false;
    const daa::Signature signature = daa::ClassifySignature(first);
    if (signature == daa::Signature::None) return false;
    if (kind) *kind = signature == daa::Signature::Main ? 0 : 1;
    return true;
}

CorvinGroupIO::~CorvinGroupIO() {
    if (IsOpen()) Close();
}

// Starts are running totals, whatever start the caller passed: parts of 100 and 50 bytes get 0 and
// 100, and total_ ends at 150. A rejected mode returns before Close, so a group already open stays
// as it was.
bool CorvinGroupIO::Open(const std::vector<_CORVIN_GROUP_INFO>& parts, const char* mode) {
    if (!mode || std::strlen(mode) > kMaxModeLength) return false;
    if (IsOpen()) Close();
    for (const _CORVIN_GROUP_INFO& part : parts) {
        if (part.name.empty()) break;
        _CORVIN_GROUP_INFO copy = part;
        copy.start = total_;
        // Tested by subtraction, since a sum that had wrapped would look like a small valid total.
        if (part.size > std::numeric_limits<uint64_t>::max() - total_) {
            Close();
            return false;
        }
        total_ += part.size;
        parts_.push_back(std::move(copy));
    }
    mode_ = mode;
    groupPosition_ = 0;
    return !parts_.empty();
}

bool CorvinGroupIO::Open(const char*, const char*) { return false; }

void CorvinGroupIO::Close() {
    groupPosition_ = 0;
    total_ = 0;
    mode_.clear();
    parts_.clear();
}

int CorvinGroupIO::Seek(uint32_t low, int32_t high, int origin) {
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(groupPosition_); break;
    case 2: base = static_cast<int64_t>(total_); break;
    default: return kSeekDone;
    }
    uint64_t target;
    // The halves form one signed 64-bit offset: high -1 with low 0xFFFFFFF0 is -16.
    const int64_t offset = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
    if (ResolveSeekTarget(base, offset, target)) groupPosition_ = std::min(target, total_);
    return kSeekDone;
}

// For parts of 100 and 50 bytes, position 90 and length 30 give the pieces {0, 90, 10} and {1, 0,
// 20}. A piece length has 32 bits, so a caller must not ask for more than that at once; Read caps
// its request for this reason.
size_t CorvinGroupIO::MapRange(std::vector<_CORVIN_ADDR_MAP>& pieces, uint64_t position, uint64_t length) const {
    pieces.clear();
    if (position >= total_ || length > total_ - position) return 0;
    uint64_t at = position, left = length;
    for (uint32_t i = 0; i < parts_.size() && left > 0; ++i) {
        const _CORVIN_GROUP_INFO& part = parts_[i];
        if (at >= part.start + part.size) continue;
        const uint64_t inPart = at - part.start;
        const uint64_t take = std::min(left, part.size - inPart);
        pieces.push_back({i, inPart, static_cast<uint32_t>(take)});
        at += take;
        left -= take;
    }
    return pieces.size();
}

size_t CorvinGroupIO::Read(void* buffer, size_t size, size_t count) {
    size_t bytes;
    if (__builtin_mul_overflow(size, count, &bytes) || groupPosition_ >= total_) return 0;
    // One piece length is 32 bits; callers read far less at a time.
    bytes = static_cast<size_t>(std::min<uint64_t>({bytes, total_ - groupPosition_, UINT32_MAX}));
    std::vector<_CORVIN_ADDR_MAP> pieces;
    MapRange(pieces, groupPosition_, bytes);
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    for (const _CORVIN_ADDR_MAP& piece : pieces) {
        const uint32_t got = ReadPart(piece.part, piece.offset, out + done, piece.length);
        done += got;
        // Going on after a short piece would put the next part's bytes in the wrong place, so the
        // read ends here and the position moves only past what arrived.
        if (got != piece.length) break;
    }
    groupPosition_ += done;
    return done;
}

size_t CorvinGroupIO::Write(const void*, size_t, size_t) { return 0; }

uint64_t CorvinGroupIO::Tell() { return groupPosition_; }

bool CorvinGroupIO::IsOpen() { return !parts_.empty(); }

int CorvinGroupIO::VPrintf(const char*, va_list) { return 0; }

uint32_t CorvinGroupIO::ReadFromFile(const std::string& name, uint64_t at, void* buffer, uint32_t length) {
    CorvinRAWFile* file = RawFileOpen(name.c_str(), "rb");
    if (!file) return 0;
    uint32_t got = 0;
    if (at <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
        RawFileSeek(file, SeekLow(static_cast<int64_t>(at)), SeekHigh(static_cast<int64_t>(at)), 0) == 0)
        got = static_cast<uint32_t>(RawFileRead(buffer, 1, length, file));
    RawFileClose(file);
    return got;
}

uint32_t CorvinGroupIO::ReadPart(uint32_t part, uint64_t offset, void* buffer, uint32_t length) {
    if (part >= parts_.size()) return 0;
    // Piece offsets count from the start of the part's data, so the bytes skipped at the front of
    // the file are added back.
    return ReadFromFile(parts_[part].name, offset + parts_[part].dataOffset, buffer, length);
}

// Tests whether the part opens and, if not, asks the owner for its path, up to kMaxPartQueries
// times. A nonzero answer sets cancelled and gives up. A path that opens replaces the part's name,
// so later reads go straight to it.
uint32_t CorvinDAAGroupIO::ReadPart(uint32_t part, uint64_t offset, void* buffer, uint32_t length) {
    if (part >= parts_.size()) return 0;
    _CORVIN_GROUP_INFO& info = parts_[part];
    CorvinRAWFile* probe = RawFileOpen(info.name.c_str(), "rb");
    for (int asked = 0; !probe && asked < kMaxPartQueries; ++asked) {
        if (!owner_ || !owner_->queryCallback) return 0;
        char path[kQueryPathBytes] = {};
        // The buffer carries both question and answer: it holds the recorded name, cut to 1023
        // characters, and the callback may overwrite it.
        info.name.copy(path, sizeof path - 1);
        if (owner_->queryCallback(owner_, kQueryMissingPart, path, path) != 0) {
            owner_->cancelled = true;
            return 0;
        }
        path[sizeof path - 1] = '\0';
        // A path without a DAA signature is refused, and still uses up one of the attempts.
        if (!IsDAAImage(path, nullptr)) continue;
        probe = RawFileOpen(path, "rb");
        if (probe) info.name = path;
    }
    if (!probe) return 0;
    RawFileClose(probe);
    return ReadFromFile(info.name, offset + info.dataOffset, buffer, length);
}

bool CorvinDAAGroupIO::Open(const char* path, const char* mode) {
    lastError = kNone;
    if (IsOpen()) Close();
    if (!path || !mode || std::strcmp(mode, "rb") != 0) {
        lastError = kPartNotOpened;
        return false;
    }
    uint8_t first[daa::kSignatureSize];
    bool opened = false;
    if (!ReadFirstBytes(path, first, opened)) {
        lastError = opened ? kHeaderShort : kPartNotOpened;
        return false;
    }
    std::string mainPath = path;
    switch (daa::ClassifySignature(first)) {
    case daa::Signature::Main: break;
    case daa::Signature::Volume: mainPath = daa::MainPathOfVolume(path); break;
    case daa::Signature::None: mainPath.clear(); break;
    }
    if (mainPath.empty()) {
        lastError = kNotDaaOrNaming;
        return false;
    }

    CorvinRAWFile* main = RawFileOpen(mainPath.c_str(), "rb");
    if (!main) {
        lastError = kPartNotOpened;
        return false;
    }
    uint32_t headerSize = 0;
    std::vector<uint8_t> header(daa::kSignatureSize + 4);
    const bool headWhole = RawFileRead(header.data(), 1, header.size(), main) == header.size();
    const bool isMain = headWhole && daa::ClassifySignature(header) == daa::Signature::Main;
    const bool sizeOk = isMain && daa::ReadHeaderSize(header, headerSize);
    if (sizeOk) {
        header.resize(headerSize);
        // The bytes read so far belong to the header, so it is read again from the start.
        RawFileSeek(main, 0, 0, 0);
    }
    const bool headerWhole = sizeOk && RawFileRead(header.data(), 1, headerSize, main) == headerSize;
    uint64_t mainSize = 0;
    if (RawFileSeek(main, 0, 0, 2) == 0) mainSize = RawFileTell(main);
    // Closed before the results are judged, so that none of the returns below has to do it.
    RawFileClose(main);
    if (!headWhole || (isMain && !sizeOk) || (sizeOk && !headerWhole)) {
        lastError = kHeaderShort;
        return false;
    }
    if (!isMain) {
        lastError = kNotDaaOrNaming;
        return false;
    }

    daa::Split split;
    if (!daa::ParseSplit(header, split)) {
        lastError = kCannotJoin;
        return false;
    }
    std::vector<_CORVIN_GROUP_INFO> parts;
    // Without a part list the main file is the whole stream, and its size is taken from the file
    // itself.
    if (split.partSizes.empty()) {
        parts.push_back({mainPath, 0, mainSize, 0});
    } else {
        for (uint32_t i = 1; i <= split.partSizes.size(); ++i) {
            // The main file counts from its first byte, because its header and the block table are
            // read through the stream; later volumes join in after their own header.
            const uint32_t dataOffset = i == 1 ? 0 : daa::kVolumeHeaderSize;
            const uint64_t partSize = split.partSizes[i - 1];
            std::string name = daa::PartPath(mainPath, split.naming, i);
            if (name.empty()) break;
            if (partSize < dataOffset) {
                lastError = kCannotJoin;
                return false;
            }
            parts.push_back({std::move(name), 0, partSize - dataOffset, dataOffset});
        }
    }
    if (!CorvinGroupIO::Open(parts, "rb")) {
        lastError = kCannotJoin;
        return false;
    }
    return true;
}
