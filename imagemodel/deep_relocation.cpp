/*
 * Names the moved folders without clashes, fills in the parent sector of each one's "..", and
 * restores parent order in the path table.
 */
#include "imagemodel/deep_relocation.h"

#include <algorithm>
#include <numeric>

#include "imagemodel/node_tree.h"
#include "volumefs/path_table_write.h"

namespace isowrite {

std::string DeepRelocation::TakeName(const std::string& identifier, std::string_view longName,
                                     std::string_view shortName) {
    // A kept identifier goes into both sets: names makes the new ones, taken decides whether a
    // later folder may keep its own.
    if (!identifier.empty() && taken.insert(identifier).second) {
        names.Reserve(identifier);
        return identifier;
    }
    std::string made = names.Add(longName, shortName, true, false);
    taken.insert(made);
    return made;
}

QuarnellNodeTree* FindRelocationFolder(QuarnellNodeTree* root) {
    if (!root) return nullptr;
    for (QuarnellNodeObject* child : root->children)
        if (child && child->IsDirectory() && child->relocationFolder) return static_cast<QuarnellNodeTree*>(child);
    return nullptr;
}

std::vector<uint8_t> ParentSystemUse(const DeepRelocation& plan, uint32_t realParentSector) {
    std::vector<uint8_t> out = plan.parentSystemUse;
    const SuspEntry pl = BuildRockRidgePLEntry(realParentSector);
    // A "PL" that would run past the end is left out, and the plan's bytes go back unchanged.
    if (plan.plAt + pl.size() <= out.size()) std::copy(pl.begin(), pl.end(), out.begin() + static_cast<std::ptrdiff_t>(plan.plAt));
    return out;
}

void OrderPathLevels(std::vector<std::vector<_RAW_PATH_ISO*>>& levels) {
    std::vector<uint32_t> renumber;  // old place -> new place, in the level above
    for (size_t level = 0; level < levels.size(); ++level) {
        auto& records = levels[level];
        // Parents are renumbered before the sort that compares them, while renumber still
        // describes the level above; an index outside it stays as it is.
        if (level > 0)
            for (_RAW_PATH_ISO* record : records)
                if (record->parentIndex < renumber.size()) record->parentIndex = renumber[record->parentIndex];
        std::vector<uint32_t> order(records.size());
        std::iota(order.begin(), order.end(), 0u);
        if (level > 0)
            std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
                return records[a]->parentIndex < records[b]->parentIndex;
            });
        std::vector<_RAW_PATH_ISO*> sorted(records.size());
        renumber.assign(records.size(), 0);
        // order maps new place to old, renumber the reverse: parents 2, 0, 2 give order 1, 0, 2,
        // so a child naming place 0 then names 1.
        for (size_t i = 0; i < order.size(); ++i) {
            sorted[i] = records[order[i]];
            renumber[order[i]] = static_cast<uint32_t>(i);
        }
        records = std::move(sorted);
    }
}

}  // namespace isowrite
