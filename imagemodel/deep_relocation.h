// Folders deeper than ISO 9660 allows, moved by the Rock Ridge rules: the
// ISO 9660 tree holds such a folder in a relocation folder at the top (its
// record there carries "RE", its ".." points at the relocation folder and
// carries "PL" naming the real parent); at its real place a file record with
// "CL" stands in for it. Rock Ridge readers see the folder where it belongs,
// plain ISO 9660 readers see a tree no deeper than the standard allows, and
// the Joliet tree keeps the real hierarchy. A save relocates into the folder
// the opened image relocated into.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "volumefs/iso_name_write.h"
#include "volumefs/rock_ridge_write.h"

class QuarnellNodeTree;
struct _RAW_PATH_ISO;

namespace isowrite {

// ISO 9660 directory levels, the root's included.
constexpr uint32_t kMaxIsoDirectoryLevels = 8;
// The longest record a directory holds.
constexpr size_t kMaxRelocationRecord = 255;

// One folder moved into the relocation folder.
struct RelocatedFolder {
    QuarnellNodeTree* folder = nullptr;
    QuarnellNodeTree* realParent = nullptr;
    std::string isoName;  // its identifier in the relocation folder
    std::array<uint8_t, kMaxRelocationRecord + 1> record{};  // its record there, with "RE"
    uint64_t parentRecordOffset = 0;  // where its ".." lies in the output
    uint32_t realParentSector = 0;    // known once the real parent is written
    _RAW_PATH_ISO* pathRecord = nullptr;
};

// The relocation of one save.
struct DeepRelocation {
    DeepRelocation(QuarnellNodeTree* folder, const IsoNameOptions& options) : folder(folder), names(options) {}

    QuarnellNodeTree* folder;
    std::vector<RelocatedFolder> moved;
    IsoNameSet names;
    std::unordered_set<std::string> taken;
    // The system use of every moved folder's "..": the relocation folder's
    // own entries and a "PL" at plAt, whose sector differs per folder.
    std::vector<uint8_t> parentSystemUse;
    size_t plAt = 0;
    // The relocation folder's path-table place, once its writer has begun.
    bool folderPrepared = false;
    uint32_t folderPathIndex = 0;

    // An identifier for a moved folder in the relocation folder: the one it
    // has at its real place unless another entry there has it.
    std::string TakeName(const std::string& identifier, std::string_view longName, std::string_view shortName);
};

// The relocation folder below the root: the folder the opened image's
// relocated folders were found in. None when there is none.
QuarnellNodeTree* FindRelocationFolder(QuarnellNodeTree* root);

// The system use of a moved folder's "..", naming its real parent.
std::vector<uint8_t> ParentSystemUse(const DeepRelocation& plan, uint32_t realParentSector);

// Orders each path-table level by its records' parent numbers, keeping the
// order within one parent, and renumbers the next level's parents to match:
// a moved folder's record was added under the relocation folder while the
// tree was walked in its real order.
void OrderPathLevels(std::vector<std::vector<_RAW_PATH_ISO*>>& levels);

}  // namespace isowrite
