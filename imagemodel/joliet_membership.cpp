#include "imagemodel/joliet_membership.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/iso_loader.h"
#include "volumefs/iso_record.h"

namespace volumefs {

namespace {

struct JolietEntry {
    std::string name;
    bool directory = false;
    uint32_t extent = 0;
    uint32_t length = 0;
    bool paired = false;
};

struct Walk {
    QuarnellControl* control;
    std::unordered_set<uint32_t> visited;
    uint64_t sectorsRead = 0;
    uint64_t sectorBudget = 0;
};

bool ReadFolder(Walk& walk, uint32_t extent, uint32_t length, std::vector<JolietEntry>& out) {
    const uint32_t sectorSize = walk.control->sectorSize;
    const uint32_t sectors = static_cast<uint32_t>((uint64_t{length} + sectorSize - 1) / sectorSize);
    if (sectors == 0 || uint64_t{sectors} * sectorSize > kIsoMaxDirectoryBytes) return false;
    if (!walk.visited.insert(extent).second) return false;
    walk.sectorsRead += sectors;
    if (walk.sectorsRead > walk.sectorBudget) return false;
    std::vector<uint8_t> bytes(size_t{sectors} * sectorSize);
    if (walk.control->ReadSectorsTo(extent, sectors, bytes.data()) != 0) return false;
    IsoRecordWalker walker(bytes, sectorSize);
    IsoRecord rec;
    for (;;) {
        const auto step = walker.Next(rec);
        if (step == IsoRecordWalker::Step::End) return true;
        if (step == IsoRecordWalker::Step::Bad) return false;
        if (step != IsoRecordWalker::Step::Record || rec.IsSelf() || rec.IsParent()) continue;
        out.push_back({JolietIdentifierToName(rec.identifier), rec.IsDirectory(), rec.extent + rec.extAttrLength,
                       rec.dataLength, false});
    }
}

void MarkFolder(Walk& walk, QuarnellNodeTree* folder, uint32_t extent, uint32_t length, int depth) {
    std::vector<JolietEntry> entries;
    if (depth > kJolietMembershipMaxDepth || !ReadFolder(walk, extent, length, entries)) return;
    std::unordered_map<std::string, size_t> byName;
    std::unordered_map<uint32_t, size_t> byExtent;
    for (size_t i = 0; i < entries.size(); ++i) {
        byName.emplace(entries[i].name, i);
        if (!entries[i].directory && entries[i].length > 0) byExtent.emplace(entries[i].extent, i);
    }
    std::vector<QuarnellNodeObject*> unpaired;
    std::vector<std::pair<QuarnellNodeTree*, size_t>> subfolders;
    constexpr size_t kNone = SIZE_MAX;
    auto usable = [&](size_t i, const QuarnellNodeObject* child) {
        return i != kNone && !entries[i].paired && entries[i].directory == child->IsDirectory();
    };
    for (QuarnellNodeObject* child : folder->children) {
        const auto named = byName.find(child->name.Text());
        size_t match = named == byName.end() ? kNone : named->second;
        if (!usable(match, child) && child->IsFile() && child->size > 0) {
            const uint32_t data = child->startSector + (child->isoRecord.size() > 1 ? child->isoRecord[1] : 0);
            const auto placed = byExtent.find(data);
            match = placed == byExtent.end() ? kNone : placed->second;
        }
        if (!usable(match, child)) {
            unpaired.push_back(child);
            continue;
        }
        entries[match].paired = true;
        if (child->IsDirectory()) subfolders.emplace_back(static_cast<QuarnellNodeTree*>(child), match);
    }
    bool folderLeft = false, fileLeft = false;
    for (const JolietEntry& entry : entries)
        if (!entry.paired) (entry.directory ? folderLeft : fileLeft) = true;
    for (QuarnellNodeObject* child : unpaired)
        if (!(child->IsDirectory() ? folderLeft : fileLeft)) child->notInJoliet = true;
    for (const auto& [child, index] : subfolders)
        MarkFolder(walk, child, entries[index].extent, entries[index].length, depth + 1);
}

}  // namespace

void MarkJolietMembership(QuarnellControl* control, const uint8_t* jolietRootRecord) {
    if (!control || !control->root || !jolietRootRecord) return;
    IsoRecord root;
    if (!ParseIsoRecord(std::span<const uint8_t>(jolietRootRecord, jolietRootRecord[0]), root) || !root.IsDirectory())
        return;
    Walk walk{control, {}, 0, uint64_t{control->volumeSpaceSize} + 64};
    MarkFolder(walk, control->root, root.extent + root.extAttrLength, root.dataLength, 0);
}

}  // namespace volumefs
