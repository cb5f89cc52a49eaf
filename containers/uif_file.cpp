/*
 * Opens a UIF compressed disc image and serves its contents as one flat read-only image. Open
 * works from the end of the file: the trailer gives sizes and cipher settings, SetUpKeys readies
 * the ciphers, LoadBlockTable collects the block entries, and TableIsSound sorts and checks them.
 * Read then finds the block for its position by binary search and decodes it into a cache of one
 * block. That order matters, since decoding needs the sector size, scheme and cipher, and the
 * search needs the sorted table. Once the host file is open, a failure ends in Close, which drops
 * table, cache and keys.
 */
#include "containers/uif_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "byteio/engine_error.h"
#include "common/byte_order.h"
#include "containers/uif_keys.h"
#include "byteio/raw_file.h"
#include "containers/uif_writer.h"

namespace {

constexpr int kMaxPasswordAttempts = 3;

bool TagIs(const uint8_t* bytes, const char* tag) { return std::memcmp(bytes, tag, 4) == 0; }

// The writer stores whole sectors; a stored block may still end early inside
// its last sector. Bytes that fill another number of sectors were cut for
// another sector size than the trailer's.
bool StoredBlockFits(const _ISO_COMPRESS_BLOCK_ITEM& e, uint32_t sectorSize) {
    // With 2048-byte sectors and 4 of them, lengths from 6145 to 8192 fit. The sector count must
    // not be zero, or the subtraction below would wrap; TableIsSound rejects such entries
    // beforehand.
    const uint64_t whole = uint64_t{e.sectorCount} * sectorSize;
    return e.storedLength <= whole && e.storedLength > whole - sectorSize;
}

}  // namespace

CorvinUIFFile::CorvinUIFFile() { readOnly = true; }

// Keys are cleared even when nothing is open, because SetPassword can be called without a file.
CorvinUIFFile::~CorvinUIFFile() {
    if (IsOpen()) Close();
    ClearKeys();
}

// Key, password flag and cipher go together, so passwordSet never claims a key that has been
// wiped.
void CorvinUIFFile::ClearKeys() {
    WipeSecret(&desKeys_, sizeof desKeys_);
    passwordSet = 0;
    dataCipher_.Reset();
    cascadeInUse = 0;
}

bool CorvinUIFFile::ReadHostAt(uint64_t offset, void* buffer, size_t bytes) {
    // Written as a subtraction because offsets come from the file: offset + bytes could wrap and
    // pass.
    if (offset > fileSize_ || bytes > fileSize_ - offset) return false;
    // Each read seeks first, so other users of the handle, such as CheckDigest, need not restore
    // its position.
    if (RawFileSeek(raw, SeekLow(static_cast<int64_t>(offset)), SeekHigh(static_cast<int64_t>(offset)), 0) != 0)
        return false;
    return RawFileRead(buffer, 1, bytes, raw) == bytes;
}

bool CorvinUIFFile::ReadTrailer(UIFTrailer& trailer, uint8_t rawTrailer[kUifTrailerSize]) {
    // The order counts: the size test keeps the subtraction from wrapping, and the trailer is
    // parsed only after it was read in full.
    return fileSize_ > kUifTrailerSize && ReadHostAt(fileSize_ - kUifTrailerSize, rawTrailer, kUifTrailerSize) &&
           ParseUifTrailer(rawTrailer, trailer) && UifTrailerIsValid(trailer, fileSize_);
}

// The record area starts below the trailer and inside the file.
bool CorvinUIFFile::TailIsValid(const UIFTrailer& trailer) const {
    // Callers subtract tailLength from fileSize_ to find the first record, so this must hold
    // before they do.
    return trailer.tailLength > kUifTrailerSize && trailer.tailLength <= fileSize_;
}

bool CorvinUIFFile::Open(const char* path, const char* mode) {
    // Closing an open file also clears the keys, so a password meant for the next file has to be
    // set after Close.
    if (IsOpen()) Close();
    openError = 0;
    cancelled = false;
    if (!CorvinFile::Open(path, mode)) {
        ClearKeys();
        return false;
    }
    // Only the cipher is reset here. desKeys_ and passwordSet stay, so a password given before
    // Open is tried before the user is asked.
    dataCipher_.Reset();
    cascadeInUse = 0;
    wrongPassword_ = false;
    // The base class leaves the host file's length in `size`. It is kept apart because `size`
    // becomes the unpacked image's length below, while ReadHostAt still needs the host's.
    fileSize_ = size;

    UIFTrailer trailer;
    uint8_t rawTrailer[kUifTrailerSize];
    // Filled only for the cascade scheme, whose table and data use different selections. While it
    // is inactive the table is decrypted with dataCipher_, like the blocks.
    UifCipher tableCipher;
    // Each failure says what it found: a newer revision, a password that
    // does not open the file, or a file that does not hold together (cut
    // short, or damaged).
    int failure = 0;
    // The first failure ends the chain, and each test relies on those before it: the revision is
    // settled before the keys are read by its rules, and the tail length before the records are
    // located with it.
    if (!ReadTrailer(trailer, rawTrailer)) {
        failure = kErrUifDamaged;
    } else if (trailer.revision > kUifMaxRevision) {
        failure = kErrUifVersion;
    } else if (!TailIsValid(trailer)) {
        failure = kErrUifDamaged;
    } else if (!SetUpKeys(trailer, rawTrailer, tableCipher)) {
        failure = wrongPassword_ ? kErrUifWrongPassword : kErrUifDamaged;
    } else if (!LoadBlockTable(fileSize_ - trailer.tailLength, tableCipher.Active() ? tableCipher : dataCipher_) ||
               !TableIsSound(trailer) || !FirstPackedBlockFits()) {
        failure = kErrUifDamaged;
    }
    // The table is loaded or the open has failed; either way this key is no longer needed.
    tableCipher.Reset();
    if (failure != 0) {
        // A stop asked for at the password question is no fault of the file.
        if (!cancelled) openError = uint32_t(failure);
        Close();
        return false;
    }
    std::memcpy(digest_, trailer.digest, sizeof digest_);
    recordAreaOffset_ = trailer.recordAreaOffset;
    imageSize_ = trailer.ImageSize();
    size = imageSize_;
    position = 0;
    // The trial decoding in FirstPackedBlockFits left its bytes in cache_, so reading starts from
    // an empty cache.
    cachedBlock_ = -1;
    cache_.clear();
    return true;
}

CorvinUIFFile::DigestCheck CorvinUIFFile::CheckDigest(const std::function<bool()>& goOn) {
    if (!raw || fileSize_ <= kUifTrailerSize) return DigestCheck::kUnread;
    // A lambda without captures can serve as a plain callback, so goOn travels through the user
    // pointer. An empty function means carry on. The const_cast below only satisfies the void
    // pointer; the function is read as const here.
    const UIFProgressCallback step = [](void* user, uint64_t, uint64_t) -> uint8_t {
        const auto& go = *static_cast<const std::function<bool()>*>(user);
        return !go || go() ? 1 : 0;
    };
    return CompareFileDigest(raw, fileSize_ - kUifTrailerSize, digest_, step,
                             const_cast<std::function<bool()>*>(&goOn));
}

bool CorvinUIFFile::SetUpKeys(const UIFTrailer& trailer, const uint8_t rawTrailer[kUifTrailerSize],
                              UifCipher& tableCipher) {
    sectorCount = trailer.sectorCount;
    sectorSize = trailer.sectorSize;
    flags = trailer.flags;
    // Before revision 3 the scheme byte is not consulted and zlib is assumed. ReadSideRecord
    // applies the same rule and must change with this one.
    scheme = trailer.revision < 3 ? uint8_t{kUifSchemeZlib} : trailer.scheme;
    if (scheme > kUifSchemeCascade) return false;
    keyIndex = trailer.revision >= 2 ? trailer.keyIndex : 0;
    // Outside the cascade scheme an index with no built-in phrase counts as 0, which means no
    // encryption further down.
    if (scheme != kUifSchemeCascade && keyIndex > kUifBuiltInPassPhrases) keyIndex = 0;

    if (flags & kUifFlagPassword) {
        // A password overrides any built-in key the trailer names.
        keyIndex = 0;
        uint8_t check[kUifPasswordCheckSize];
        const uint64_t recordStart = fileSize_ - trailer.tailLength;
        uint64_t at = recordStart;
        bool found = false;
        // The walk has a step limit besides the file's end, so a damaged file full of tiny records
        // cannot hold it up for long.
        for (int steps = 0; steps < kUifMaxRecords && at + kUifRecordHeaderSize <= fileSize_; ++steps) {
            uint8_t header[kUifRecordHeaderSize];
            if (!ReadHostAt(at, header, sizeof header) || TagIs(header, kUifTrailerTag)) break;
            // The length counts the payload only, so the next record lies header size plus length
            // further on.
            const uint32_t length = ReadLe32(header + 4);
            if (TagIs(header, kUifPasswordCheckTag)) {
                // A check record of the wrong size ends the search as not found; later records are
                // not tried.
                found = length == kUifPasswordCheckSize && ReadHostAt(at + kUifRecordHeaderSize, check, sizeof check);
                break;
            }
            at += kUifRecordHeaderSize + length;
        }
        // Without a check record nobody is asked and wrongPassword_ stays false, so Open reports
        // damage instead of a wrong password.
        if (!found || !AskForPassword(check, rawTrailer)) return false;
        dataCipher_.SetDes(desKeys_);
        return true;
    }
    // Neither password nor key: both ciphers stay reset.
    if (keyIndex == 0) return true;
    if (scheme == kUifSchemeCascade) {
        uint8_t key[kUifCascadeKeySize];
        // One key serves both ciphers; only the selections for table and data differ.
        UifCascadeKey(trailer.keySelector, key);
        tableCipher.SetCascade(UifTableSelection(keyIndex, trailer.keySelector), key);
        dataCipher_.SetCascade(UifDataSelection(keyIndex, trailer.keySelector), key);
        WipeSecret(key, sizeof key);
        cascadeInUse = 1;
        return true;
    }
    char phrase[kPassPhraseBufferSize];
    UifBuiltInPassPhrase(keyIndex, phrase);
    SetPassword(phrase);
    WipeSecret(phrase, sizeof phrase);
    dataCipher_.SetDes(desKeys_);
    // The built-in phrase went through the user's password fields. They are cleared so that a
    // later Open does not take it for a password the user gave.
    passwordSet = 0;
    WipeSecret(&desKeys_, sizeof desKeys_);
    return true;
}

bool CorvinUIFFile::CheckPassword(const uint8_t check[kUifPasswordCheckSize],
                                  const uint8_t rawTrailer[kUifTrailerSize]) {
    uint8_t copy[kUifPasswordCheckSize];
    std::memcpy(copy, check, sizeof copy);
    DesDecryptBlocks(desKeys_, copy, sizeof copy / 8);
    // The check record is an encrypted copy of the trailer. Its tail length and digest are
    // replaced by the real ones and so take no part in the comparison; every other trailer byte
    // must match.
    std::memcpy(copy + kTrTailLength, rawTrailer + kTrTailLength, 4);
    std::memcpy(copy + kTrDigest, rawTrailer + kTrDigest, 16);
    const bool right = std::memcmp(copy, rawTrailer, kUifTrailerSize) == 0;
    WipeSecret(copy, sizeof copy);
    return right;
}

bool CorvinUIFFile::AskForPassword(const uint8_t check[kUifPasswordCheckSize],
                                   const uint8_t rawTrailer[kUifTrailerSize]) {
    // Asked for and not given (no one to ask, or no answer) counts as wrong.
    wrongPassword_ = true;
    for (uint32_t attempt = 0; attempt < kMaxPasswordAttempts; ++attempt) {
        // A password set beforehand uses up the first attempt without a question. If it is wrong,
        // two questions remain, numbered 1 and 2.
        if (!passwordSet) {
            if (!queryCallback) break;
            // The callback gets a copy, so it cannot change the loop's counter.
            uint32_t asked = attempt;
            // A non-zero answer means stop. Open then leaves openError at 0.
            if (queryCallback(this, kQueryPassword, &asked, nullptr) != 0) {
                cancelled = true;
                break;
            }
            // The callback answers by calling SetPassword on this object; if it did not, there is
            // nothing to check.
            if (!passwordSet) break;
        }
        if (CheckPassword(check, rawTrailer)) {
            wrongPassword_ = false;
            return true;
        }
        // Clearing the flag makes the next round ask again instead of retrying the same key.
        WipeSecret(&desKeys_, sizeof desKeys_);
        passwordSet = 0;
    }
    // Also reached by the breaks above, for instance when the callback set a password and then
    // cancelled.
    WipeSecret(&desKeys_, sizeof desKeys_);
    passwordSet = 0;
    return false;
}

int CorvinUIFFile::SetPassword(const char* text) {
    // Only derives the key; whether it is right shows when CheckPassword runs during Open.
    DesKeyFromPassPhrase(desKeys_, text, kPassPhraseBufferSize);
    passwordSet = 1;
    return 1;
}

bool CorvinUIFFile::LoadBlockTable(uint64_t recordStart, const UifCipher& tableCipher) {
    table_.clear();
    uint64_t at = recordStart;
    for (int steps = 0; steps < kUifMaxRecords && at + kUifRecordHeaderSize <= fileSize_; ++steps) {
        uint8_t header[kUifRecordHeaderSize];
        if (!ReadHostAt(at, header, sizeof header) || TagIs(header, kUifTrailerTag)) break;
        const uint32_t length = ReadLe32(header + 4);
        // The payload starts with two 32-bit words, so a table record of 8 bytes or fewer holds no
        // entries and is passed over. AddTableRecord relies on this when it subtracts 8.
        if (TagIs(header, kUifBlockTableTag) && length > 8 &&
            !AddTableRecord(at + kUifRecordHeaderSize, length, tableCipher))
            break;
        at += kUifRecordHeaderSize + length;
    }
    // A table may be spread over several records. Entries added before a failed record stay, so
    // only an empty table fails here; TableIsSound judges the rest.
    return !table_.empty();
}

// One "blhr" record: compressed flag, entry count, then the entries stored or
// compressed. Counts are checked against the payload and the table's bound
// before anything is allocated. False ends the walk.
bool CorvinUIFFile::AddTableRecord(uint64_t payloadAt, uint32_t payloadLength, const UifCipher& tableCipher) {
    uint8_t head[8];
    if (!ReadHostAt(payloadAt, head, sizeof head)) return false;
    const uint32_t compressed = ReadLe32(head), count = ReadLe32(head + 4);
    const uint64_t tableBytes = uint64_t{count} * kUifEntrySize;
    const uint64_t dataBytes = payloadLength - 8;
    // The bound covers all table records together, not just this one.
    if (tableBytes + table_.size() * kUifEntrySize > kUifMaxTableBytes) return false;
    // A plain payload may be longer than its entries need; the surplus is not read.
    if (!compressed && dataBytes < tableBytes) return false;
    if (compressed && dataBytes > kUifMaxTableBytes) return false;

    std::vector<uint8_t> entries(static_cast<size_t>(tableBytes));
    if (compressed) {
        std::vector<uint8_t> packed(static_cast<size_t>(dataBytes));
        if (!ReadHostAt(payloadAt + 8, packed.data(), packed.size())) return false;
        // Decryption comes first, since the entries were compressed and then encrypted.
        tableCipher.Decrypt(packed.data(), packed.size());
        // Goes in as the room available and comes back as the bytes written; fewer than the count
        // calls for is a failure.
        size_t produced = entries.size();
        if (UifDecompress(scheme, entries.data(), &produced, packed.data(), packed.size()) != 0 ||
            produced < entries.size())
            return false;
    } else {
        if (!ReadHostAt(payloadAt + 8, entries.data(), entries.size())) return false;
        tableCipher.Decrypt(entries.data(), entries.size());
    }
    for (size_t i = 0; i < count; ++i) {
        _ISO_COMPRESS_BLOCK_ITEM entry;
        ReadUifEntry(entries.data() + i * kUifEntrySize, entry);
        table_.push_back(entry);
    }
    return true;
}

// Every entry lies inside the image, decodes to a bounded block, keeps its
// stored bytes inside the data area and, stored plain, fills its sectors; no
// two entries share a sector.
bool CorvinUIFFile::TableIsSound(const UIFTrailer& trailer) {
    // FindBlock's binary search depends on this order, and so does the overlap test below, which
    // looks only at the preceding entry.
    std::sort(table_.begin(), table_.end(), [](const auto& a, const auto& b) { return a.firstSector < b.firstSector; });
    uint64_t nextFree = 0;
    for (const auto& e : table_) {
        const uint64_t end = uint64_t{e.firstSector} + e.sectorCount;
        // Gaps are allowed, overlaps are not: after a block at sector 0 with 16 sectors the next
        // may start at 16 or later. Read stops at a gap.
        if (e.sectorCount == 0 || end > trailer.sectorCount || e.firstSector < nextFree) return false;
        // Bounds the buffer DecodeBlock allocates for a block.
        if (uint64_t{e.sectorCount} * trailer.sectorSize > kUifMaxDecodedBlock) return false;
        // A zero block has no stored bytes, so its offset and length are not checked.
        if (!(e.type & kUifTypeZero)) {
            if (!(e.type & kUifTypeData) || e.storedLength > kUifMaxDecodedBlock) return false;
            if (e.offset > trailer.recordAreaOffset || e.storedLength > trailer.recordAreaOffset - e.offset)
                return false;
            if (!(e.type & kUifTypeCompressed) && !StoredBlockFits(e, trailer.sectorSize)) return false;
        }
        nextFree = end;
    }
    return true;
}

// A packed block's length is known only once it is unpacked: the first one
// is, so that a file read on a wrong sector size fails to open rather than
// part way through a read.
bool CorvinUIFFile::FirstPackedBlockFits() {
    // Zero blocks are passed over even with the compressed flag set, because DecodeBlock never
    // unpacks them. A table without packed blocks passes.
    for (size_t i = 0; i < table_.size(); ++i)
        if ((table_[i].type & (kUifTypeZero | kUifTypeCompressed)) == kUifTypeCompressed)
            return DecodeBlock(static_cast<int>(i));
    return true;
}

void CorvinUIFFile::Close() {
    // Close may run with no file open, and the rest of the state is reset all the same.
    if (raw) CorvinFile::Close();
    size = 0;
    position = 0;
    table_.clear();
    // clear() alone would keep the memory of a large table.
    table_.shrink_to_fit();
    cache_.clear();
    stored_.clear();
    cachedBlock_ = -1;
    flags = 0;
    scheme = 0;
    keyIndex = 0;
    imageSize_ = 0;
    ClearKeys();
}

int CorvinUIFFile::FindBlock(uint32_t sector) const {
    // Finds the first block that starts after the sector; the one before it is the only candidate.
    // With blocks at 0 (16 sectors) and 32, sector 20 leads back to the block at 0, and 20 >= 16
    // shows it lies in the gap.
    auto it = std::upper_bound(table_.begin(), table_.end(), sector,
                               [](uint32_t s, const auto& e) { return s < e.firstSector; });
    if (it == table_.begin()) return -1;
    --it;
    if (sector - it->firstSector >= it->sectorCount) return -1;
    return static_cast<int>(it - table_.begin());
}

bool CorvinUIFFile::DecodeBlock(int index) {
    const _ISO_COMPRESS_BLOCK_ITEM& e = table_[index];
    const size_t length = static_cast<size_t>(e.sectorCount) * sectorSize;
    // Invalidated before cache_ is overwritten, so a decode that fails cannot pass for the block
    // held earlier. Read sets the index again after success.
    cachedBlock_ = -1;
    // The zeros are the whole result for a zero block and the padding for a stored block that ends
    // early: 6145 stored bytes of 8192 leave 2047 zeros.
    cache_.assign(length, 0);
    if (e.type & kUifTypeZero) return true;
    stored_.resize(e.storedLength);
    if (!ReadHostAt(e.offset, stored_.data(), stored_.size())) return false;
    dataCipher_.Decrypt(stored_.data(), stored_.size());
    if (e.type & kUifTypeCompressed) {
        // The writer packs whole sectors: anything else is damage.
        size_t produced = length;
        return UifDecompress(scheme, cache_.data(), &produced, stored_.data(), stored_.size()) == 0 &&
               produced == length;
    }
    std::memcpy(cache_.data(), stored_.data(), std::min(length, stored_.size()));
    return true;
}

uint32_t CorvinUIFFile::Read(void* buffer, uint32_t bytes) {
    if (!raw || position >= imageSize_) return 0;
    uint64_t wanted = std::min<uint64_t>(bytes, imageSize_ - position);
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t delivered = 0;
    while (wanted > 0) {
        const int index = FindBlock(static_cast<uint32_t>(position / sectorSize));
        if (index < 0) break;
        if (index != cachedBlock_ || cache_.empty()) {
            if (!DecodeBlock(index)) {
                // Leaves nothing half decoded for the next Read, which will try the block again.
                cache_.clear();
                break;
            }
        }
        cachedBlock_ = index;
        // With 2048-byte sectors and a block starting at sector 16, position 33000 is byte 33000 -
        // 32768 = 232 of the block.
        const uint64_t inBlock = position - uint64_t{table_[index].firstSector} * sectorSize;
        if (inBlock >= cache_.size()) break;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(cache_.size() - inBlock, wanted));
        std::memcpy(out + delivered, cache_.data() + inBlock, take);
        delivered += static_cast<uint32_t>(take);
        position += take;
        wanted -= take;
    }
    // A gap in the table or a block that fails to decode gives a short count, with position just
    // after the last byte delivered.
    return delivered;
}

uint32_t CorvinUIFFile::Write(const void*, uint32_t) { return 0; }

int CorvinUIFFile::Seek(uint32_t low, int32_t high, int origin) {
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(position); break;
    // The end is that of the unpacked image, not of the host file.
    case 2: base = static_cast<int64_t>(imageSize_); break;
    // An unknown origin and an offset that does not resolve return the same value as success and
    // leave position alone, so only Tell shows whether the seek took effect.
    default: return kSeekDone;
    }
    uint64_t target;
    if (!ResolveSeekTarget(base, SeekOffset(low, high), target)) return kSeekDone;
    // Seeking past the end stops at the end, where Read returns 0.
    position = std::min(target, imageSize_);
    return kSeekDone;
}

uint64_t CorvinUIFFile::Tell() { return position; }

bool CorvinUIFFile::ReadSideRecord(const char* tag, _bufferPtr<char>& out) {
    if (!raw || !tag) return false;
    const bool wantDescriptor = std::memcmp(tag, kUifDescriptorTag, 4) == 0;
    if (!wantDescriptor && std::memcmp(tag, kUifSourceTag, 4) != 0) return false;
    UIFTrailer trailer;
    uint8_t rawTrailer[kUifTrailerSize];
    // Open keeps only a few trailer fields, so the trailer is read and checked afresh.
    if (!ReadTrailer(trailer, rawTrailer) || trailer.revision > kUifMaxRevision || !TailIsValid(trailer)) return false;
    const uint8_t codec = trailer.revision > 2 ? trailer.scheme : uint8_t{kUifSchemeZlib};
    if (codec > kUifSchemeCascade) return false;

    // Both kinds start with the compressed flag and the plain length; the source record has four
    // more bytes.
    const size_t headSize = wantDescriptor ? 8 : 12;
    uint64_t at = fileSize_ - trailer.tailLength;
    for (int steps = 0; steps < kUifMaxRecords && at + kUifRecordHeaderSize <= fileSize_; ++steps) {
        uint8_t header[kUifRecordHeaderSize];
        if (!ReadHostAt(at, header, sizeof header) || TagIs(header, kUifTrailerTag)) return false;
        const uint32_t length = ReadLe32(header + 4);
        // A matching record too short for its head is skipped, and the walk goes on to the next.
        if (TagIs(header, tag) && length >= headSize) {
            uint8_t head[12];
            if (!ReadHostAt(at + kUifRecordHeaderSize, head, headSize)) return false;
            const uint32_t compressed = ReadLe32(head), plainLength = ReadLe32(head + 4);
            const uint64_t dataLength = length - headSize;
            // Both lengths come from the file and are bounded before anything is allocated.
            if (plainLength > kUifMaxSideData || dataLength > kUifMaxSideData) return false;
            std::vector<uint8_t> data(static_cast<size_t>(dataLength));
            if (!ReadHostAt(at + kUifRecordHeaderSize + headSize, data.data(), data.size())) return false;
            // Side records use the data cipher, even in cascade files, where the block table has
            // its own.
            dataCipher_.Decrypt(data.data(), data.size());
            // For a source record the four extra head bytes go in front of the text: a plain
            // length of 100 gives a 104-byte result.
            const size_t prefix = wantDescriptor ? 0 : 4;
            _bufferPtr<char> result(static_cast<int>(prefix + plainLength));
            if (result.Capacity() < static_cast<int>(prefix + plainLength)) return false;
            auto* dest = reinterpret_cast<uint8_t*>(result.Data());
            if (!wantDescriptor) std::memcpy(dest, head + 8, 4);
            if (compressed) {
                size_t produced = plainLength;
                if (UifDecompress(codec, dest + prefix, &produced, data.data(), data.size()) != 0 ||
                    produced != plainLength)
                    return false;
            } else {
                if (dataLength != plainLength) return false;
                if (plainLength) std::memcpy(dest + prefix, data.data(), plainLength);
            }
            // `out` is assigned only here, so a failed read leaves the caller's buffer as it was.
            out = result;
            return true;
        }
        at += kUifRecordHeaderSize + length;
    }
    return false;
}

bool IsUIFImage(const char* path, uint32_t* version, uint32_t* revision) {
    CorvinRAWFile* file = path ? RawFileOpen(path, "rb") : nullptr;
    if (!file) return false;
    bool ok = RawFileSeek(file, 0, 0, 2) == 0;
    const uint64_t fileSize = ok ? RawFileTell(file) : 0;
    uint8_t rawTrailer[kUifTrailerSize];
    UIFTrailer trailer;
    ok = ok && fileSize > kUifTrailerSize &&
         RawFileSeek(file, SeekLow(static_cast<int64_t>(fileSize - kUifTrailerSize)),
                     SeekHigh(static_cast<int64_t>(fileSize - kUifTrailerSize)), 0) == 0 &&
         RawFileRead(rawTrailer, 1, kUifTrailerSize, file) == kUifTrailerSize && ParseUifTrailer(rawTrailer, trailer) &&
         UifTrailerIsValid(trailer, fileSize);
    // Closed before the result is looked at, so both outcomes release the handle.
    RawFileClose(file);
    if (!ok) return false;
    if (version) *version = trailer.version;
    // The revision is reported without comparing it to kUifMaxRevision, so a file too new for Open
    // is still recognised as UIF.
    if (revision) *revision = trailer.revision;
    return true;
}
