/*
 * Runs genisoimage, mkudffs and udfclient through the shell to make UDF images, and reads and
 * patches such images as byte vectors. A file is reached in steps: FindIdentifier finds the
 * descriptor with its name, and EntryOf turns the block number in it into the offset of the file
 * entry. After a descriptor is patched, Retag has to run last so that its CRC and checksum match
 * the new bytes. Failed expectations are recorded without stopping, so callers still get a return
 * value.
 */
#include "tests/volumefs/udf_fixtures.h"

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"
#include "volumefs/udf_record.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace udffixtures {

namespace {

constexpr size_t kSector = 2048;

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    testsupport::WriteTextFile(path, text);
}

// Checks the tag checksum only, not the descriptor CRC. The bounds test comes first because the
// checksum reads the 16-byte tag.
bool TagIsSound(const Bytes& b, size_t at) {
    return at + 16 <= b.size() && volumefs::UdfTagChecksum(&b[at]) == b[at + 4];
}

}  // namespace

fs::path UdfTree(const fs::path& root) {
    Write(root / "readme.txt", "Read me first.\n");
    Write(root / "empty.dat", "");
    Write(root / "ab", "two letters\n");
    Write(root / "docs" / (std::string(150, 'x') + "-long.text"), std::string(3000, 'q'));
    // The literal is split before "ber" because b and e are hex digits and would be read as part
    // of the \xBC escape.
    Write(root / "docs" / "caf\xC3\xA9 \xC3\xBC" "ber \xE6\x97\xA5\xE6\x9C\xAC.txt", "non-ASCII\n");
    Write(root / "docs" / "two words & more.md", "spaces\n");
    std::string data;
    // The numbers 0 to 29999 with their commas come to 168890 bytes, which take 83 sectors of 2048
    // bytes.
    for (int i = 0; i < 30000; ++i) data += std::to_string(i) + ",";
    Write(root / "docs" / "numbers.csv", data);
    // genisoimage keeps at most eight levels without Rock Ridge.
    Write(root / "a" / "b" / "c" / "d" / "e" / "f" / "level7.txt", "seven\n");
    fs::create_directories(root / "empty-folder");
    return root;
}

fs::path GenisoimageUdf(const fs::path& source, const fs::path& image, const std::string& options) {
    const auto made = RunCommand("genisoimage -quiet -input-charset utf-8 -udf " + options + " -o " +
                                 ShellQuote(image.string()) + " " + ShellQuote(source.string()) + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return image;
}

fs::path Mkudffs(const std::string& mediaType, uint32_t blockSize, const std::string& label, const fs::path& image,
                 uint32_t blocks) {
    const auto made = RunCommand("mkudffs --media-type=" + mediaType + " --udfrev=0x0150 --blocksize=" +
                                 std::to_string(blockSize) + " --label=" + ShellQuote(label) + " " +
                                 ShellQuote(image.string()) + " " + std::to_string(blocks) + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return image;
}

namespace {
// UdfclientVolume formats with this UUID and label, and Udfclient builds the volume's folder name
// from them, so both must use the same values.
constexpr const char* kToolUuid = "0123456789abcdef";
constexpr const char* kToolLabel = "Tools";
}  // namespace

fs::path ToolSource(const fs::path& src) {
    Write(src / "note.txt", "hello\n");
    std::string big(100 * 1024 + 17, '\0');
    // The pattern repeats every 253 bytes, which does not divide a block size, so neighbouring
    // blocks differ and a swapped pair would show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 % 253);
    Write(src / "big.bin", big);
    Write(src / "sub" / "inner.txt", std::string(5000, 'i'));
    return src;
}

std::string Udfclient(const fs::path& image, uint32_t blockSize, const std::string& commands) {
    // The logical volume is the one folder udfclient shows at its top.
    const std::string volume = std::string(kToolUuid) + "LinuxUDF:" + kToolLabel + ":" + kToolLabel + ":LinuxUDF";
    // The commands sit inside a single-quoted printf format, so they must hold no single quote or
    // stray percent sign. The timeout ends a run that hangs.
    return RunCommand("printf 'cd " + volume + "\\n" + commands + "quit\\n' | timeout 120 udfclient -W -b " +
                      std::to_string(blockSize) + " " + ShellQuote(image.string()) + " 2>&1")
        .output;
}

fs::path UdfclientVolume(const std::string& options, uint32_t blockSize, uint64_t bytes, const fs::path& source,
                         const fs::path& image) {
    const auto made = RunCommand("mkudffs --media-type=hd " + options + " -b " + std::to_string(blockSize) +
                                 " --uuid=" + kToolUuid + " --label=" + kToolLabel + " " + ShellQuote(image.string()) +
                                 " " + std::to_string(bytes / blockSize) + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    // Inside printf's quotes: scratch folders hold no quote or space.
    Udfclient(image, blockSize,
              "lcd " + source.string() + "\\nput note.txt\\nput big.bin\\nmkdir sub\\ncd sub\\nput sub/inner.txt inner.txt\\n");
    return image;
}

uint16_t Le16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | uint32_t(Le16(b, at + 2)) << 16; }
void PutLe16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    PutLe16(b, at, uint16_t(v));
    PutLe16(b, at + 2, uint16_t(v >> 16));
}

std::vector<size_t> FindSectorTags(const Bytes& image, uint16_t identifier) {
    std::vector<size_t> found;
    for (size_t at = 16 * kSector; at + kSector <= image.size(); at += kSector)
        if (Le16(image, at) == identifier && TagIsSound(image, at)) found.push_back(at);
    return found;
}

size_t FindIdentifier(const Bytes& image, const std::string& name) {
    // File identifiers are packed one after another and padded to multiples of 4 bytes, so a
    // search by sector would miss most of them.
    for (size_t at = 16 * kSector; at + 40 <= image.size(); at += 4) {
        if (Le16(image, at) != volumefs::kUdfTagFileIdentifier || !TagIsSound(image, at)) continue;
        const size_t nameLength = image[at + 19];
        const size_t start = at + 38 + Le16(image, at + 36);
        // The length includes the leading compression byte; the parent folder's identifier has
        // length 0 and is skipped.
        if (start + nameLength > image.size() || nameLength == 0) continue;
        std::string text;
        if (image[start] == 8) {
            text.assign(image.begin() + ptrdiff_t(start + 1), image.begin() + ptrdiff_t(start + nameLength));
        } else {
            // Two bytes per character, high byte first. Only the low byte is kept, which is enough
            // to compare ASCII names.
            for (size_t i = start + 1; i + 1 < start + nameLength; i += 2) text.push_back(char(image[i + 1]));
        }
        if (text == name) return at;
    }
    ADD_FAILURE() << "no identifier " << name;
    return 0;
}

void Retag(Bytes& image, size_t at) {
    const size_t length = Le16(image, at + 10);
    // The CRC goes in first because the checksum covers the tag bytes that hold it. The length at
    // offset 10 must already be right and stay inside the image.
    PutLe16(image, at + 8, volumefs::UdfCrc16(&image[at + 16], length));
    image[at + 4] = volumefs::UdfTagChecksum(&image[at]);
}

uint32_t PartitionStart(const Bytes& image) {
    const auto partitions = FindSectorTags(image, 5);
    EXPECT_FALSE(partitions.empty());
    return partitions.empty() ? 0 : Le32(image, partitions[0] + 188);
}

size_t EntryOf(const Bytes& image, size_t fid) {
    // The block number counts from the partition start: start 257 and block 3 give (257 + 3) *
    // 2048 = 532480.
    return (size_t(PartitionStart(image)) + Le32(image, fid + 24)) * 2048;
}

Bytes WithExtendedAds(const Bytes& image, const std::string& name) {
    constexpr size_t kHeader = 216, kEaLength = 208, kAdLength = 212, kFlags = 34;
    Bytes out = image;
    const size_t entry = EntryOf(out, FindIdentifier(out, name));
    EXPECT_EQ(Le16(out, entry), volumefs::kUdfTagExtendedFileEntry);
    const size_t ads = entry + kHeader + Le32(out, entry + kEaLength);
    const uint32_t type = Le16(out, entry + kFlags) & 7;
    const size_t step = type == volumefs::kUdfAdLong ? 16 : 8;
    EXPECT_TRUE(type == volumefs::kUdfAdShort || type == volumefs::kUdfAdLong);
    const size_t count = Le32(out, entry + kAdLength) / step;
    // Built apart from the image, since 20-byte descriptors written over 8- or 16-byte ones would
    // overwrite those not yet read.
    Bytes extended;
    for (size_t i = 0; i < count; ++i) {
        Bytes ad(20, 0);
        const uint32_t word = Le32(out, ads + i * step);
        PutLe32(ad, 0, word);
        // The first word keeps the extent type in its top bits; the recorded and information
        // lengths need the plain byte count.
        PutLe32(ad, 4, word & volumefs::kUdfExtentLengthMask);
        PutLe32(ad, 8, word & volumefs::kUdfExtentLengthMask);
        PutLe32(ad, 12, Le32(out, ads + i * step + 4));
        // Short descriptors carry no partition reference, so theirs stays 0.
        if (step == 16) PutLe16(ad, 16, Le16(out, ads + i * step + 8));
        extended.insert(extended.end(), ad.begin(), ad.end());
    }
    EXPECT_LE(ads - entry + extended.size(), kSector);
    std::copy(extended.begin(), extended.end(), out.begin() + ptrdiff_t(ads));
    PutLe32(out, entry + kAdLength, uint32_t(extended.size()));
    PutLe16(out, entry + kFlags, uint16_t((Le16(out, entry + kFlags) & ~7u) | volumefs::kUdfAdExtended));
    // The CRC length leaves out the 16-byte tag: one descriptor and no extended attributes give
    // 216 + 20 - 16 = 220. Retag reads it, so it is set before that call.
    PutLe16(out, entry + 10, uint16_t(ads - entry + extended.size() - 16));
    Retag(out, entry);
    return out;
}

}  // namespace udffixtures
