// The Joliet tree of an image as the pairing with the loaded tree needs it:
// one light entry per record (its name, kind, size and where its data and
// its record lie), never a node, its record or a name index. A folder of a
// hundred thousand files then costs a small part of what its nodes would.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imagemodel/node_object.h"

class QuarnellControl;
struct JolietEntry;

// The entries of a Joliet folder, in the order its records list them.
class JolietChildren {
public:
    using const_iterator = std::vector<JolietEntry*>::const_iterator;
    const_iterator begin() const { return list_.begin(); }
    const_iterator end() const { return list_.end(); }
    int Count() const { return static_cast<int>(list_.size()); }

private:
    friend class JolietTree;
    std::vector<JolietEntry*> list_;
};

struct JolietEntry {
    // The name as the node read from the record would bear it (UTF-8,
    // without ";version"), kept by the tree.
    struct Name {
        const char* text = "";
        const char* Text() const { return text; }
    } name;
    uint64_t size = 0;
    // As a node read from the record holds them: the record's extent (0 for
    // an empty file), and where the data begin past an extended attribute
    // record (NodeDataStart).
    uint32_t startSector = 0;
    uint32_t dataStart = 0;
    // Where the entry's first record lies, to read it again (RecordsOf).
    uint32_t recordSector = 0;
    uint16_t recordOffset = 0;
    uint8_t isoFlags = 0;
    uint8_t kind = kNodeBare;
    JolietEntry* parent = nullptr;
    JolietChildren children;
    // For a file in several extents, their list (as its node's
    // Extras().extents), kept by the tree; null for one extent.
    const std::vector<DataExtent>* extents = nullptr;

    bool IsDirectory() const { return kind == kNodeDirectory; }
    bool IsFile() const { return kind == kNodeFile; }
    const JolietEntry* Parent() const { return parent; }
};

class JolietTree {
public:
    JolietTree();
    ~JolietTree();
    JolietTree(const JolietTree&) = delete;
    JolietTree& operator=(const JolietTree&) = delete;

    // Reads the tree below the root record (34 bytes) with `joliet`, a
    // control set up to read Joliet records (jolietOn, no Rock Ridge), with
    // every check and report the ISO 9660 loader makes (into
    // joliet.loadDiagnostics) and the same result code.
    [[nodiscard]] int Read(QuarnellControl& joliet, const uint8_t* rootRecord);

    const JolietEntry* Root() const { return root_; }

    // The entry's first record as the image holds it, read through `control`
    // (any control over the same image file); false where it cannot be read
    // again.
    static bool RecordOf(QuarnellControl& control, const JolietEntry& entry, std::vector<uint8_t>& out);

private:
    struct Pool;
    std::unique_ptr<Pool> pool_;
    JolietEntry* root_ = nullptr;
};

// What the pairing asks of a node, asked of a Joliet entry.
inline bool IsForkNode(const JolietEntry* entry) {
    return entry->IsFile() && (entry->isoFlags & volumefs::kIsoFlagAssociated) != 0;
}
inline uint32_t NodeDataStart(const JolietEntry* entry) { return entry->dataStart; }
