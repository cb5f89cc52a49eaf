// What our drags carry, as bytes: the file-list block, the process id and
// uri-lists, hostile blocks refused, and the hand-over check of a sender's
// work folder; plus the fuzz target's entry replayed over mutated blocks.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "byteio/raw_file.h"
#include "tests/fuzz/drop_payload_entry.h"
#include "tests/support/fixtures.h"
#include "ui/main/drop_payload.h"

namespace fs = std::filesystem;

namespace {

// Round-trips each drag format through its encoder and decoder, then feeds the decoders bytes they
// must refuse. Hand-made file-list blocks come from Block, which writes a 20-byte header, with the
// little-endian list offset in bytes 0-3 and the wide flag in bytes 16-19, and appends the list as
// given, so a case can spoil one field and leave the rest well formed. The work-folder test builds
// real folders on disk, and the last test replays seeds with a few bytes changed.
std::string Block(std::string_view list, uint32_t offset = 20, uint32_t wide = 0) {
    std::string block(20, '\0');
    for (int i = 0; i < 4; ++i) {
        block[size_t(i)] = char((offset >> (8 * i)) & 0xFF);
        block[size_t(16 + i)] = char((wide >> (8 * i)) & 0xFF);
    }
    return block + std::string(list);
}

// The 16, 18 and 21 count bytes with each NUL: ü takes two in UTF-8, so the last path is 20 bytes
// plus its NUL.
TEST(DropPayload, FileListBlockLayout) {
    const std::string block = EncodeFileList(std::string("/tmp/Quarnell_1"), {"/tmp/Quarnell_1/a", "/tmp/Quarnell_1/ü b"});
    // 20 + folder + 1 + each path + 1 + the final NUL.
    EXPECT_EQ(block.size(), 20u + 16 + 18 + 21 + 1);
    EXPECT_EQ(block.substr(0, 4), std::string("\x14\0\0\0", 4));
    EXPECT_EQ(block.substr(4, 16), std::string(16, '\0'));
    EXPECT_EQ(block.back(), '\0');
    EXPECT_EQ(block[block.size() - 2], '\0');
    const auto paths = DecodeFileList(block);
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, (std::vector<std::string>{"/tmp/Quarnell_1", "/tmp/Quarnell_1/a", "/tmp/Quarnell_1/ü b"}));
    // An empty list decodes to an empty vector, not to nullopt, so its encoding must differ from
    // the bare header refused below.
    EXPECT_EQ(DecodeFileList(EncodeFileList(std::nullopt, {})), std::vector<std::string>{});
}

TEST(DropPayload, MalformedBlocksGiveNothing) {
    struct Case {
        const char* name;
        std::string block;
    };
    // Literals with embedded NULs need explicit lengths, or the string would stop at the first
    // one. The wide case is a well-formed two-byte list of "/a", so only its flag is at odds.
    const Case cases[] = {
        {"empty", ""},
        {"header only", Block("")},
        {"no final NUL", Block(std::string("/a\0", 3))},
        {"unterminated path", Block("/a")},
        {"bytes after the end", Block(std::string("/a\0\0x", 5))},
        {"offset past the end", Block(std::string("/a\0\0", 4), 4096)},
        {"offset into the header", Block(std::string("/a\0\0", 4), 4)},
        {"wide characters", Block(std::string("/\0a\0\0\0\0\0", 8), 20, 1)},
    };
    for (const Case& c : cases) EXPECT_FALSE(DecodeFileList(c.block)) << c.name;
}

TEST(DropPayload, ProcessIdAndUriLists) {
    EXPECT_EQ(EncodeProcessId(0x01020304), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(DecodeProcessId(EncodeProcessId(uint32_t(::getpid()))), uint32_t(::getpid()));
    EXPECT_FALSE(DecodeProcessId("abc"));
    EXPECT_FALSE(DecodeProcessId("abcde"));

    const std::vector<std::string> paths = {"/tmp/a b/ü#%.txt", "/x"};
    EXPECT_EQ(DecodeUriList(EncodeUriList(paths)), paths);
    // Unlike a file-list block, one bad entry does not void the list. A cut-off escape, an encoded
    // NUL, another host or another scheme drops that line alone, while an upper-case scheme, a
    // bare newline and a missing last line end are accepted.
    const std::string mixed =
        "# a comment\r\nfile:///one%20two\r\nFILE://localhost/three\nfile://otherhost/four\r\n"
        "http://example.invalid/five\r\nfile:///bad%2\r\nfile:///nul%00x\r\nsmb://share/six\r\nfile:///last";
    EXPECT_EQ(DecodeUriList(mixed), (std::vector<std::string>{"/one two", "/three", "/last"}));
}

TEST(DropPayload, OnlyOurOwnWorkFoldersInTheBaseAreAdopted) {
    testsupport::ScratchDir dir;
    const fs::path base = dir / "base";
    fs::create_directories(base / "sub");
    const std::string real = CreateTempFolder(base.string()).Text();
    ASSERT_FALSE(real.empty());
    const fs::path scratch = base / "Quarnell_scratch";
    fs::create_directories(scratch);
    fs::create_directory_symlink(real, base / "Quarnell_0123456789ABCDEF");
    // Shares its last component with the real work folder, so only the parent differs.
    const fs::path outside = dir / "elsewhere" / fs::path(real).filename();
    fs::create_directories(outside);
    testsupport::WriteTextFile(base / "Quarnell_FEDCBA9876543210", "a file");
    struct Case {
        std::string path;
        bool adopted;
    };
    // The path through sub/.. is accepted because it leads to the real folder, so the check cannot
    // be a plain text comparison, yet a trailing slash is refused.
    for (const Case& c : {Case{real, true}, Case{real + "/", false}, Case{scratch.string(), false},
                          Case{(base / "Quarnell_0123456789ABCDEF").string(), false},
                          Case{outside.string(), false}, Case{(base / "Quarnell_FEDCBA9876543210").string(), false},
                          Case{(base / "sub" / ".." / fs::path(real).filename()).string(), true},
                          Case{"", false}})
        EXPECT_EQ(IsAdoptableWorkFolder(c.path, base.string()), c.adopted) << c.path;
}

TEST(DropPayloadFuzzReplay, BlocksAndMutations) {
    const std::string seeds[] = {EncodeFileList(std::string("/w"), {"/w/a", "/w/b"}), EncodeProcessId(7),
                                 EncodeUriList({"/a b", "/c"}), Block(std::string("\0", 1))};
    std::mt19937 random(55);
    for (const std::string& seed : seeds) {
        for (int copy = 0; copy < 60; ++copy) {
            std::string bytes = seed;
            // Copy 0 stays unmutated; the other 59 get up to three bytes overwritten from eight
            // that matter to these formats, such as NUL, % and 0x14, the usual list offset. The
            // fixed generator seed makes a failure repeatable.
            for (int i = 0; copy > 0 && !bytes.empty() && i < 3; ++i)
                bytes[random() % bytes.size()] = "\0/%:\r\n\x14\xff"[random() % 8];
            EXPECT_TRUE(fuzzentry::DropPayloadEntry({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
        }
    }
}

}  // namespace
