/*
 * Builds small DMG images in memory, with contents a test can alter before they are written.
 * SplitIntoChunks cuts a payload into chunk records and a data fork of stored bytes, framed by a
 * +beg and a +end mark. WriteDmg serialises these parts as data fork, optional resource fork,
 * optional XML list and a 512-byte trailer that points back at them. It copies the record values
 * without checking them, so a table made inconsistent on purpose reaches the file as it is.
 * Numbers are stored in big-endian order.
 */
#include "tests/containers/dmg_fixtures.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

namespace dmgtest {

namespace {

constexpr uint32_t kSector = 512;
// The record count fills the last four bytes of this head, at 200, and the records follow
// directly.
constexpr size_t kTableHead = 204;
// Two 4-byte fields, type and comment, and four 8-byte numbers: 8 + 32 = 40.
constexpr size_t kRecord = 40;

// compressBound gives room for the worst case; compress2 then puts the real length in room, and
// the vector is cut to it. The result has the zlib header and checksum around the deflate data.
std::vector<uint8_t> Deflate(const uint8_t* data, size_t size) {
    uLongf room = compressBound(size);
    std::vector<uint8_t> out(room);
    EXPECT_EQ(compress2(out.data(), &room, data, size, 6), Z_OK);
    out.resize(room);
    return out;
}

// The bzip2 library asks for the input size plus 1 percent plus 600 bytes, which guarantees that
// the output fits. room holds the capacity before the call and the real length after it. The cast
// drops const only because the C interface takes a non-const source.
std::vector<uint8_t> Bzip(const uint8_t* data, size_t size) {
    unsigned int room = static_cast<unsigned int>(size + size / 100 + 600);
    std::vector<uint8_t> out(room);
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &room,
                                       const_cast<char*>(reinterpret_cast<const char*>(data)),
                                       static_cast<unsigned int>(size), 9, 0, 0),
              BZ_OK);
    out.resize(room);
    return out;
}

std::vector<uint8_t> BlockTable(const DmgParts& parts) {
    // Starts from zeros so that the fields not set below stay 0. Six records make 204 + 240 = 444
    // bytes.
    std::vector<uint8_t> t(kTableHead + kRecord * parts.records.size(), 0);
    std::memcpy(t.data(), "mish", 4);
    PutBe32(t.data() + 4, 1);
    PutBe64(t.data() + 16, parts.sectorCount);
    PutBe64(t.data() + 24, parts.tableDataOffset);
    PutBe32(t.data() + 32, 0x208);
    PutBe32(t.data() + 200, static_cast<uint32_t>(parts.records.size()));
    for (size_t i = 0; i < parts.records.size(); ++i) {
        const ChunkRecord& r = parts.records[i];
        uint8_t* p = t.data() + kTableHead + i * kRecord;
        PutBe32(p, r.type);
        // Copies the four characters without a terminator, since the first sector number follows
        // at offset 8.
        std::memcpy(p + 4, r.comment, 4);
        PutBe64(p + 8, r.firstSector);
        PutBe64(p + 16, r.sectorCount);
        PutBe64(p + 24, r.storedOffset);
        PutBe64(p + 32, r.storedLength);
    }
    return t;
}

// Takes three bytes as one 24-bit number and writes four digits of 6 bits. Missing bytes count as
// zero and their digits become '=': the single byte 0x4D gives 19 and 16, so "TQ==".
std::string Base64(const std::vector<uint8_t>& data) {
    static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        const uint32_t n = (uint32_t{data[i]} << 16) | (i + 1 < data.size() ? uint32_t{data[i + 1]} << 8 : 0) |
                           (i + 2 < data.size() ? data[i + 2] : 0);
        out += kDigits[n >> 18];
        out += kDigits[(n >> 12) & 63];
        out += i + 1 < data.size() ? kDigits[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kDigits[n & 63] : '=';
        // Breaks the line after 18 groups, 54 bytes or 72 characters; i is the start of a group,
        // so the last one in a line begins at 51.
        if (i % 54 == 51) out += '\n';
    }
    return out;
}

// Holds the same block table as the binary fork, as base64 in the single blkx entry.
std::string PropertyList(const std::vector<uint8_t>& table) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n\t<key>resource-fork</key>\n\t<dict>\n"
           "\t\t<key>blkx</key>\n\t\t<array>\n\t\t\t<dict>\n"
           "\t\t\t\t<key>Attributes</key>\n\t\t\t\t<string>0x0050</string>\n"
           "\t\t\t\t<key>CFName</key>\n\t\t\t\t<string>whole disk (Apple_HFS : 0)</string>\n"
           "\t\t\t\t<key>Data</key>\n\t\t\t\t<data>\n" + Base64(table) + "\n\t\t\t\t</data>\n"
           "\t\t\t\t<key>ID</key>\n\t\t\t\t<string>0</string>\n"
           "\t\t\t\t<key>Name</key>\n\t\t\t\t<string>whole disk (Apple_HFS : 0)</string>\n"
           "\t\t\t</dict>\n\t\t</array>\n\t</dict>\n</dict>\n</plist>\n";
}

// Marks cover no sectors and store no bytes; they only carry a position. The comment needs at
// least four characters, because that many are copied.
ChunkRecord Mark(uint32_t type, const char* comment, uint64_t sector, uint64_t offset) {
    ChunkRecord r{type, {}, sector, 0, offset, 0};
    std::memcpy(r.comment, comment, 4);
    return r;
}

}  // namespace

// chunkSectors must not be 0, or the loop would not advance, and cycle must not be empty if a
// chunk holds data. Bytes after the last full sector are left out.
DmgParts SplitIntoChunks(const std::vector<uint8_t>& payload, uint32_t chunkSectors,
                         const std::vector<uint32_t>& cycle) {
    DmgParts parts;
    parts.sectorCount = payload.size() / kSector;
    parts.records.push_back(Mark(0x7FFFFFFE, "+beg", 0, 0));
    size_t next = 0;
    // Zero chunks alternate between type 2 and type 0, starting with 2, so two of them cover both.
    bool zeroTwo = true;
    for (uint64_t first = 0; first < parts.sectorCount; first += chunkSectors) {
        // The last chunk may be shorter: 100 sectors cut by 64 give 64 and 36.
        const uint64_t count = std::min<uint64_t>(chunkSectors, parts.sectorCount - first);
        const uint8_t* data = payload.data() + first * kSector;
        const size_t bytes = count * kSector;
        // The stored offset is the size of the data fork before this chunk is appended, which is
        // where its bytes will start.
        ChunkRecord r{0, {' ', ' ', ' ', ' ', 0}, first, count, parts.dataFork.size(), 0};
        if (std::all_of(data, data + bytes, [](uint8_t b) { return b == 0; })) {
            r.type = zeroTwo ? 2 : 0;
            zeroTwo = !zeroTwo;
            r.storedOffset = 0;
        } else {
            // next moves on only for chunks with data, so zeros in between do not shift the cycle.
            r.type = cycle[next++ % cycle.size()];
            std::vector<uint8_t> stored = r.type == 1 ? std::vector<uint8_t>(data, data + bytes)
                                          : r.type == 0x80000005 ? Deflate(data, bytes)
                                                                 : Bzip(data, bytes);
            r.storedLength = stored.size();
            parts.dataFork.insert(parts.dataFork.end(), stored.begin(), stored.end());
        }
        parts.records.push_back(r);
    }
    parts.records.push_back(Mark(0xFFFFFFFF, "+end", parts.sectorCount, parts.dataFork.size()));
    return parts;
}

std::vector<uint8_t> WriteDmg(const DmgParts& parts, bool binaryFork, bool xml) {
    std::vector<uint8_t> file = parts.dataFork;
    const std::vector<uint8_t> table = BlockTable(parts);
    uint64_t forkAt = 0, forkLength = 0, xmlAt = 0, xmlLength = 0;
    if (binaryFork) {
        // A resource fork: its head names the data area, which holds the
        // table as one item (length, then bytes); no resource map is needed.
        constexpr uint32_t kDataArea = 256;
        std::vector<uint8_t> fork(kDataArea, 0);
        // The length is passed apart from the item so that a test can write one that does not
        // match the bytes behind it.
        const auto addItem = [&fork](const std::vector<uint8_t>& item, uint32_t length) {
            uint8_t head[4];
            PutBe32(head, length);
            fork.insert(fork.end(), head, head + 4);
            fork.insert(fork.end(), item.begin(), item.end());
        };
        // A leading item is placed before the table. A length of 0 or more replaces its true size;
        // a negative one means that the true size is written.
        if (!parts.leadingItem.empty())
            addItem(parts.leadingItem, parts.leadingItemLength >= 0 ? static_cast<uint32_t>(parts.leadingItemLength)
                                                                    : static_cast<uint32_t>(parts.leadingItem.size()));
        addItem(table, static_cast<uint32_t>(table.size()));
        // Written after the items because the sizes are final only now. A table of 444 bytes gives
        // 448 bytes of data and a fork of 704; the map offset in the second field is the end of
        // the fork.
        PutBe32(fork.data(), kDataArea);
        PutBe32(fork.data() + 4, static_cast<uint32_t>(fork.size()));
        PutBe32(fork.data() + 8, static_cast<uint32_t>(fork.size() - kDataArea));
        // The offset must be taken before the insertion, while the file still ends where the fork
        // will begin.
        forkAt = file.size();
        forkLength = fork.size();
        file.insert(file.end(), fork.begin(), fork.end());
    }
    if (xml) {
        const std::string list = PropertyList(table);
        xmlAt = file.size();
        xmlLength = list.size();
        file.insert(file.end(), list.begin(), list.end());
    }
    // Fields not set stay 0, among them the data fork offset, which is right because that fork
    // opens the file. A fork or list that was left out is recorded with offset and length 0.
    uint8_t k[512] = {};
    std::memcpy(k, "koly", 4);
    PutBe32(k + 4, 4);
    PutBe32(k + 8, 512);
    PutBe32(k + 12, 1);
    PutBe64(k + 32, parts.dataFork.size());
    PutBe64(k + 40, forkAt);
    PutBe64(k + 48, forkLength);
    PutBe32(k + 56, 1);
    PutBe32(k + 60, 1);
    PutBe64(k + 216, xmlAt);
    PutBe64(k + 224, xmlLength);
    PutBe32(k + 488, 1);
    // Takes the same value as the block table, so a changed sectorCount appears in both places.
    PutBe64(k + 492, parts.sectorCount);
    // The trailer must come last, since it is looked for in the final 512 bytes of the file.
    file.insert(file.end(), k, k + sizeof k);
    return file;
}

}  // namespace dmgtest
