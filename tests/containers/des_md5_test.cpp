// DES against the FIPS 46 known answers and openssl; the pass-phrase key; MD5
// against the RFC 1321 suite and md5sum.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "containers/des.h"
#include "platform/md5.h"
#include "tests/support/fixtures.h"

namespace {

// Reads two digits at a time, so "80" becomes the byte 128. The bound i + 1 < size drops an
// unpaired last digit, and std::stoi throws if a pair does not start with a hex digit.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes the high half of a byte first, in lower case. The expected strings below and the output
// of md5sum are compared as text, so upper-case digits would fail the tests.
std::string ToHex(const uint8_t* data, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

TEST(Des, KnownAnswers) {
    // Variable plaintext, variable key and classic vectors of the DES test suite.
    struct Vector {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Vector vectors[] = {
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
        {"0101010101010101", "2000000000000000", "2e8653104f3834ea"},
        {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
        {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
        {"0101010101010102", "0000000000000000", "869efd7f9f265a09"},
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    };
    for (const Vector& v : vectors) {
        DesKey key;
        // The vector from FromHex is a temporary that lives to the end of this statement, which
        // covers the call; its pointer must not be kept beyond it.
        DesSetKey(key, FromHex(v.key).data());
        auto block = FromHex(v.plain);
        // The last argument counts 8-byte blocks, not bytes, and the result replaces the input in
        // the same buffer.
        DesEncryptBlocks(key, block.data(), 1);
        EXPECT_EQ(ToHex(block.data(), 8), v.cipher) << v.key << " " << v.plain;
        // Decrypts the block just encrypted, so a wrong cipher text makes the comparison with the
        // plain text fail as well.
        DesDecryptBlocks(key, block.data(), 1);
        EXPECT_EQ(ToHex(block.data(), 8), v.plain);
    }
    // A key differing only in its parity bits gives the same schedules.
    DesKey a, b;
    // DES ignores the lowest bit of each key byte. The second key clears it where the first has it
    // set: 01 becomes 00, 23 becomes 22, and so on up to ef and ee.
    DesSetKey(a, FromHex("0123456789abcdef").data());
    DesSetKey(b, FromHex("0022446688aaccee").data());
    // Compares the raw bytes of the two objects, so equality holds only if DesSetKey leaves no
    // byte of DesKey undefined, padding included.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(Des, RandomKeysAgreeWithOpenssl) {
    REQUIRE_TOOL("openssl");
    testsupport::ScratchDir dir;
    // A fixed seed repeats the same keys and data on each run, so a failure can be reproduced.
    std::mt19937 gen(46);
    for (int round = 0; round < 6; ++round) {
        // 40 blocks make 320 bytes. The length must stay a multiple of 8, because openssl is
        // called with -nopad and refuses a partial block.
        std::vector<uint8_t> keyBytes(8), data(8 * 40);
        for (auto& b : keyBytes) b = static_cast<uint8_t>(gen());
        for (auto& b : data) b = static_cast<uint8_t>(gen());
        testsupport::WriteFileBytes(dir / "plain", data);
        // OpenSSL 3 keeps single DES in the legacy provider. Naming a provider stops the default
        // one from loading by itself, so both are listed.
        const auto result = testsupport::RunCommand(
            "openssl enc -des-ecb -nopad -provider legacy -provider default -K " + ToHex(keyBytes.data(), 8) +
            " -in " + testsupport::ShellQuote((dir / "plain").string()) + " -out " +
            testsupport::ShellQuote((dir / "cipher").string()));
        // Stops here on failure, since the cipher file read next may not exist.
        ASSERT_EQ(result.status, 0);
        const auto expected = testsupport::ReadFileBytes(dir / "cipher");
        DesKey key;
        DesSetKey(key, keyBytes.data());
        auto ours = data;
        // Encrypts the 40 blocks in one call, which also covers stepping from block to block; the
        // known answers pass a single block.
        DesEncryptBlocks(key, ours.data(), ours.size() / 8);
        EXPECT_EQ(ours, expected) << ToHex(keyBytes.data(), 8);
        DesDecryptBlocks(key, ours.data(), ours.size() / 8);
        EXPECT_EQ(ours, data);
    }
}

TEST(Des, PassPhraseKey) {
    auto keyOf = [](const char* text, size_t maxChars) {
        DesKey key;
        DesKeyFromPassPhrase(key, text, maxChars);
        return key;
    };
    auto same = [](const DesKey& a, const DesKey& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    DesKey zero;
    const uint8_t zeros[8] = {};
    DesSetKey(zero, zeros);
    // An empty phrase and a null pointer must both give the schedules of eight zero bytes.
    EXPECT_TRUE(same(keyOf("", 32), zero));
    EXPECT_TRUE(same(keyOf(nullptr, 32), zero));

    // Word 1 plus word 2: nine bytes of 1 make the key 02 01 01 01 01 01 01 01.
    const uint8_t sum[8] = {2, 1, 1, 1, 1, 1, 1, 1};
    DesKey summed;
    DesSetKey(summed, sum);
    EXPECT_TRUE(same(keyOf("\x01\x01\x01\x01\x01\x01\x01\x01\x01", 32), summed));
    // Equal word sums give equal keys: "ab" in word 1 and "ba" moved around.
    EXPECT_TRUE(same(keyOf("a.......b.......", 32), keyOf("b.......a.......", 32)));
    // The first key byte is 0x61 + 0x62 = 0xC3 in one phrase and 0x61 + 0x63 = 0xC4 in the other.
    // They differ in more than the parity bit, so the schedules must differ.
    EXPECT_FALSE(same(keyOf("a.......b.......", 32), keyOf("a.......c.......", 32)));
    // Only the first 32 characters count, and a writer's limit of 31 cuts one more.
    const std::string base(32, 'p');
    EXPECT_TRUE(same(keyOf((base + "xyz").c_str(), 32), keyOf((base + "abc").c_str(), 32)));
    // With a limit of 31 the final x is not read, which leaves the same phrase as 31 characters
    // under the full limit. The next check raises the limit to 32, so the x counts and the keys
    // part.
    EXPECT_TRUE(same(keyOf((base.substr(0, 31) + "x").c_str(), 31), keyOf(base.substr(0, 31).c_str(), 32)));
    EXPECT_FALSE(same(keyOf((base.substr(0, 31) + "x").c_str(), 32), keyOf(base.substr(0, 31).c_str(), 32)));
}

TEST(Md5, RfcSuiteInAnyPieces) {
    const std::pair<std::string, const char*> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : suite) {
        // The first size takes the text in one call, also when it is empty, and never makes the
        // step zero. Pieces of 7 do not line up with the 64-byte block: in the 80-character text
        // the piece at 63 straddles the boundary.
        for (size_t piece : {text.size() + 1, size_t{4096}, size_t{1}, size_t{7}}) {
            Md5Context context;
            Md5Init(context);
            // Empty text makes no Update call, so Md5Finish must also work straight after Md5Init.
            for (size_t at = 0; at < text.size(); at += piece)
                Md5Update(text.data() + at, std::min(piece, text.size() - at), context);
            uint8_t out[16];
            Md5Finish(context, out);
            EXPECT_EQ(ToHex(out, 16), digest) << "'" << text << "' in pieces of " << piece;
        }
    }
}

TEST(Md5, FilesAgreeWithMd5sum) {
    REQUIRE_TOOL("md5sum");
    testsupport::ScratchDir dir;
    std::mt19937 gen(1321);
    // The sizes sit around the padding limit: 55 bytes plus the 0x80 byte and the 8-byte length
    // fill one block of 64, while 56 need a second. 64 ends on a block, and 12305 leaves a tail of
    // 17.
    for (size_t size : {size_t{55}, size_t{56}, size_t{64}, size_t{4096 * 3 + 17}, size_t{1 << 20}}) {
        std::vector<uint8_t> data(size);
        for (auto& b : data) b = static_cast<uint8_t>(gen());
        testsupport::WriteFileBytes(dir / "f", data);
        const auto result = testsupport::RunCommand("md5sum " + testsupport::ShellQuote((dir / "f").string()));
        ASSERT_EQ(result.status, 0);
        Md5Context context;
        Md5Init(context);
        // Whole blocks straight in while nothing is buffered, the rest through Update.
        const size_t whole = size / 64 * 64 / 2 / 64 * 64;
        // About half of the full blocks go this way: of 12305 bytes, 6144 here and 6161 through
        // Update. Up to 64 bytes whole is 0, so this call gets no data. The count must be a
        // multiple of 64.
        Md5ProcessBlocks(data.data(), whole, context);
        Md5Update(data.data() + whole, size - whole, context);
        uint8_t out[16];
        Md5Finish(context, out);
        // md5sum prints the 32 digits before the file name, so the rest of the line is cut off.
        EXPECT_EQ(ToHex(out, 16), result.output.substr(0, 32)) << size;
    }
}

}  // namespace
