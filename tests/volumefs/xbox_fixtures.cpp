/*
 * Builds Xbox disc images in memory from a tree of nodes and, separately, walks such images to
 * list their contents and collect faults. BuildImage drives a recursive builder that places
 * children before their folder's table, then writes the volume header. The checking side starts
 * from the header's root table and goes down folder by folder: WalkTable follows one table's tree,
 * CheckTable compares that with a front-to-back reading, and CheckImage gathers files, folders and
 * faults. Find and EntryOffset reuse WalkTable to locate bytes for tests that alter an image.
 */
#include "tests/volumefs/xbox_fixtures.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace xboxfixtures {

namespace {

constexpr char kSignature[] = "MICROSOFT*XBOX*MEDIA";
constexpr size_t kSignatureSize = 20;
constexpr uint32_t kHeaderSector = 32;
constexpr uint32_t kFirstDataSector = 264;
// The root is at depth 0; a folder nested deeper than this is reported as a loop.
constexpr int kMaxDepth = 64;

// Does no bounds check, so the caller must hold four bytes from `at`. The top byte is widened
// before its shift, since a byte promotes to signed int and 24 places could reach the sign bit.
uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint32_t Be32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
uint16_t Le16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
size_t Align4(size_t n) { return (n + 3) / 4 * 4; }
// Rounds up in 64 bits, so a size near the 32-bit limit does not wrap. 2049 gives 2 and 0 gives 0;
// callers that give empty items a sector raise the 0 to 1 themselves.
uint32_t SectorsFor(uint64_t bytes) { return uint32_t((bytes + kSector - 1) / kSector); }

// The order the tables' trees follow, written out here on its own.
int Upper(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'a' && u <= 'z' ? u - 'a' + 'A' : u;
}
bool Before(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (Upper(a[i]) != Upper(b[i])) return Upper(a[i]) < Upper(b[i]);
    // Equal up to the shorter length, so the shorter name comes first: "A" before "a1". Of two
    // names that differ only in case, neither is before the other.
    return a.size() < b.size();
}

struct Builder {
    const BuildOptions& options;
    Bytes image;
    uint32_t next = kFirstDataSector;

    // Only enlarges, filling with zeros. It may move the buffer, so pointers into the image must
    // be taken after the last call that can grow it.
    void Grow(uint32_t sectors) {
        if (image.size() < size_t(sectors) * kSector) image.resize(size_t(sectors) * kSector, 0);
    }

    // Lays out one folder's table; children are placed first. Returns the
    // folder's (sector, size).
    Placed PlaceFolder(const Node& folder) {
        std::vector<const Node*> order;
        for (const Node& c : folder.children) order.push_back(&c);
        std::sort(order.begin(), order.end(), [](const Node* a, const Node* b) { return Before(a->name, b->name); });
        // With the largest name first, each link to the following entry leads to a smaller name,
        // as a left subtree must.
        if (options.shape == Shape::kLeftChain) std::reverse(order.begin(), order.end());
        std::vector<Placed> placed;
        // Children go first because their entries need a final sector and size. `placed` stays
        // parallel to `order`.
        for (const Node* child : order) placed.push_back(child->folder ? PlaceFolder(*child) : PlaceFile(*child));

        std::vector<size_t> offsets;
        size_t at = 0;
        for (const Node* child : order) {
            const size_t bytes = Align4(14 + child->name.size());
            // An entry may not cross a sector boundary. With 44-byte entries, 46 end at 2024; the
            // next would reach 2068, so it starts at 2048 and leaves 24 bytes unused.
            if (at % kSector + bytes > kSector) at += kSector - at % kSector;
            offsets.push_back(at);
            at += bytes;
        }
        const uint32_t size = options.tableSizeInSectors ? SectorsFor(at) * kSector : uint32_t(at);
        const uint32_t sector = next;
        next += std::max<uint32_t>(1, SectorsFor(at));
        Grow(next);
        // Filling first leaves 0xFF in the alignment bytes and sector tails that the entries below
        // do not overwrite. An empty folder's sector stays zero.
        if (at > 0) std::memset(&image[size_t(sector) * kSector], 0xFF, size_t(SectorsFor(at)) * kSector);
        for (size_t i = 0; i < order.size(); ++i) {
            uint8_t* e = &image[size_t(sector) * kSector + offsets[i]];
            // Links count 4-byte units from the table's start, so offset 2048 is stored as 512.
            // Zero can mean "no subtree" because offset 0 is the first entry, which no link leads
            // to.
            const uint32_t link = i + 1 < order.size() ? uint32_t(offsets[i + 1] / 4) : 0;
            Put16(e + 0, options.shape == Shape::kLeftChain ? link : 0);
            Put16(e + 2, options.shape == Shape::kRightChain ? link : 0);
            Put32(e + 4, placed[i].sector);
            Put32(e + 8, placed[i].size);
            e[12] = uint8_t((order[i]->folder ? 0x10 : 0) | (order[i]->hidden ? 0x02 : 0));
            // The length has one byte, so a name must not be longer than 255 bytes.
            e[13] = uint8_t(order[i]->name.size());
            std::memcpy(e + 14, order[i]->name.data(), order[i]->name.size());
        }
        return {sector, size};
    }

    Placed PlaceFile(const Node& file) {
        const uint32_t sector = next;
        next += std::max<uint32_t>(1, SectorsFor(file.data.size()));
        // An empty file takes a sector too, which keeps the address below inside the image even
        // when nothing is copied.
        Grow(next);
        std::memcpy(&image[size_t(sector) * kSector], file.data.data(), file.data.size());
        return {sector, uint32_t(file.data.size())};
    }
};

// A table entry as the checker reads it.
struct Entry {
    size_t offset = 0;
    uint16_t left = 0, right = 0;
    uint32_t sector = 0, size = 0;
    uint8_t attributes = 0;
    std::string name;
};

struct TableWalk {
    std::vector<Entry> inOrder;
    std::string faults;
};

// Follows the tree of a table; every fault is a line.
TableWalk WalkTable(const Bytes& table, uint32_t size) {
    TableWalk walk;
    if (size == 0) return walk;
    std::set<size_t> seen;
    std::function<void(size_t, int)> visit = [&](size_t offset, int depth) {
        // Once a fault is noted, every further visit returns at once, though entries already being
        // visited may still be added to the list.
        if (depth > 70000 || !walk.faults.empty()) return;
        // Catches both cycles and two links to one entry. Sixteen-bit links allow at most 65536
        // different offsets, which bounds the walk.
        if (!seen.insert(offset).second) {
            walk.faults += "offset " + std::to_string(offset) + " reached twice\n";
            return;
        }
        if (offset + 14 > size || offset + 14 > table.size()) {
            walk.faults += "entry at " + std::to_string(offset) + " past the table\n";
            return;
        }
        Entry e;
        e.offset = offset;
        e.left = Le16(table, offset);
        e.right = Le16(table, offset + 2);
        e.sector = Le32(table, offset + 4);
        e.size = Le32(table, offset + 8);
        e.attributes = table[offset + 12];
        const size_t n = table[offset + 13];
        if (n == 0) walk.faults += "empty name at " + std::to_string(offset) + "\n";
        if (offset + 14 + n > size) walk.faults += "name past the table at " + std::to_string(offset) + "\n";
        // An entry may end exactly on the boundary: at 2024 a 10-character name gives 2024 + 14 +
        // 10 = 2048 and passes, 11 characters do not.
        if (offset % kSector + 14 + n > kSector)
            walk.faults += "entry across a sector at " + std::to_string(offset) + "\n";
        if (!walk.faults.empty()) return;
        e.name.assign(reinterpret_cast<const char*>(&table[offset + 14]), n);
        for (size_t p = offset + 14 + n; p < Align4(offset + 14 + n) && p < table.size(); ++p)
            if (table[p] != 0xFF) walk.faults += "padding of " + e.name + " is not 0xFF\n";
        // Left subtree, entry, right subtree: in a valid search tree this yields the names in
        // rising order, which the check after the walk relies on.
        if (e.left) visit(size_t(e.left) * 4, depth + 1);
        walk.inOrder.push_back(e);
        if (e.right) visit(size_t(e.right) * 4, depth + 1);
    };
    visit(0, 0);
    // Comparing neighbours is enough, as the order is transitive. Two names that differ only in
    // case fail here too.
    for (size_t i = 1; i < walk.inOrder.size(); ++i)
        if (!Before(walk.inOrder[i - 1].name, walk.inOrder[i].name))
            walk.faults += "search order broken at " + walk.inOrder[i].name + "\n";
    return walk;
}

// Every entry of a table by reading it front to back, stepping over the
// 0xFF that ends a sector: the tree must reach each of them.
std::set<size_t> LinearEntries(const Bytes& table, uint32_t size) {
    std::set<size_t> out;
    size_t at = 0;
    while (at + 14 <= size && at < table.size()) {
        // Two 0xFF bytes where a left link would be mark a sector's unused tail. From 2024 the
        // step is 24, landing on 2048; at a sector's start it is a whole sector, so the loop
        // always advances.
        if (table[at] == 0xFF && table[at + 1] == 0xFF) {
            at += kSector - at % kSector;
            continue;
        }
        out.insert(at);
        at += Align4(14 + table[at + 13]);
    }
    return out;
}

// Reads sectors 16, 17 and 33 without checking the size, so CheckImage must first make sure there
// are 34 whole sectors.
void CheckOurLayout(const Bytes& image, Check& check) {
    std::ostringstream f;
    const size_t sectors = image.size() / kSector;
    if (image.size() % (32 * kSector) != 0) f << "size is not a multiple of 32 sectors\n";
    const uint8_t* pvd = &image[16 * kSector];
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1) f << "no short descriptor at 16\n";
    // ISO 9660 stores this count twice, little-endian at 80 and big-endian at 84.
    if (Le32(image, 16 * kSector + 80) != sectors || Be32(image, 16 * kSector + 84) != sectors)
        f << "sector 16 does not name the image's size\n";
    for (size_t at : {120u, 124u})
        if (pvd[at] != 1 || pvd[at + 1] != 0 || pvd[at + 2] != 0 || pvd[at + 3] != 1)
            f << "set field at " << at << "\n";
    // 2048 is 0x0800: 00 08 little-endian, then 08 00 big-endian.
    if (pvd[128] != 0 || pvd[129] != 8 || pvd[130] != 8 || pvd[131] != 0) f << "block size field\n";
    for (size_t at = 190; at < 813; ++at)
        if (pvd[at] != ' ') {
            f << "identifier byte " << at << " is not a space\n";
            break;
        }
    // Each date is 16 digits and a zone byte, 17 bytes in all, which gives the steps from 813 to
    // 864.
    for (size_t date : {813u, 830u, 847u, 864u})
        if (std::string(reinterpret_cast<const char*>(pvd + date), 16) != std::string(16, '0') || pvd[date + 16] != 0)
            f << "date at " << date << "\n";
    if (pvd[881] != 1) f << "file structure version\n";
    for (size_t at : {8u, 40u, 156u})
        if (pvd[at] != 0) f << "byte " << at << " of sector 16 is not zero\n";
    const uint8_t* term = &image[17 * kSector];
    if (term[0] != 0xFF || std::memcmp(term + 1, "CD001", 5) != 0 || term[6] != 1) f << "no terminator at 17\n";
    if (std::memcmp(&image[33 * kSector], "QWIX001", 7) != 0) f << "no writer mark at 33\n";
    for (size_t at = 33 * kSector + 7; at < 34 * kSector; ++at)
        if (image[at] != 0) {
            f << "sector 33 is not zero after the mark\n";
            break;
        }
    check.faults += f.str();
}

}  // namespace

Node File(const std::string& name, const std::string& data, bool hidden) {
    Node n;
    n.name = name;
    n.data = data;
    n.hidden = hidden;
    return n;
}

Node Folder(const std::string& name, std::vector<Node> children) {
    Node n;
    n.name = name;
    n.folder = true;
    n.children = std::move(children);
    return n;
}

// The root's own name is not written, since a folder's name appears only in its parent's table.
Bytes BuildImage(const Node& root, const BuildOptions& options) {
    Builder b{options, {}, kFirstDataSector};
    b.Grow(kFirstDataSector);
    const Placed top = b.PlaceFolder(root);
    // For example, 1000 used sectors become (1000 + 31) / 32 * 32 = 1024.
    const uint32_t total = (b.next + 31) / 32 * 32;
    b.Grow(total);
    uint8_t* header = &b.image[kHeaderSector * kSector];
    std::memcpy(header, kSignature, kSignatureSize);
    Put32(header + 20, top.sector);
    Put32(header + 24, top.size);
    std::memcpy(header + 2028, kSignature, kSignatureSize);
    // These hold less than CheckOurLayout asks for, such as the big-endian count, so built images
    // are checked with `ourLayout` off.
    if (options.shortDescriptors) {
        uint8_t* pvd = &b.image[16 * kSector];
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        pvd[6] = 1;
        Put32(pvd + 80, total);
        uint8_t* term = &b.image[17 * kSector];
        term[0] = 0xFF;
        std::memcpy(term + 1, "CD001", 5);
        term[6] = 1;
    }
    return b.image;
}

std::string CheckTable(const Bytes& table, uint32_t size, std::vector<std::string>* names) {
    TableWalk walk = WalkTable(table, size);
    const std::set<size_t> linear = LinearEntries(table, size);
    std::set<size_t> reached;
    for (const Entry& e : walk.inOrder) reached.insert(e.offset);
    // The sets must match both ways: the tree may neither miss an entry of the linear reading nor
    // reach an offset where that reading finds none.
    if (walk.faults.empty() && reached != linear) walk.faults += "not every entry of the table is reachable\n";
    if (names)
        for (const Entry& e : walk.inOrder) names->push_back(e.name);
    return walk.faults;
}

Check CheckImage(const Bytes& image, bool ourLayout) {
    Check check;
    if (image.size() < 34 * kSector || image.size() % kSector != 0) {
        check.faults = "image too small or not whole sectors\n";
        return check;
    }
    const size_t h = kHeaderSector * kSector;
    if (std::memcmp(&image[h], kSignature, kSignatureSize) != 0 ||
        std::memcmp(&image[h + 2028], kSignature, kSignatureSize) != 0)
        check.faults += "no volume header at 32\n";
    for (size_t at = h + 28; at < h + 2028; ++at)
        if (image[at] != 0) {
            check.faults += "header's reserved bytes are not zero\n";
            break;
        }
    if (ourLayout) CheckOurLayout(image, check);
    const size_t sectors = image.size() / kSector;
    std::set<uint32_t> tables;
    std::function<void(const std::string&, uint32_t, uint32_t, int)> folder =
        [&](const std::string& path, uint32_t sector, uint32_t size, int depth) {
            check.folders.insert(path);
            // A repeated table sector means a loop or two folders sharing a table. Empty folders
            // count as well, so each needs a sector of its own.
            if (depth > kMaxDepth || !tables.insert(sector).second) {
                check.faults += "folder " + path + " loops\n";
                return;
            }
            // The sum is done in 64 bits, because a start sector near the 32-bit limit would wrap
            // and pass.
            if (sector == 0 || uint64_t(sector) + std::max<uint32_t>(1, SectorsFor(size)) > sectors) {
                check.faults += "table of " + path + " outside the image\n";
                return;
            }
            check.tableSectors[path] = SectorsFor(size);
            // Copies whole sectors, not just `size` bytes, so the fill after the last entry can be
            // checked as well.
            const Bytes table(image.begin() + ptrdiff_t(size_t(sector) * kSector),
                              image.begin() + ptrdiff_t(size_t(sector + SectorsFor(size)) * kSector));
            if (std::string f = CheckTable(table, size); !f.empty()) {
                check.faults += path + ": " + f;
                return;
            }
            TableWalk walk = WalkTable(table, size);
            if (ourLayout) {
                std::vector<bool> used(table.size(), false);
                for (const Entry& e : walk.inOrder)
                    for (size_t p = e.offset; p < Align4(e.offset + 14 + e.name.size()); ++p) used[p] = true;
                for (size_t p = 0; p < table.size(); ++p)
                    if (!used[p] && table[p] != 0xFF) {
                        check.faults += path + ": table byte " + std::to_string(p) + " outside entries is not 0xFF\n";
                        break;
                    }
            }
            for (const Entry& e : walk.inOrder) {
                const std::string child = (path == "/" ? "" : path) + "/" + e.name;
                if (ourLayout && (e.attributes & ~0x12) != 0) check.faults += child + ": attributes\n";
                if (e.attributes & 0x02) check.hidden.insert(child);
                if (e.sector == 0) check.faults += child + ": sector 0\n";
                if (e.attributes & 0x10) {
                    folder(child, e.sector, e.size, depth + 1);
                    continue;
                }
                if (uint64_t(e.sector) + SectorsFor(e.size) > sectors) {
                    check.faults += child + ": data past the image\n";
                    continue;
                }
                check.files[child] = std::string(image.begin() + ptrdiff_t(size_t(e.sector) * kSector),
                                                 image.begin() + ptrdiff_t(size_t(e.sector) * kSector + e.size));
            }
        };
    folder("/", Le32(image, h + 20), Le32(image, h + 24), 0);
    return check;
}

Placed Find(const Bytes& image, const std::string& path) {
    // Starts at the root, so "/", which splits into empty parts, returns the root's table. Names
    // must match exactly, case included; a missing part gives sector 0 and size 0.
    Placed at{Le32(image, kHeaderSector * kSector + 20), Le32(image, kHeaderSector * kSector + 24)};
    std::istringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        const Bytes table(
            image.begin() + ptrdiff_t(size_t(at.sector) * kSector),
            image.begin() + ptrdiff_t(size_t(at.sector + std::max<uint32_t>(1, SectorsFor(at.size))) * kSector));
        bool found = false;
        // The loop refers to a member of the temporary walk, which keeps the whole walk alive.
        // Faults are ignored, so entries found before one still match.
        for (const Entry& e : WalkTable(table, at.size).inOrder)
            if (e.name == part) {
                at = {e.sector, e.size};
                found = true;
                break;
            }
        if (!found) return {};
    }
    return at;
}

size_t EntryOffset(const Bytes& image, const std::string& folder, const std::string& name) {
    const Placed dir = Find(image, folder);
    const Bytes table(
        image.begin() + ptrdiff_t(size_t(dir.sector) * kSector),
        image.begin() + ptrdiff_t(size_t(dir.sector + std::max<uint32_t>(1, SectorsFor(dir.size))) * kSector));
    for (const Entry& e : WalkTable(table, dir.size).inOrder)
        if (e.name == name) return size_t(dir.sector) * kSector + e.offset;
    // No built table starts at sector 0, so 0 means not found. A missing folder ends here too,
    // since its size 0 gives an empty walk.
    return 0;
}

// Hidden marks and table sectors stay empty, so a caller that compares them must fill them in.
Check ListHostTree(const std::string& root) {
    namespace fs = std::filesystem;
    Check check;
    check.folders.insert("/");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = "/" + fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            check.folders.insert(path);
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            check.files[path] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return check;
}

}  // namespace xboxfixtures
