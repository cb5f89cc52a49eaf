// HFS and HFS+ volumes for tests, made by hformat/hcopy, genisoimage and
// xorriso, with helpers that run hfsutils against them and find the records
// a test damages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

class QuarnellNodeObject;
class QuarnellNodeTree;

namespace hfsfixtures {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Runs an hfsutils command; they keep the mounted volume in $HOME, which is
// pointed at `home`.
testsupport::CommandResult Hfs(const fs::path& home, const std::string& command);

// A zeroed file of `kib` KiB formatted by hformat with the label.
fs::path Hformat(const fs::path& image, uint32_t kib, const std::string& label);

// An hformat volume of 800 KiB whose file ":big" (returned: its bytes) is
// broken into far more pieces than its catalog record holds: a full volume
// of one-block files, every other one deleted, then the larger file fills the
// holes.
std::string FragmentedVolume(const fs::path& home, const fs::path& image);

// The AppleDouble companion genisoimage --osx-double reads: Finder type and
// creator, and the resource fork's bytes.
void WriteAppleDouble(const fs::path& file, const std::string& typeCreator, const std::string& resource);

// The data fork of `hfsPath` (":" separated, Mac Roman) as hcopy -r gives it
// from partition `partition` of the image (0: the whole file).
std::string HcopyData(const fs::path& home, const fs::path& image, int partition, const std::string& hfsPath);

// The entry at a "\"-separated path below the root; none when missing.
QuarnellNodeObject* FindNode(QuarnellNodeTree* root, const std::string& path);

// The file's bytes read through the node.
std::string NodeData(QuarnellNodeObject* node);

// Where a volume's catalog file lies in the image, for a fresh volume whose
// catalog is one extent: its first byte and node size; and the image offset
// of a leaf record whose key names `name` (UTF-8) under `parentId`.
struct CatalogPlace {
    bool plus = false;
    uint64_t volumeByte = 0;
    uint64_t catalogByte = 0;
    uint32_t nodeSize = 0;
    uint32_t firstLeaf = 0;
};
CatalogPlace FindCatalog(const Bytes& image, uint64_t volumeByte);
// Offset of the key of a leaf record named `name`; 0 when none.
size_t FindCatalogKey(const Bytes& image, const CatalogPlace& place, const std::string& name);
// Offset of the record that follows that key.
size_t RecordAfterKey(const Bytes& image, const CatalogPlace& place, size_t key);

uint16_t Be16(const Bytes& b, size_t at);
uint32_t Be32(const Bytes& b, size_t at);
void PutBe16(Bytes& b, size_t at, uint16_t v);
void PutBe32(Bytes& b, size_t at, uint32_t v);

}  // namespace hfsfixtures
