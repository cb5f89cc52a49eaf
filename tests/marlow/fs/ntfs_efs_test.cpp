// Encrypted files: an $EFS value made up by the test (users, SIDs,
// thumbprints) set through an ntfs-3g mount in raw mode, data written raw;
// the raw backup stream and the user list read back.
#include <gtest/gtest.h>

#include <cstring>

#include "marlow/fs/block_file_stream.h"
#include "marlow/base/fs_text.h"
#include "marlow/fs/ntfs/ntfs_crypt.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/fs/efs_sample.h"
#include "tests/marlow/fs/ntfs_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace ntfstest;
using efssample::Hex;
using efssample::MadeUpEfs;
using efssample::Put32;
using testsupport::ShellQuote;

namespace {

uint32_t Get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(b[at + i])} << (8 * i);
    return v;
}

TEST(NtfsEncryptedFiles, UserListOfTheMetadata) {
    const auto efs = MadeUpEfs();
    std::vector<TEfsKeyItem> list;
    ASSERT_TRUE(EfsParseUserList(efs.data(), efs.size(), list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].UserName, u"Alice Example");
    EXPECT_EQ(list[1].UserName, u"Bob");
    EXPECT_EQ(list[2].UserName, u"Recovery Agent");
    EXPECT_EQ(list[0].Kind, 0);
    EXPECT_EQ(list[2].Kind, 1);
    EXPECT_EQ(SidToText(list[0].Sid), u"S-1-5-21-1111-2222-3333-1001");
    // Two sub-authorities: the other three print as 0.
    EXPECT_EQ(SidToText(list[2].Sid), u"S-1-5-32-544-0-0-0");
    EXPECT_TRUE(list[0].GuidValid);
    const std::array<uint8_t, 16> guid{0x78, 0x56, 0x34, 0x12, 0xbc, 0x9a, 0xf0, 0xde,
                                       0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(list[0].ContainerGuid, guid);
    EXPECT_FALSE(list[2].GuidValid);
    EXPECT_EQ(list[1].Thumbprint[19], 0xB2);
    EXPECT_EQ(list[0].Key, std::vector<uint8_t>(16, 0xEE));
    // Values too short, and key counts of 0 and 256, give no users.
    list.clear();
    EXPECT_FALSE(EfsParseUserList(efs.data(), 76, list));
    for (uint32_t count : {0u, 256u}) {
        auto bad = efs;
        Put32(bad, 80, count);
        Put32(bad, 68, 0);
        EXPECT_FALSE(EfsParseUserList(bad.data(), bad.size(), list)) << count;
    }
    // A fifth sub-authority of 10000 or more is no SID.
    auto bigRid = MadeUpEfs();
    Put32(bigRid, 80 + 4 + 20 + 28 + 8 + 16, 10000);
    list.clear();
    ASSERT_TRUE(EfsParseUserList(bigRid.data(), bigRid.size(), list));
    EXPECT_FALSE(list[0].SidValid);
    EXPECT_EQ(SidToText(list[0].Sid), u"");
}

TEST(NtfsEncryptedFiles, GuidTexts) {
    std::array<uint8_t, 16> g{};
    EXPECT_TRUE(ParseGuidText(u"{00112233-4455-6677-8899-AABBCCDDEEFF}", g));
    EXPECT_EQ(g[0], 0x33);
    EXPECT_EQ(g[4], 0x55);
    EXPECT_EQ(g[6], 0x77);
    EXPECT_EQ(g[8], 0x88);
    EXPECT_EQ(g[15], 0xFF);
    EXPECT_FALSE(ParseGuidText(u"{00112233-4455-6677-8899-AABBCCDDEEF}", g));
    EXPECT_FALSE(ParseGuidText(u"00112233_4455-6677-8899-AABBCCDDEEFF", g));
}

TEST(NtfsEncryptedFiles, MainDataOpensAsTheRawBackupStream) {
    REQUIRE_TOOL("icat");
    const auto efs = MadeUpEfs();
    const std::string fill = ": > secret; setfattr -n user.ntfs.efsinfo -v " + Hex(efs) +
                             " secret\n"
                             "head -c 1000 /dev/urandom > secret; head -c 300 /dev/urandom > 'secret:x'\n"
                             ": > whole; setfattr -n user.ntfs.efsinfo -v " + Hex(efs) +
                             " whole\n"
                             "head -c 131072 /dev/urandom > whole\n";
    const fs::path image = BuildVolume("efs", "", "8M", fill, "efs_raw,streams_interface=windows");
    ASSERT_FALSE(image.empty());
    FileStorage storage(image);
    auto reader = ntfstest::Mount(storage, false);
    ASSERT_TRUE(reader);
    const auto all = ListAll(*reader);
    TFileRecord secret = all.at("secret").record;
    ASSERT_TRUE(secret.Attributes & kAttrEncrypted) << std::hex << secret.Attributes;
    const std::string raw = ReadRecord(secret, 4096);
    const size_t efsEnd = 66 + efs.size();
    // File header and the $EFS value.
    ASSERT_EQ(raw.size(), efsEnd + (42 + 1536) + (44 + 1024));
    EXPECT_EQ(raw.substr(4, 8), std::string("R\0O\0B\0S\0", 8));
    EXPECT_EQ(Get32(raw, 50), efs.size() + 16);
    EXPECT_TRUE(raw.compare(66, efs.size(), std::string(efs.begin(), efs.end())) == 0);
    // The unnamed stream: its header, one last block of 1536 bytes.
    EXPECT_EQ(Get32(raw, efsEnd), 42u);
    const size_t block = efsEnd + 42;
    EXPECT_EQ(Get32(raw, block), 1536u);
    EXPECT_EQ(Get32(raw, block + 28), 1000u);
    EXPECT_EQ(Get32(raw, block + 32), 1000u);
    EXPECT_EQ(Get32(raw, block + 36), 0x0F0F0000u);
    EXPECT_EQ(Get32(raw, block + 44), 1024u);
    const std::string data =
        Tool("icat " + ShellQuote(image.string()) + " " + std::to_string(all.at("secret").id));
    ASSERT_EQ(data.size(), 1000u);
    EXPECT_TRUE(raw.compare(block + 512, 1000, data) == 0);
    EXPECT_EQ(raw.substr(block + 1512, 24), std::string(24, '\0'));
    // The named stream x: ":x:$DATA" and a last block flagged as named.
    const size_t named = block + 1536;
    EXPECT_EQ(raw.substr(named + 28, 16), std::string(":\0x\0:\0$\0D\0A\0T\0A\0", 16));
    EXPECT_EQ(Get32(raw, named + 44 + 36), 0x09090000u);
    // 131072 bytes: exactly two full blocks.
    const std::string whole = ReadRecord(all.at("whole").record);
    ASSERT_EQ(whole.size(), efsEnd + 42 + 132096);
    EXPECT_EQ(Get32(whole, efsEnd + 42), 66048u);
    EXPECT_EQ(Get32(whole, efsEnd + 42 + 66048), 66048u);
    EXPECT_EQ(Get32(whole, efsEnd + 42 + 66048 + 18), 1u);
    // With the raw-request bit the bytes come as stored.
    TFileRecord plain = secret;
    plain.Attributes |= kAttrRawRequest;
    EXPECT_TRUE(ReadRecord(plain) == data);
    // The list of encrypted files of a full scan.
    auto deleted = ntfstest::Mount(storage, true);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->GetEncryptedCount(), 2);
    std::vector<TTreeNode*> nodes;
    EXPECT_EQ(deleted->GetEncryptedFiles(nodes), 2);
}

}  // namespace
