/*
 * Walks the ISO 9660 folders breadth first, as a queue of sector ranges. FolderOf turns a
 * directory record into such a range, and IsoDirectoryPieces hands out the records found in it.
 * The first record that is not a folder settles the answer.
 */
#include "imagemodel/iso_version_probe.h"

#include <algorithm>
#include <deque>
#include <set>
#include <span>

#include "imagemodel/iso_directory_pieces.h"
#include "imagemodel/iso_loader.h"
#include "imagemodel/quarnell_control.h"
#include "volumefs/iso_record.h"

namespace {

// Folders looked at before the probe gives up: one file record decides, and
// a tree whose first hundreds of folders hold none says nothing either way.
constexpr size_t kProbeFolders = 256;

struct Folder {
    uint32_t firstSector;
    uint32_t sectors;
};

bool FolderOf(const volumefs::IsoRecord& rec, uint32_t sectorSize, Folder& out) {
    // Rounds up to whole sectors, in 64 bits so the sum cannot wrap: 2049 bytes in 2048-byte
    // sectors give 2.
    const uint64_t sectors = (uint64_t{rec.dataLength} + sectorSize - 1) / sectorSize;
    if (sectors == 0 || sectors * sectorSize > kIsoMaxDirectoryBytes) return false;
    // The extended attribute record comes before the data, so its length is skipped.
    out = Folder{rec.extent + rec.extAttrLength, static_cast<uint32_t>(sectors)};
    return true;
}

}  // namespace

bool IsoIdentifiersCarryVersions(QuarnellControl* control, const uint8_t* rootRecord) {
    const uint32_t sectorSize = control->sectorSize;
    volumefs::IsoRecord rec;
    Folder root{};
    if (!volumefs::ParseIsoRecord(std::span<const uint8_t>(rootRecord, volumefs::kIsoRootRecordSize), rec) ||
        !FolderOf(rec, sectorSize, root))
        return false;
    std::deque<Folder> pending{root};
    std::set<uint32_t> seen{root.firstSector};
    for (size_t looked = 0; !pending.empty() && looked < kProbeFolders; ++looked) {
        const Folder folder = pending.front();
        pending.pop_front();
        IsoDirectoryPieces pieces(control, folder.firstSector, folder.sectors);
        for (;;) {
            volumefs::IsoRecordWalker::Step step;
            if (pieces.Next(step, rec) != 0) return false;
            // A bad record ends this folder only, while a failed read above ends the whole probe.
            if (step == volumefs::IsoRecordWalker::Step::End || step == volumefs::IsoRecordWalker::Step::Bad) break;
            if (step == volumefs::IsoRecordWalker::Step::Short || rec.IsSelf() || rec.IsParent()) continue;
            if (!rec.IsDirectory())
                return std::find(rec.identifier.begin(), rec.identifier.end(), uint8_t{';'}) != rec.identifier.end();
            Folder child{};
            // Folders already seen by first sector are not queued again, so a directory loop
            // cannot use up the budget.
            if (FolderOf(rec, sectorSize, child) && seen.insert(child.firstSector).second) pending.push_back(child);
        }
    }
    return false;
}
