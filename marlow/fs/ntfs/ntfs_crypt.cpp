/*
 * Presents an encrypted NTFS file as one raw stream, with its data copied as stored, and reads the
 * key lists of the $EFS metadata. The TEncryptedFileRaw constructor fixes every length in advance:
 * a file header with the metadata, then for each stream a header and its blocks. Read builds
 * whatever part Position falls in, so stream data is fetched on demand. Separately,
 * EfsParseUserList passes each key list to ParseKeyList, which fills the items with the help of
 * ParseSid and ParseGuidText.
 */
#include "marlow/fs/ntfs/ntfs_crypt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "marlow/fs/le_fields.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr uint32_t kStreamHeaderFixed = 28;
constexpr uint32_t kBlockHeaderFilled = 48;
constexpr size_t kMaxStreamName = 260;

// Written byte by byte, so the result is little-endian on any host and p needs no alignment: 0x100
// becomes 00 01 00 00.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// No terminator is written: "NTFS" takes exactly 8 bytes.
void PutText(uint8_t* p, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        p[2 * i] = static_cast<uint8_t>(text[i]);
        p[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}

// 0 stays 0, 1 gives 512, 512 stays 512 and 513 gives 1024.
uint64_t RoundUp512(uint64_t n) { return (n + 511) / 512 * 512; }

}  // namespace

uint64_t EfsEncodedLength(uint64_t padded) {
    // A rest takes a block header plus its bytes rounded up to 512, so a rest of 700 adds
    // kEfsBlockHeaderSize + 1024. An exact multiple, 0 included, adds nothing for a rest.
    const uint64_t rest = padded % kEfsBlockData;
    return padded / kEfsBlockData * kEfsBlockSize + (rest > 0 ? kEfsBlockHeaderSize + RoundUp512(rest) : 0);
}

TEncryptedFileRaw::TEncryptedFileRaw(std::unique_ptr<TBlockFileStreamStorage> efsStream, TAdsStreams streams) {
    for (TADS& ads : streams) {
        Entry e;
        e.Name = ads.Name;
        e.Named = !ads.Name.empty();
        e.RealSize = ads.Size;
        // The unnamed stream becomes "::$DATA", 7 units or 14 bytes, which makes its header 28 +
        // 14 = 42 bytes. Long names are cut before their length is stored, so the length fields
        // and the text agree.
        std::u16string name = u":" + ads.Name + u":$DATA";
        if (name.size() > kMaxStreamName) name.resize(kMaxStreamName);
        const uint32_t n = static_cast<uint32_t>(name.size() * 2);
        e.Header.assign(kStreamHeaderFixed + n, 0);
        Put32(e.Header.data(), kStreamHeaderFixed + n);
        PutText(e.Header.data() + 4, u"NTFS");
        Put32(e.Header.data() + 24, n);
        PutText(e.Header.data() + kStreamHeaderFixed, name);
        // PaddedSize, the length of the stream itself, decides the layout, while RealSize goes
        // into block headers alone. A missing stream counts as 0 bytes and leaves just its header.
        e.PaddedSize = ads.Stream ? static_cast<uint64_t>(std::max<int64_t>(ads.Stream->GetSize(), 0)) : 0;
        e.Total = e.Header.size() + EfsEncodedLength(e.PaddedSize);
        e.Stream = std::move(ads.Stream);
        // Size must come to the file header plus all Totals, because Read finds its entry by
        // subtracting the same numbers.
        Size += static_cast<int64_t>(e.Total);
        Entries.push_back(std::move(e));
    }
    std::vector<uint8_t> efs;
    if (efsStream) {
        const int64_t n = std::min<int64_t>(efsStream->GetSize(), kEfsMaxMetadata);
        efs.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
        efsStream->Seek(0, 0);
        const int64_t got = efs.empty() ? 0 : efsStream->Read(efs.data(), static_cast<int64_t>(efs.size()));
        // A short or failed read shrinks efs to what arrived, so the length stored below matches
        // the bytes appended.
        efs.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    }
    Header.assign(kEfsFileHeaderSize, 0);
    uint8_t* h = Header.data();
    Put32(h, 0x100);
    PutText(h + 4, u"ROBS");
    Put32(h + 20, 30);
    PutText(h + 24, u"NTFS");
    Put32(h + 44, 2);
    h[48] = 0x10;
    h[49] = 0x19;
    Put32(h + 50, static_cast<uint32_t>(efs.size()) + 16);
    PutText(h + 54, u"GURE");
    // Appending may move the buffer and leave h dangling, so the fixed fields are all written
    // before this.
    Header.insert(Header.end(), efs.begin(), efs.end());
    HeaderSize = static_cast<uint32_t>(Header.size());
    Size += HeaderSize;
}

void TEncryptedFileRaw::BuildBlockHeader(const Entry& e, uint64_t block) {
    // Cleared first, so bytes that no field below covers are zero.
    std::fill(blockHeader_.begin(), blockHeader_.end(), 0);
    uint8_t* b = blockHeader_.data();
    const uint64_t blocks = (e.Total + kEfsBlockSize - 1) / kEfsBlockSize;
    const bool last = block + 1 >= blocks;
    // With a real rest of 700 and a padded rest of 1024, a last block stores 700 at offsets 28 and
    // 32, 1024 at 44, and kEfsBlockHeaderSize + 1024 at 0.
    const uint32_t realRest = static_cast<uint32_t>(e.RealSize % kEfsBlockData);
    const uint32_t paddedRest = static_cast<uint32_t>(RoundUp512(e.PaddedSize % kEfsBlockData));
    Put32(b, last ? kEfsBlockHeaderSize + paddedRest : kEfsBlockSize);
    PutText(b + 4, u"GURE");
    Put32(b + 18, static_cast<uint32_t>(block));
    Put32(b + 24, 496);
    Put32(b + 28, last ? realRest : kEfsBlockData);
    Put32(b + 32, last ? realRest : kEfsBlockData);
    Put32(b + 36, last ? (e.Named ? kEfsLastNamed : kEfsLastUnnamed) : 0x10100000);
    Put32(b + 40, 0x10109);
    Put32(b + 44, last ? static_cast<uint32_t>(RoundUp512(realRest)) : kEfsBlockData);
}

int64_t TEncryptedFileRaw::Read(void* buffer, int64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    count = std::max<int64_t>(0, std::min(count, Size - Position));
    // Zeroed up front, so the unfilled part of a block header and the padding behind the stream's
    // data need no writing later.
    std::memset(out, 0, static_cast<size_t>(count));
    int64_t done = 0;
    // Each turn serves one piece: file header, stream header, part of a block header or block
    // data. Position advances with done and the place is worked out afresh, so a read may begin or
    // end inside any piece.
    while (done < count) {
        int64_t pos = Position;
        int64_t n = 0;
        if (pos < HeaderSize) {
            n = std::min<int64_t>(count - done, HeaderSize - pos);
            std::memcpy(out + done, Header.data() + pos, static_cast<size_t>(n));
        } else {
            pos -= HeaderSize;
            Entry* e = nullptr;
            // Subtracting Totals turns pos into an offset within one entry: with Totals of 1000
            // and 5000, pos 1200 passes the first and lands at 200 in the second.
            for (Entry& candidate : Entries) {
                if (pos < static_cast<int64_t>(candidate.Total)) {
                    e = &candidate;
                    break;
                }
                pos -= static_cast<int64_t>(candidate.Total);
            }
            if (e == nullptr) break;
            const int64_t headerLength = static_cast<int64_t>(e->Header.size());
            if (pos < headerLength) {
                n = std::min(count - done, headerLength - pos);
                std::memcpy(out + done, e->Header.data() + pos, static_cast<size_t>(n));
            } else {
                const int64_t d = pos - headerLength;
                const uint64_t block = static_cast<uint64_t>(d / kEfsBlockSize);
                const int64_t off = d % kEfsBlockSize;
                const int64_t blockEnd = std::min<int64_t>(kEfsBlockSize, static_cast<int64_t>(e->Total) - headerLength -
                                                                              static_cast<int64_t>(block) * kEfsBlockSize);
                if (off < kBlockHeaderFilled) {
                    BuildBlockHeader(*e, block);
                    n = std::min<int64_t>(count - done, kBlockHeaderFilled - off);
                    std::memcpy(out + done, blockHeader_.data() + off, static_cast<size_t>(n));
                } else if (off < kEfsBlockHeaderSize) {
                    n = std::min<int64_t>(count - done, kEfsBlockHeaderSize - off);  // zero already
                } else {
                    // Block headers are not part of the stream: 10 bytes past the header of block
                    // 2, the stream offset is 2 * kEfsBlockData + 10.
                    const int64_t dataOffset = static_cast<int64_t>(block) * kEfsBlockData + off - kEfsBlockHeaderSize;
                    n = std::min<int64_t>(count - done, blockEnd - off);
                    const int64_t inStream =
                        std::min<int64_t>(n, static_cast<int64_t>(e->PaddedSize) - dataOffset);
                    if (inStream > 0) {
                        if (!e->Stream) break;
                        e->Stream->Seek(dataOffset, 0);
                        const int64_t got = e->Stream->Read(out + done, inStream);
                        if (got <= 0) break;
                        // A short stream read shortens this piece instead of leaving zeros in its
                        // place; the next turn asks again from there.
                        if (got < inStream) n = got;
                    }
                }
            }
        }
        if (n <= 0) break;
        done += n;
        Position += n;
    }
    return done;
}

int64_t TEncryptedFileRaw::Seek(int64_t offset, int origin) {
    // Origin 2 subtracts the offset, so with a Size of 1000 an offset of 100 lands at 900.
    // Position and Size are not negative, so an overflow can go upward alone and ends at Size. An
    // unknown origin leaves Position as it was.
    int64_t target = Position;
    switch (origin) {
        case 0: target = offset; break;
        case 1:
            if (__builtin_add_overflow(Position, offset, &target)) target = Size;
            break;
        case 2:
            if (__builtin_sub_overflow(Size, offset, &target)) target = Size;
            break;
        default: break;
    }
    Position = std::clamp<int64_t>(target, 0, Size);
    return Position;
}

// --- $EFS metadata ------------------------------------------------------------

namespace {

constexpr size_t kMinEfs = 76;
constexpr size_t kMaxEfs = 131072;
constexpr uint32_t kCredentialThumbprint = 3;
constexpr size_t kCredentialHeader = 28;
constexpr size_t kThumbprintHeader = 20;
constexpr size_t kContainerBytes = 74;
constexpr size_t kSidBytes = 28;
constexpr uint32_t kMaxRid = 10000;

// Compares by subtraction, so start + bytes cannot wrap. For start 70, 28 bytes and size 76 the
// test is 28 <= 6, which fails.
bool Inside(uint64_t start, uint64_t bytes, size_t size) { return start <= size && bytes <= size - start; }

// Packs a SID into 23 bytes: revision, count, the low authority byte and up to five
// sub-authorities, 3 + 5 * 4. The authority bytes left out have been checked to be zero. item
// changes after every check has passed, so a refused SID leaves it untouched.
void ParseSid(const uint8_t* p, size_t available, TEfsKeyItem& item) {
    const size_t n = std::min(available, kSidBytes);
    if (n < 8 || p[0] != 1 || p[1] < 1 || p[1] > 5) return;
    for (int i = 2; i < 7; ++i)
        if (p[i] != 0) return;
    const uint8_t authority = p[7];
    if (!(authority <= 5 || authority == 7 || authority == 9)) return;
    const size_t count = p[1];
    if (8 + 4 * count > n) return;
    std::array<uint8_t, 23> sid{};
    sid[0] = p[0];
    sid[1] = p[1];
    sid[2] = authority;
    std::memcpy(sid.data() + 3, p + 8, 4 * count);
    // With five sub-authorities the last is held below kMaxRid: 500 passes, 10000 does not.
    if (count == 5 && Le32(p + 8 + 16) >= kMaxRid) return;
    item.Sid = sid;
    item.SidValid = true;
}

// Offsets nest: credential and key count from the entry, SID and thumbprint header from the
// credential, and user name, container and thumbprint from that header. A part that does not fit
// is left out but the item is still added; true means at least one was.
bool ParseKeyList(const uint8_t* data, size_t size, uint64_t listOffset, int kind, std::vector<TEfsKeyItem>& list) {
    if (!Inside(listOffset, 4, size)) return false;
    const uint32_t count = Le32(data + listOffset);
    if (count < 1 || count > 255 || !Inside(listOffset + 4, 20, size)) return false;
    bool made = false;
    uint64_t entry = listOffset + 4;
    for (uint32_t i = 0; i < count && Inside(entry, 20, size); ++i) {
        const uint8_t* e = data + entry;
        const uint32_t entryLength = Le32(e);
        // Summed in 64 bits, so an offset near 2^32 lands beyond size and is refused instead of
        // wrapping back into the buffer.
        const uint64_t cred = entry + Le32(e + 4);
        const uint32_t keyLength = Le32(e + 8);
        const uint32_t keyOffset = Le32(e + 12);
        if (Inside(cred, kCredentialHeader, size) && Le32(data + cred + 8) == kCredentialThumbprint) {
            TEfsKeyItem item;
            item.Kind = kind;
            if (keyLength >= 1 && keyLength <= 1023 && keyOffset >= 1 && keyOffset <= 131071 &&
                Inside(entry + keyOffset, keyLength, size))
                item.Key.assign(data + entry + keyOffset, data + entry + keyOffset + keyLength);
            const uint32_t sidOffset = Le32(data + cred + 4);
            if (sidOffset != 0 && Inside(cred + sidOffset, kSidBytes, size))
                ParseSid(data + cred + sidOffset, size - (cred + sidOffset), item);
            const uint64_t thumb = cred + Le32(data + cred + 16);
            if (Inside(thumb, kThumbprintHeader, size)) {
                const uint8_t* t = data + thumb;
                const uint64_t entryEnd = std::min<uint64_t>(entry + entryLength, size);
                const uint64_t user = thumb + Le32(t + 16);
                if (Le32(t + 16) != 0 && user < entryEnd) {
                    std::u16string name;
                    // The entry's end bounds the name, so one without a terminator does not run on
                    // into the next entry.
                    for (uint64_t p = user; p + 2 <= entryEnd; p += 2) {
                        const char16_t c = static_cast<char16_t>(Le16(data + p));
                        if (c == 0) break;
                        name.push_back(c);
                    }
                    item.UserName = name;
                    item.HasUserName = true;
                }
                const uint64_t container = thumb + Le32(t + 8);
                if (Le32(t + 8) != 0 && Inside(container, kContainerBytes, size)) {
                    std::u16string text;
                    // 74 bytes are 37 units: the 36 characters of a GUID without braces, and a
                    // terminator.
                    for (size_t k = 0; k < kContainerBytes / 2; ++k) {
                        const char16_t c = static_cast<char16_t>(Le16(data + container + 2 * k));
                        if (c == 0) break;
                        text.push_back(c);
                    }
                    item.GuidValid = ParseGuidText(text, item.ContainerGuid);
                }
                const uint64_t print = thumb + Le32(t);
                const uint32_t printSize = Le32(t + 4);
                if (printSize >= 1 && printSize <= 20 && Inside(print, 20, size))
                    std::memcpy(item.Thumbprint.data(), data + print, 20);
            }
            list.push_back(std::move(item));
            made = true;
        }
        // A zero length would parse the same entry again until count ran out, adding duplicates.
        if (entryLength == 0) break;
        entry += entryLength;
    }
    return made;
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return 0;
}

}  // namespace

bool EfsParseUserList(const uint8_t* data, size_t size, std::vector<TEfsKeyItem>& list) {
    // More than 76 bytes means the fields at 64 and 68 can be read without another check. Items
    // are appended to list, which is not cleared.
    if (data == nullptr || size <= kMinEfs || size > kMaxEfs) return false;
    const uint32_t ddf = Le32(data + 64);
    const uint32_t drf = Le32(data + 68);
    if (ddf == 0 || !Inside(ddf, 4, size)) return false;
    bool answer = ParseKeyList(data, size, ddf, 0, list);
    // The length at offset 0 must also cover this list's 4-byte count. Widening drf keeps a value
    // near 2^32 from wrapping to a small sum.
    if (drf >= 1 && Le32(data) >= uint64_t{drf} + 4) answer = ParseKeyList(data, size, drf, 1, list);
    return answer;
}

std::u16string SidToText(const std::array<uint8_t, 23>& sid) {
    if (sid[0] == 0 || sid[1] == 0 || sid[2] == 0) return {};
    // The longest text is 64 characters: "S-", two numbers of up to three digits with a hyphen
    // between, then five hyphens with ten digits each.
    char text[128];
    std::snprintf(text, sizeof text, "S-%d-%u-%u-%u-%u-%u-%u", sid[0], sid[2], Le32(sid.data() + 3),
                  Le32(sid.data() + 7), Le32(sid.data() + 11), Le32(sid.data() + 15), Le32(sid.data() + 19));
    return Utf8ToWide(text);
}

bool ParseGuidText(std::u16string_view text, std::array<uint8_t, 16>& guid) {
    std::u16string t(text.substr(0, 63));
    // Text of 36 characters gets its braces here, so it meets the same length and hyphen positions
    // as the braced form of 38.
    if (t.empty() || t.front() != u'{') t = u"{" + t + u"}";
    if (t.size() != 38 || t[0] != u'{' || t[9] != u'-' || t[14] != u'-' || t[19] != u'-' || t[24] != u'-')
        return false;
    auto byteAt = [&](size_t i) { return static_cast<uint8_t>(HexValue(t[i]) * 16 + HexValue(t[i + 1])); };
    // The first three groups are stored little-endian.
    for (int i = 0; i < 4; ++i) guid[i] = byteAt(1 + 2 * (3 - i));
    // A second group of "4455" puts 0x55 in guid[4] and 0x44 in guid[5].
    for (int i = 0; i < 2; ++i) guid[4 + i] = byteAt(10 + 2 * (1 - i));
    for (int i = 0; i < 2; ++i) guid[6 + i] = byteAt(15 + 2 * (1 - i));
    // The last two groups keep the order of the text: the pair at 20 goes to guid[8], the pair at
    // 25 to guid[10].
    for (int i = 0; i < 2; ++i) guid[8 + i] = byteAt(20 + 2 * i);
    for (int i = 0; i < 6; ++i) guid[10 + i] = byteAt(25 + 2 * i);
    return true;
}
