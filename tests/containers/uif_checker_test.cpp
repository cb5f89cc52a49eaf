// UIF files read by a checker of its own: the trailer, records and table are
// read field by field here, blocks are deciphered by openssl with a key this
// test derives, and inflated by pigz or xz; the joined blocks must be the
// source and md5sum of the file less its trailer must be the digest.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "containers/uif_keys.h"
#include "containers/uif_writer.h"
#include "tests/containers/image_fixtures.h"
#include "tests/containers/uif_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::WriteFileBytes;

// Undoes the packing of one file with outside tools. The order matters: stored bytes go through
// Decipher first and only then, if they are marked packed, through Inflate. It holds the scratch
// directory by reference, so that directory must outlive it.
struct Checker {
    const testsupport::ScratchDir& dir;
    uint8_t scheme = 0;
    std::string desKeyHex;  // empty: not ciphered

    // Input and output pass through two fixed file names in the scratch directory, so each call
    // overwrites the last one's files and calls must not overlap. The command text goes to the
    // shell unquoted; only the paths are quoted.
    std::vector<uint8_t> Tool(const std::string& command, const std::vector<uint8_t>& input) const {
        WriteFileBytes(dir / "tool.in", input);
        const auto result = RunCommand(command + " <" + ShellQuote((dir / "tool.in").string()) + " >" +
                                       ShellQuote((dir / "tool.out").string()));
        EXPECT_EQ(result.status, 0) << command;
        return ReadFileBytes(dir / "tool.out");
    }

    // Whole 8-byte units through openssl; the 1 to 7 bytes after them are plain.
    std::vector<uint8_t> Decipher(const std::vector<uint8_t>& stored) const {
        if (desKeyHex.empty() || stored.size() < 8) return stored;
        // For 21 stored bytes, whole is 16: two units go through openssl and the last 5 bytes are
        // appended as they are.
        const size_t whole = stored.size() / 8 * 8;
        // Without -nopad openssl would treat the last unit as padding and change the length.
        // Single DES lives in the legacy provider of OpenSSL 3, and naming one provider stops the
        // default from loading by itself, so both are named.
        auto out = Tool("openssl enc -d -des-ecb -nopad -provider legacy -provider default -K " + desKeyHex,
                        std::vector<uint8_t>(stored.begin(), stored.begin() + whole));
        out.insert(out.end(), stored.begin() + whole, stored.end());
        return out;
    }

    // Scheme 0 is a zlib stream, which pigz reads with -z; the other schemes share the LZMA form.
    // The input must not be empty there, as its first byte is read at once.
    std::vector<uint8_t> Inflate(const std::vector<uint8_t>& packed) const {
        if (scheme == 0) return Tool("pigz -dz -c", packed);
        EXPECT_LE(packed[0], 1);  // the filter byte; what follows is a .lzma file
        return Tool("xz --format=lzma -dc", std::vector<uint8_t>(packed.begin() + 1, packed.end()));
    }
};

// The key DES gets from a pass phrase: four little-endian 64-bit words of the
// zero-filled 32-byte buffer, summed.
std::string DesKeyHex(const std::string& phrase) {
    uint8_t buffer[32] = {};
    // A phrase longer than 32 bytes is cut. "open sesame" has 11 bytes, so it fills the first
    // word, puts three bytes in the second and leaves the other two words zero.
    std::memcpy(buffer, phrase.data(), std::min<size_t>(phrase.size(), 32));
    uint64_t sum = 0;
    // The sum is unsigned and wraps modulo 2^64; carries out of the top are dropped.
    for (int i = 0; i < 4; ++i) sum += ReadLe64(buffer + 8 * i);
    char hex[17];
    uint8_t key[8];
    PutLe64(key, sum);
    // Each call writes two digits and a NUL that the next call overwrites; the last NUL lands in
    // hex[16].
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", key[i]);
    return hex;
}

TEST(UifChecker, FilesReadByTheToolsMatchTheSource) {
    for (const char* tool : {"pigz", "xz", "openssl", "md5sum"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    auto image = ReadFileBytes(iso);
    // A zero run in the middle and a short last sector.
    image.insert(image.end() - 6000, 40 * 2048, 0);
    // The cut is smaller than the 6000 bytes kept behind the zeros, so the run stays whole. From
    // here the vector, not the file on disk, is the source compared.
    image.resize(image.size() - 700);

    char builtIn[32];
    UifBuiltInPassPhrase(3, builtIn);
    struct Case {
        const char* name;
        uint8_t scheme;
        const char* password;
        uint32_t keyIndex;
        std::string key;
    };
    const Case cases[] = {
        {"zlib, password", 0, "open sesame", 0, DesKeyHex("open sesame")},
        {"lzma, built-in key 3", 1, nullptr, 3, DesKeyHex(builtIn)},
        {"cascade scheme without a cipher", 2, nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UIFSaveOptions options = uiftest::Options(c.scheme);
        options.sectorsPerBlock = 64;
        if (c.password) {
            options.flags = 1;
            std::strcpy(options.password, c.password);
        }
        options.keyIndex = c.keyIndex;
        const fs::path out = dir / "checked.uif";
        ASSERT_EQ(uiftest::Write(image, out, options), 1);
        const auto file = ReadFileBytes(out);
        ASSERT_GT(file.size(), 64u);
        // The trailer is the last 64 bytes; the size check above keeps this pointer inside the
        // file.
        const uint8_t* t = file.data() + file.size() - 64;

        // Trailer.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t), 4), "bbis");
        EXPECT_EQ(ReadLe32(t + 4), 64u);
        const uint16_t revision = ReadLe16(t + 8);
        EXPECT_EQ(revision, c.scheme == 2 ? 4 : c.scheme == 1 ? 3 : 1);
        EXPECT_EQ(ReadLe16(t + 10), 8);
        EXPECT_EQ(ReadLe32(t + 12), c.password ? 1u : 0u);
        const uint32_t sectorCount = ReadLe32(t + 16), sectorSize = ReadLe32(t + 20);
        EXPECT_EQ(sectorSize, 2048u);
        // The sector count rounds up, so a short last sector counts as one; the next field holds
        // how many bytes of it are used.
        EXPECT_EQ(sectorCount, (image.size() + 2047) / 2048);
        EXPECT_EQ(ReadLe32(t + 24), image.size() % 2048);
        const uint64_t recordArea = ReadLe64(t + 28);
        const uint32_t tail = ReadLe32(t + 36);
        // The tail length runs from the first record to the end of the file, trailer included.
        EXPECT_EQ(recordArea + tail, file.size());
        EXPECT_EQ(t[56], c.keyIndex);
        EXPECT_EQ(t[57], c.scheme);
        for (int i = 59; i < 64; ++i) EXPECT_EQ(t[i], 0);

        // Digest: md5sum of everything before the trailer.
        const auto md5 = RunCommand("head -c " + std::to_string(file.size() - 64) + " " + ShellQuote(out.string()) +
                                    " | md5sum");
        char digest[33];
        for (int i = 0; i < 16; ++i) std::snprintf(digest + 2 * i, 3, "%02x", t[40 + i]);
        EXPECT_EQ(md5.output.substr(0, 32), digest);

        // Records up to the trailer.
        Checker checker{dir, c.scheme, c.key};
        std::vector<uint8_t> table;
        std::vector<std::string> tags;
        size_t at = recordArea;
        while (std::memcmp(file.data() + at, "bbis", 4) != 0) {
            const std::string tag(reinterpret_cast<const char*>(file.data() + at), 4);
            const uint32_t length = ReadLe32(file.data() + at + 4);
            // Keeps each payload before the trailer, so the next step lands at the trailer at the
            // latest and the tag compare stays in bounds.
            ASSERT_LE(at + 8 + length, file.size() - 64);
            tags.push_back(tag);
            const uint8_t* payload = file.data() + at + 8;
            if (tag == "blhr") {
                // The compressed flag and entry count are plain; only the table after them is
                // ciphered and perhaps packed.
                const uint32_t compressed = ReadLe32(payload), count = ReadLe32(payload + 4);
                const std::vector<uint8_t> stored(payload + 8, payload + length);
                table = checker.Decipher(stored);
                if (compressed) table = checker.Inflate(table);
                EXPECT_EQ(table.size(), size_t{count} * 24);
            } else if (tag == "bsdr") {
                // The password check: the trailer with tail length and digest zero.
                EXPECT_EQ(length, 64u);
                auto check = checker.Decipher(std::vector<uint8_t>(payload, payload + 64));
                std::vector<uint8_t> expected(t, t + 64);
                // The digest covers this record too, so the copy inside it cannot hold the final
                // digest.
                std::memset(expected.data() + 36, 0, 4);
                std::memset(expected.data() + 40, 0, 16);
                EXPECT_EQ(check, expected);
            }
            at += 8 + length;
        }
        const std::vector<std::string> expectedTags =
            c.password ? std::vector<std::string>{"bsdr", "blhr"} : std::vector<std::string>{"blhr"};
        EXPECT_EQ(tags, expectedTags);

        // Blocks joined, in sector order.
        std::vector<uint8_t> joined(size_t{sectorCount} * sectorSize, 0xEE);
        size_t zeroRuns = 0, packed = 0;
        for (size_t i = 0; i + 24 <= table.size(); i += 24) {
            const uint8_t* e = table.data() + i;
            const uint64_t offset = ReadLe64(e);
            const uint32_t length = ReadLe32(e + 8), first = ReadLe32(e + 12), count = ReadLe32(e + 16),
                           type = ReadLe32(e + 20);
            ASSERT_LE(size_t{first + count} * sectorSize, joined.size());
            std::vector<uint8_t> block;
            // Type 3 stores no data: offset and length are zero and the sectors are made here.
            // Type 5 is packed and type 1 is stored unpacked, but both are deciphered.
            if (type == 3) {
                ++zeroRuns;
                EXPECT_EQ(offset, 0u);
                EXPECT_EQ(length, 0u);
                block.assign(size_t{count} * sectorSize, 0);
            } else {
                ASSERT_LE(offset + length, recordArea);
                block = checker.Decipher(std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + length));
                if (type == 5) {
                    ++packed;
                    block = checker.Inflate(block);
                } else {
                    EXPECT_EQ(type, 1u);
                }
                // Blocks unpack to whole sectors, the short last one included.
                EXPECT_EQ(block.size(), size_t{count} * sectorSize);
            }
            std::copy(block.begin(), block.end(), joined.begin() + size_t{first} * sectorSize);
        }
        // Ensures that each case really took both the zero-run and the packed path.
        EXPECT_GT(zeroRuns, 0u);
        EXPECT_GT(packed, 0u);
        // Drops the fill after the source's end in the last sector, which is therefore not
        // compared.
        joined.resize(image.size());
        EXPECT_TRUE(joined == image);
    }
}

}  // namespace
