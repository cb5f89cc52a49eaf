// The cipher cascade: the base ciphers against published vectors (and
// openssl for Blowfish) with the departures set to the published values,
// round trips for every selection, and golden outputs of our variant, which
// stored files depend on.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "containers/cipher_cascade.h"
#include "platform/md5.h"
#include "tests/support/fixtures.h"

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const uint8_t* data, size_t size) {
    std::string out;
    char hex[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", data[i]);
        out += hex;
    }
    return out;
}

std::vector<uint8_t> Key(const std::string& hex) {
    auto key = FromHex(hex);
    key.resize(kCascadeKeySize, 0);
    return key;
}

struct Vector {
    const char* name;
    uint32_t selection;
    std::string key, plain, cipher;  // hex; the key is zero-filled to 32 bytes
};

TEST(CipherCascade, PublishedVectors) {
    CascadeVariant published = PublishedCascadeVariant();
    CascadeVariant rc5 = published;
    rc5.rc5Rounds = 12;  // the published vectors are for RC5-32/12/16
    rc5.rc5KeyBytes = 16;
    struct Case {
        Vector v;
        const CascadeVariant* variant;
    };
    const Case cases[] = {
        // Blowfish with an 8-byte key k cycles like the 16 bytes k k.
        {{"blowfish zero", 0x04, "00000000000000000000000000000000", "0000000000000000", "4ef997456198dd78"}, &published},
        {{"blowfish ones", 0x04, "ffffffffffffffffffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"}, &published},
        {{"blowfish fedcba", 0x04, "fedcba9876543210fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"}, &published},
        {{"idea", 0x10, "00010002000300040005000600070008", "0000000100020003", "11fbed2b01986de5"}, &published},
        {{"rc5 zero", 0x40, "00000000000000000000000000000000", "0000000000000000", "21a5dbee154b8f6d"}, &rc5},
        {{"rc5 second", 0x40, "915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d", "f7c013ac5b2b8952"}, &rc5},
        // 3-Way words 1, 1, 1 under the zero key; of 16 bytes the last 4 stay outside.
        {{"3-way", 0x01, "000000000000000000000000", "01000000010000000100000055555555",
          "6ec75940c49dae83f7ec21ad55555555"}, &published},
    };
    for (const Case& c : cases) {
        CipherCascade cascade;
        const auto key = Key(c.v.key);
        cascade.Init(c.v.selection, key.data(), *c.variant);
        auto block = FromHex(c.v.plain);
        cascade.Encrypt(block.data(), block.size() / 8);
        EXPECT_EQ(ToHex(block.data(), block.size()), c.v.cipher) << c.v.name;
        cascade.Decrypt(block.data(), block.size() / 8);
        EXPECT_EQ(ToHex(block.data(), block.size()), c.v.plain) << c.v.name;
        cascade.Wipe();
    }
}

TEST(CipherCascade, BlowfishAgreesWithOpenssl) {
    REQUIRE_TOOL("openssl");
    testsupport::ScratchDir dir;
    std::mt19937 gen(99);
    const CascadeVariant published = PublishedCascadeVariant();
    for (int round = 0; round < 4; ++round) {
        std::vector<uint8_t> key(kCascadeKeySize), data(8 * 32);
        for (auto& b : key) b = static_cast<uint8_t>(gen());
        for (auto& b : data) b = static_cast<uint8_t>(gen());
        testsupport::WriteFileBytes(dir / "plain", data);
        const auto result = testsupport::RunCommand(
            "openssl enc -bf-ecb -nopad -provider legacy -provider default -K " + ToHex(key.data(), 16) + " -in " +
            testsupport::ShellQuote((dir / "plain").string()) + " -out " + testsupport::ShellQuote((dir / "out").string()));
        ASSERT_EQ(result.status, 0);
        CipherCascade cascade;
        cascade.Init(kCascadeBlowfish, key.data(), published);
        auto ours = data;
        cascade.Encrypt(ours.data(), ours.size() / 8);
        EXPECT_EQ(ours, testsupport::ReadFileBytes(dir / "out"));
    }
}

TEST(CipherCascade, EverySelectionRoundTrips) {
    std::mt19937 gen(7);
    std::vector<uint8_t> key(kCascadeKeySize);
    for (auto& b : key) b = static_cast<uint8_t>(gen() | 0x80);  // signed-byte handling in play
    std::vector<uint8_t> plain(8 * 600 + 5);
    for (auto& b : plain) b = static_cast<uint8_t>(gen());
    CipherCascade cascade;
    for (uint32_t selection = 0; selection < 256; ++selection) {
        cascade.Init(selection, key.data());
        for (size_t n : {size_t{1}, size_t{3}, size_t{600}}) {
            auto data = plain;
            cascade.Encrypt(data.data(), n);
            // Only the first 8n bytes change; n = 1 holds no 3-Way block.
            const bool changes = selection != 0 && (selection != kCascadeThreeWay || n > 1);
            EXPECT_EQ(!std::equal(data.begin(), data.begin() + 8 * n, plain.begin()), changes) << selection;
            EXPECT_TRUE(std::equal(data.begin() + 8 * n, data.end(), plain.begin() + 8 * n)) << selection;
            // The keystreams restart: the same bytes encipher alike every time.
            auto again = plain;
            cascade.Encrypt(again.data(), n);
            EXPECT_TRUE(again == data) << selection;
            cascade.Decrypt(data.data(), n);
            ASSERT_TRUE(data == plain) << "selection " << selection << " n " << n;
        }
        cascade.Wipe();
        EXPECT_EQ(cascade.Selection(), 0u);
    }
}

// Stored files depend on every constant of our variant: these digests of a
// fixed buffer enciphered with each cipher alone and with all of them pin it.
TEST(CipherCascade, GoldenOutputs) {
    std::vector<uint8_t> key(kCascadeKeySize);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 37 + 0x85);
    std::vector<uint8_t> plain(2048 * 3);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const std::pair<uint32_t, const char*> golden[] = {
        {0x01, "fed4a48ccd3d6bd14ce5c964f0f5e84a"},
        {0x02, "2a5e137f1f49d61037412b5af77c6260"},
        {0x04, "da20481770c972b611c1ee5b21796bf6"},
        {0x08, "293075fb8231efae4176d53ca5d31107"},
        {0x10, "f4432838484c1bb0fffd5c58f2cc61b5"},
        {0x20, "97306271f1683a469c9f3cabb2c82b0d"},
        {0x40, "1c71fecc58713497bf2a443d708ab9e4"},
        {0x80, "3b5ba0f57508fb186de0d240f998e3af"},
        {0xFF, "a9f8a819c02b2f3736a2814441b75e48"},
    };
    for (const auto& [selection, digest] : golden) {
        CipherCascade cascade;
        cascade.Init(selection, key.data());
        auto data = plain;
        cascade.Encrypt(data.data(), data.size() / 8);
        Md5Context context;
        Md5Init(context);
        Md5Update(data.data(), data.size(), context);
        uint8_t out[16];
        Md5Finish(context, out);
        EXPECT_EQ(ToHex(out, 16), digest) << "selection " << selection;
    }
}

}  // namespace
