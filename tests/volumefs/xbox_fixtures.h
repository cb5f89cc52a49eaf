// Xbox DVD images for the tests, made here from the format's tables (no
// Debian package makes or reads them), and a checker that walks any Xbox
// image by its search trees and checks every field. Neither uses the engine's
// own Xbox code, so each checks it from the outside.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace xboxfixtures {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSector = 2048;

struct Node {
    std::string name;
    bool folder = false;
    bool hidden = false;
    std::string data;  // a file's bytes
    std::vector<Node> children;
};

Node File(const std::string& name, const std::string& data, bool hidden = false);
Node Folder(const std::string& name, std::vector<Node> children);

// How the builder lays a table's search tree out: each entry's right subtree
// is the next larger name (the smallest name first), or each entry's left
// subtree the next smaller one (the largest first). Both are search trees
// whose entries follow each other in the table, so padding at a sector's end
// comes between entries of one tree.
enum class Shape { kRightChain, kLeftChain };

struct BuildOptions {
    Shape shape = Shape::kRightChain;
    bool tableSizeInSectors = false;  // a table's size rounded up to whole sectors
    bool shortDescriptors = true;     // a primary descriptor and terminator at 16-17
};

// An image of the tree under a root folder: header at 32, tables and data
// from sector 264 on, each empty file and folder a sector of its own, the
// size a multiple of 32 sectors.
Bytes BuildImage(const Node& root, const BuildOptions& options = {});

// Where the builder put things, for tests that damage a built image.
struct Placed {
    uint32_t sector = 0;
    uint32_t size = 0;
};
// The table of a folder ("/" the root) or the data of a file, by path.
Placed Find(const Bytes& image, const std::string& path);
// The byte offset, inside the image, of the entry named `name` in the table
// of the folder `folder`.
size_t EntryOffset(const Bytes& image, const std::string& folder, const std::string& name);

// What the checker found: the files with their bytes, the folders, the
// hidden entries, and every fault as a line of text.
struct Check {
    std::string faults;
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    std::set<std::string> hidden;
    std::map<std::string, uint32_t> tableSectors;  // per folder, sectors its table takes
};

// Walks the image. With `ourLayout` it also checks what our writer puts
// around the tree: the short descriptors and terminator at 16-17 naming the
// image's size, "QWIX001" at 33, a size that is a multiple of 32 sectors,
// and 0xFF in every table byte no entry takes.
Check CheckImage(const Bytes& image, bool ourLayout);

// Checks one table (its bytes from its first sector, its size).
std::string CheckTable(const Bytes& table, uint32_t size, std::vector<std::string>* names = nullptr);

// The tree as the checker lists it from a host folder (files, folders).
Check ListHostTree(const std::string& folder);

}  // namespace xboxfixtures
