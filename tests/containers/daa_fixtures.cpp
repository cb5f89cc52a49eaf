/*
 * Builds DAA archives in memory for the tests and writes them to disk. BuildDaa cuts the payload
 * into blocks, codes each one, packs the stored lengths and methods into the table, and only then
 * lays out the header, since its offsets depend on the sizes before it. For a split set it adds
 * the naming and split records and slices the finished stream into parts. WriteDaa then turns the
 * result into one file or a numbered series.
 */
#include "tests/containers/daa_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace daatest {

namespace {

// The fixed header ends here; for a split set the naming record follows at offset 76 and the split
// record at 132.
constexpr uint32_t kHeaderBase = 76;
constexpr uint32_t kNamingRecordSize = 56;
constexpr uint32_t kVolumeHeader = 100;
// This and the properties byte below must match the options given to xz in XzLzma, because the
// header is where they are recorded for the reader.
constexpr uint32_t kLzmaDictionary = 1u << 16;
constexpr uint8_t kLzmaPropsByte = (2 * 5 + 0) * 9 + 3;  // pb 2, lp 0, lc 3

// The stream must be initialised before deflateBound is asked, as the bound depends on its
// settings. An output of that size lets a single deflate call with Z_FINISH complete.
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& in) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&s, in.size()));
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The x86 filter, then raw LZMA1 with an end marker, by the xz tool.
std::vector<uint8_t> XzLzma(const std::vector<uint8_t>& in, const fs::path& work) {
    // Both scratch files are reused for every block; the shell's redirection empties the packed
    // one each time.
    const fs::path plain = work / "block.bin", packed = work / "block.lzma";
    testsupport::WriteFileBytes(plain, in);
    const auto r = testsupport::RunCommand("xz --format=raw --x86 --lzma1=lc=3,lp=0,pb=2,dict=64KiB -c " +
                                           testsupport::ShellQuote(plain.string()) + " > " +
                                           testsupport::ShellQuote(packed.string()) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return testsupport::ReadFileBytes(packed);
}

// Appends `width` bits, the lowest first, and moves `at` past them. With value 5, width 3 and at =
// 6, bit 6 of byte 0 is set, bit 7 stays clear and bit 0 of byte 1 is set. The buffer grows by one
// byte at a time, so fields must be written one after another without gaps.
void PutBits(std::vector<uint8_t>& bits, uint64_t& at, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i, ++at) {
        if (at / 8 >= bits.size()) bits.push_back(0);
        if ((value >> i) & 1) bits[at / 8] |= static_cast<uint8_t>(1u << (at % 8));
    }
}

// Rounds down, so 16384 gives 14; both 0 and 1 give 0.
uint32_t Log2(uint32_t v) {
    uint32_t n = 0;
    while (v > 1) v >>= 1, ++n;
    return n;
}

}  // namespace

std::vector<uint8_t> DaaArchive::Stream() const {
    std::vector<uint8_t> s = header;
    s.insert(s.end(), table.begin(), table.end());
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

DaaArchive BuildDaa(const std::vector<uint8_t>& payload, const DaaOptions& o, const fs::path& work) {
    DaaArchive a;
    const bool f2 = o.format == 0x110;
    const size_t blocks = (payload.size() + o.blockSize - 1) / o.blockSize;
    // Format 2's length field: the block size halved down to the method
    // width, less the method width's whole bytes.
    const uint32_t lengthWidth = Log2(o.blockSize) - Log2(std::max(o.methodWidth, 1u)) - (o.methodWidth & ~7u);
    std::vector<uint32_t> lengths;
    for (size_t i = 0; i < blocks; ++i) {
        const size_t from = i * o.blockSize;
        const std::vector<uint8_t> plain(payload.begin() + from,
                                         payload.begin() + std::min<size_t>(payload.size(), from + o.blockSize));
        int method = f2 ? o.methods[i % o.methods.size()] : 1;
        // A stored block is recognisable only by a length equal to the block size, so a shorter
        // last block has to be coded.
        if (method == -1 && plain.size() < o.blockSize) method = 1;
        std::vector<uint8_t> stored = method == -1 ? plain : method == 1 ? RawDeflate(plain) : XzLzma(plain, work);
        // A format-2 block that did not shrink below the block size would
        // read as stored, so it is stored.
        if (f2 && method != -1 && stored.size() >= o.blockSize) {
            method = -1;
            stored = plain;
        }
        // Nothing coded means that the coder failed; the empty archive tells the caller so through
        // its empty header.
        if (stored.empty()) return {};
        a.methods.push_back(method);
        lengths.push_back(static_cast<uint32_t>(stored.size()));
        a.data.insert(a.data.end(), stored.begin(), stored.end());
    }
    uint64_t bit = 0;
    for (size_t i = 0; i < blocks; ++i) {
        if (f2) {
            // Lengths are kept less 5. With 16 KiB blocks and a 1-bit method the field has 14
            // bits, and a stored block's 16379 still fits. With a 2-bit method it has 13 bits, so
            // no block may exceed 8196 bytes. A length below 5 wraps round to a huge value and
            // fails here too.
            EXPECT_LT(lengths[i] - 5, 1u << lengthWidth) << "block " << i << " does not fit the table";
            PutBits(a.table, bit, lengths[i] - 5, lengthWidth);
            // A stored block gets method 0, the same as LZMA; its full length is what tells them
            // apart.
            PutBits(a.table, bit, static_cast<uint32_t>(std::max(a.methods[i], 0)), o.methodWidth);
        } else {
            // The order is high, low, middle: a length of 0x012345 becomes 01 45 23.
            const uint8_t entry[3] = {static_cast<uint8_t>(lengths[i] >> 16), static_cast<uint8_t>(lengths[i]),
                                      static_cast<uint8_t>(lengths[i] >> 8)};
            a.table.insert(a.table.end(), entry, entry + 3);
        }
    }

    uint32_t partCount = 0, headerSize = kHeaderBase;
    // The header grows by 20 bytes for each part, and the number of parts depends on the header's
    // size, so the two are worked out in rounds. With 250000 bytes of table and data and 100000
    // per part, the first round gives 148 and 3 parts, the second 208 and again 3.
    for (int round = 0; round < 3 && o.partData; ++round) {
        headerSize = kHeaderBase + kNamingRecordSize + 16 + 20 * partCount;
        const uint64_t stream = headerSize + a.table.size() + a.data.size();
        partCount = static_cast<uint32_t>((stream + o.partData - 1) / o.partData);
    }
    a.header.assign(headerSize, 0);
    uint8_t* h = a.header.data();
    if (o.oldSignature) {
        const uint8_t old[8] = {0xB8, 0xBD, 0xB6, 0, 0, 0, 0, 0};
        std::memcpy(h, old, 8);
    } else {
        std::memcpy(h, "DAA", 4);
    }
    // Counts from the start of the joined stream, so the volume headers of later parts are not
    // included.
    const uint32_t dataOffset = headerSize + static_cast<uint32_t>(a.table.size());
    PutLe32(h + 16, headerSize);
    PutLe32(h + 20, o.format);
    PutLe32(h + 24, dataOffset);
    // Format 2 records the block size in units of 16 KiB, so 65536 becomes 4; format 1 records it
    // in bytes.
    PutLe32(h + 36, f2 ? o.blockSize >> 14 : o.blockSize);
    PutLe64(h + 40, payload.size());
    if (f2) {
        h[61] = static_cast<uint8_t>(o.methodWidth);
        h[63] = kLzmaPropsByte;
        PutLe32(h + 64, kLzmaDictionary);
    }
    if (o.partData) {
        uint8_t* naming = h + kHeaderBase;
        PutLe32(naming, 1);
        PutLe32(naming + 4, kNamingRecordSize);
        PutLe32(naming + 48, o.naming);
        uint8_t* split = naming + kNamingRecordSize;
        PutLe32(split, 2);
        PutLe32(split + 4, 16 + 20 * partCount);
        PutLe32(split + 8, partCount);
        // Taken only for its total length, which the record's entries need; the split record is
        // still incomplete at this point.
        const std::vector<uint8_t> stream = a.Stream();
        for (uint32_t i = 0; i < partCount; ++i) {
            const size_t from = size_t{i} * o.partData;
            const size_t bytes = std::min<size_t>(o.partData, stream.size() - from);
            // The size recorded is that of the file: at 100000 bytes per part the first entry says
            // 100000 and a full second one 100100.
            PutLe32(split + 16 + 20 * i, static_cast<uint32_t>(bytes + (i ? kVolumeHeader : 0)));
        }
        // The records are in the header now, so the stream is taken again.
        const std::vector<uint8_t> whole = a.Stream();
        for (uint32_t i = 0; i < partCount; ++i) {
            const size_t from = size_t{i} * o.partData;
            const size_t bytes = std::min<size_t>(o.partData, whole.size() - from);
            std::vector<uint8_t> part;
            if (i) {
                part.assign(kVolumeHeader, 0);
                std::memcpy(part.data(), "DAA VOL", 8);
            }
            part.insert(part.end(), whole.begin() + from, whole.begin() + from + bytes);
            a.parts.push_back(std::move(part));
        }
    }
    return a;
}

std::vector<fs::path> WriteDaa(const DaaArchive& archive, const DaaOptions& o, const fs::path& main) {
    if (archive.parts.empty()) {
        testsupport::WriteFileBytes(main, archive.Stream());
        return {main};
    }
    std::string base = main.string();
    const std::string suffix = o.naming == 0 ? ".part01.daa" : ".part001.daa";
    EXPECT_TRUE(base.size() > suffix.size() && base.ends_with(suffix)) << base;
    // Dropping the whole suffix leaves the base to which every numbered suffix is added, so the
    // first path comes out equal to `main` again.
    base.resize(base.size() - suffix.size());
    std::vector<fs::path> paths;
    for (size_t i = 0; i < archive.parts.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, o.naming == 0 ? ".part%02zu.daa" : ".part%03zu.daa", i + 1);
        paths.push_back(base + name);
        testsupport::WriteFileBytes(paths.back(), archive.parts[i]);
    }
    return paths;
}

}  // namespace daatest
