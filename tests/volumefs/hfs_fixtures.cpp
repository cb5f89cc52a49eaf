/*
 * Makes HFS volumes by running hfsutils in a shell, and reads and patches HFS and HFS+ catalogs
 * directly in an image's bytes. A record is reached in steps: FindCatalog turns the volume's
 * header into a CatalogPlace, FindCatalogKey walks the leaf chain from there to a name, and
 * RecordAfterKey skips that key to the data a test overwrites with PutBe16 or PutBe32. Offsets
 * count from the start of the image, not of the volume. Failed commands are recorded with EXPECT,
 * so the helpers still return and the caller goes on.
 */
#include "tests/volumefs/hfs_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "volumefs/hfs_record.h"
#include "platform/mac_roman.h"

namespace hfsfixtures {

using testsupport::RunCommand;
using testsupport::ShellQuote;

// HOME is exported rather than set in front of one command, so that the whole chain joined by &&
// or ; sees it.
testsupport::CommandResult Hfs(const fs::path& home, const std::string& command) {
    return RunCommand("export HOME=" + ShellQuote(home.string()) + "; " + command);
}

fs::path Hformat(const fs::path& image, uint32_t kib, const std::string& label) {
    testsupport::WriteFileBytes(image, Bytes(size_t{kib} * 1024, 0));
    // hfsutils keep the volume they formatted as the current one in $HOME:
    // tests running side by side must not share that file.
    EXPECT_EQ(RunCommand("HOME=" + ShellQuote(image.parent_path().string()) + " hformat -l " + ShellQuote(label) + " " +
                         ShellQuote(image.string()) + " >/dev/null 2>&1")
                  .status,
              0);
    return image;
}

std::string FragmentedVolume(const fs::path& home, const fs::path& image) {
    Hformat(image, 800, "Frag");
    const fs::path small = home / "small";
    fs::create_directories(small);
    std::string all, deletes;
    // 400 bytes fit one 512-byte block, and the odd-numbered files are deleted later, which frees
    // 350 single blocks.
    for (int i = 0; i < 700; ++i) {
        testsupport::WriteTextFile(small / ("s" + std::to_string(i)), std::string(400, char('a' + i % 26)));
        all += " " + ShellQuote((small / ("s" + std::to_string(i))).string());
        if (i % 2) deletes += " :s" + std::to_string(i);
    }
    std::string big;
    // The digits shift with each 512-byte block, so pieces joined in the wrong order show: block 0
    // begins with '0', block 1 with '3' (512 % 10 + 1). The same content returns only after 35
    // blocks.
    for (int i = 0; i < 40000; ++i) big += char('0' + i % 10 + (i / 512) % 7);
    testsupport::WriteTextFile(home / "big", big);
    // A pad takes all the space the small files leave but one block.
    const std::string mount = "hmount " + ShellQuote(image.string()) + " >/dev/null && ";
    // The status is kept in s before humount runs; otherwise the shell would report humount's
    // result instead of the copy's.
    EXPECT_EQ(Hfs(home, mount + "hcopy -r" + all + " : && free=$(hvol | sed -n 's/.*has \\([0-9]*\\) bytes free.*/\\1/p')"
                              " && head -c $((free - 512)) /dev/zero > " + ShellQuote((home / "pad").string()) +
                              " && hcopy -r " + ShellQuote((home / "pad").string()) + " :pad; s=$?; humount; exit $s")
                  .status, 0);
    // With the pad in place, the 79 blocks that 40000 bytes need have to come from the holes.
    EXPECT_EQ(Hfs(home, mount + "hdel" + deletes + " && hcopy -r " + ShellQuote((home / "big").string()) +
                              " :big; s=$?; humount; exit $s")
                  .status, 0);
    return big;
}

void WriteAppleDouble(const fs::path& file, const std::string& typeCreator, const std::string& resource) {
    Bytes b(26, 0);
    PutBe32(b, 0, 0x00051607);
    PutBe32(b, 4, 0x00020000);
    std::memcpy(&b[8], "Mac OS X        ", 16);
    PutBe16(b, 24, 2);
    // Two 12-byte entries follow the 26-byte header, so the Finder information starts at 50 and
    // the resource fork at 82. The vector grows before the entries are written because PutBe32
    // throws past its end.
    const size_t finderAt = 26 + 2 * 12, finderSize = 32;
    b.resize(finderAt + finderSize, 0);
    PutBe32(b, 26, 9);
    PutBe32(b, 30, finderAt);
    PutBe32(b, 34, finderSize);
    PutBe32(b, 38, 2);
    PutBe32(b, 42, uint32_t(finderAt + finderSize));
    PutBe32(b, 46, uint32_t(resource.size()));
    // Type and creator take four bytes each; a shorter string leaves zeros, a longer one is cut at
    // eight.
    std::memcpy(&b[finderAt], typeCreator.data(), std::min<size_t>(8, typeCreator.size()));
    b.insert(b.end(), resource.begin(), resource.end());
    testsupport::WriteFileBytes(file, b);
}

std::string HcopyData(const fs::path& home, const fs::path& image, int partition, const std::string& hfsPath) {
    const fs::path out = home / "hcopy.out";
    // Output of an earlier call must not pass for this one's when hcopy fails.
    fs::remove(out);
    const std::string mount = "hmount " + ShellQuote(image.string()) + (partition ? " " + std::to_string(partition) : "");
    const auto r = Hfs(home, mount + " >/dev/null && hcopy -r " + ShellQuote(hfsPath) + " " + ShellQuote(out.string()) +
                                 "; status=$?; humount >/dev/null; exit $status");
    EXPECT_EQ(r.status, 0) << hfsPath;
    const Bytes bytes = testsupport::ReadFileBytes(out);
    return std::string(bytes.begin(), bytes.end());
}

QuarnellNodeObject* FindNode(QuarnellNodeTree* root, const std::string& path) {
    QuarnellNodeObject* node = root;
    std::stringstream parts(path);
    std::string part;
    // Empty parts are skipped, so an empty path gives the root. A name not found makes node null,
    // which ends the loop and is returned.
    while (node && std::getline(parts, part, '\\')) {
        if (part.empty()) continue;
        if (!node->IsDirectory()) return nullptr;
        node = static_cast<QuarnellNodeTree*>(node)->FindChild(part.c_str());
    }
    return node;
}

std::string NodeData(QuarnellNodeObject* node) {
    std::string data(node->size, '\0');
    if (!node->IsFile()) return {};
    EXPECT_EQ(static_cast<QuarnellNodeFile*>(node)->ReadData(data.data(), 0, uint32_t(data.size())), 0);
    return data;
}

// at() throws past the end, so a wrong offset fails the test instead of reading stray memory.
uint16_t Be16(const Bytes& b, size_t at) { return uint16_t(b.at(at) << 8 | b.at(at + 1)); }
uint32_t Be32(const Bytes& b, size_t at) { return uint32_t(Be16(b, at)) << 16 | Be16(b, at + 2); }
void PutBe16(Bytes& b, size_t at, uint16_t v) {
    b.at(at) = uint8_t(v >> 8);
    b.at(at + 1) = uint8_t(v);
}
void PutBe32(Bytes& b, size_t at, uint32_t v) {
    PutBe16(b, at, uint16_t(v >> 16));
    PutBe16(b, at + 2, uint16_t(v));
}

CatalogPlace FindCatalog(const Bytes& image, uint64_t volumeByte) {
    CatalogPlace place;
    place.volumeByte = volumeByte;
    const size_t header = size_t(volumeByte) + 1024;
    // 0x4244 is the HFS signature "BD"; any other value is taken for HFS+ without a check.
    place.plus = Be16(image, header) != 0x4244;
    if (place.plus) {
        const uint32_t blockSize = Be32(image, header + volumefs::kVhBlockSize);
        const uint32_t start = Be32(image, header + volumefs::kVhCatalogFork + volumefs::kForkExtents);
        place.catalogByte = volumeByte + uint64_t(start) * blockSize;
    } else {
        const uint32_t blockSize = Be32(image, header + volumefs::kMdbAllocBlockSize);
        const uint16_t firstBlock = Be16(image, header + volumefs::kMdbFirstAllocBlock);
        const uint16_t start = Be16(image, header + volumefs::kMdbCatalogFileExtents);
        // The first allocation block is counted in 512-byte sectors, the extent's start in
        // allocation blocks: 5 and 20 with 1024-byte blocks give 2560 + 20480 = 23040 bytes into
        // the volume.
        place.catalogByte = volumeByte + uint64_t(firstBlock) * 512 + uint64_t(start) * blockSize;
    }
    const size_t bth = size_t(place.catalogByte) + volumefs::kNodeDescriptorSize;
    place.nodeSize = Be16(image, bth + volumefs::kBthNodeSize);
    place.firstLeaf = Be32(image, bth + volumefs::kBthFirstLeaf);
    return place;
}

// Compares names only, whatever the parent folder, so the first match in leaf order wins and a
// test needs names that occur once. The walk ends at a forward link of 0 and relies on a chain
// that has one.
size_t FindCatalogKey(const Bytes& image, const CatalogPlace& place, const std::string& name) {
    for (uint32_t leaf = place.firstLeaf; leaf != 0;) {
        const size_t node = size_t(place.catalogByte) + size_t(leaf) * place.nodeSize;
        const uint16_t count = Be16(image, node + volumefs::kNdRecordCount);
        for (uint16_t i = 0; i < count; ++i) {
            // Record offsets are stored backwards from the node's end: in a 512-byte node record 0
            // has its offset at 510, record 1 at 508.
            const size_t key = node + Be16(image, node + place.nodeSize - 2 * (i + 1));
            std::string keyName;
            if (place.plus) {
                const uint16_t units = Be16(image, key + 6);
                std::u16string text;
                for (uint16_t u = 0; u < units; ++u) text += char16_t(Be16(image, key + 8 + 2 * u));
                keyName = volumefs::HfsPlusNameToUtf8(text);
            } else {
                keyName = platform::MacRomanToUtf8(
                    std::string_view(reinterpret_cast<const char*>(&image[key + 7]), image[key + 6]));
            }
            if (keyName == name) return key;
        }
        leaf = Be32(image, node + volumefs::kNdForwardLink);
    }
    return 0;
}

// An HFS+ key length leaves out its own two bytes. An HFS key has a one-byte length and is padded
// so that the record starts on an even offset: length 7 gives 8, length 8 gives 10.
size_t RecordAfterKey(const Bytes& image, const CatalogPlace& place, size_t key) {
    return place.plus ? key + Be16(image, key) + 2 : key + ((image[key] | 1) + 1);
}

}  // namespace hfsfixtures
