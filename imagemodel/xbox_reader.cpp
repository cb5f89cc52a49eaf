#include "imagemodel/xbox_reader.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "common/byte_order.h"
#include "common/file_name.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_path.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "volumefs/descriptor_write.h"
#include "volumefs/volume_descriptor.h"

// State of one volume load: the image's size and every folder table loaded
// so far, so a table named twice (a loop, or two folders sharing it) is
// loaded once.
struct XboxLoad {
    QuarnellControl* control = nullptr;
    uint64_t imageSectors = 0;
    std::set<uint32_t> loadedTables;
    int depth = 0;
};

namespace {

// The node's own fields from its entry; its sectors are claimed and counted.
int BindEntry(QuarnellNodeObject* node, const volumefs::XboxEntry& entry, int flag, XboxLoad& load) {
    QuarnellControl* control = load.control;
    const uint32_t sectorSize = control->sectorSize;
    const uint32_t sectors = static_cast<uint32_t>((uint64_t{entry.size} + sectorSize - 1) / sectorSize);
    if (flag != 1) {
        const std::string name = entry.name.substr(0, entry.name.find(';'));
        if (name.empty() || std::memchr(name.data(), 0, name.size())) return kErrUnnamedNode;
        node->StoreImageName(name.c_str());
    }
    // Data outside the image cannot be read, nor kept by a save.
    if (sectors > 0 && uint64_t{entry.sector} + sectors > load.imageSectors) return kErrInvalidFileEntry;
    node->size = entry.size;
    node->flags = 0;
    node->startSector = sectors ? entry.sector : 0;
    node->sectorCount = sectors;
    node->dataRun = nullptr;
    if (sectors > 0 && control->memMgr.ClaimAt(&node->dataRun, entry.sector, sectors, false) != kErrSuccess)
        return kErrFailed;
    if (int rc = control->AddUsedSectors(static_cast<int32_t>(sectors))) {
        if (node->dataRun) control->memMgr.Release(node->dataRun);
        node->dataRun = nullptr;
        return rc;
    }
    node->date = DateRecord{};
    node->isoFlags = (entry.IsDirectory() ? uint32_t{kIsoDirectory} : 0u) |
                     ((entry.attributes & volumefs::kXboxAttrHidden) ? uint32_t{kIsoHidden} : 0u);
    node->ClearIsoRecord();
    node->hostPath.SetText("");
    return kErrSuccess;
}

// The folder's table, read whole after its size was checked.
int ReadTable(QuarnellNodeTree* dir, uint32_t size, std::vector<uint8_t>& table) {
    if (size > kXboxMaxTableBytes) return kErrInvalidDirectory;
    table.assign(size_t{dir->sectorCount} * dir->owner->sectorSize, 0);
    if (dir->sectorCount == 0) return kErrSuccess;
    return dir->owner->ReadSectorsTo(dir->startSector, dir->sectorCount, table.data());
}

// One child of a folder: made, loaded and adopted; what fails is left out
// and reported, and the walk goes on.
void LoadChild(QuarnellNodeTree* dir, const volumefs::XboxEntry& entry, XboxLoad& load) {
    QuarnellControl* control = load.control;
    // A stopped open ends the walk; the open then leaves the whole tree.
    if (control->LoadedEntryStops()) return;
    LoadDiagnostics& damage = control->loadDiagnostics;
    const std::string path = ChildPath(dir, entry.name);
    if (entry.IsDirectory()) {
        if (entry.size > 0 && load.loadedTables.count(entry.sector)) {
            damage.Add(kErrInvalidDirectory, entry.sector, path, "folder table already loaded, left out");
            return;
        }
        if (load.depth >= kXboxMaxFolderDepth) {
            damage.Add(kErrInvalidDirectory, entry.sector, path, "folder nested too deep, left out");
            return;
        }
    }
    const size_t damageMark = damage.Count();
    QuarnellNodeObject* child = entry.IsDirectory()
                                    ? static_cast<QuarnellNodeObject*>(new QuarnellNodeTree(control, dir, nullptr))
                                    : static_cast<QuarnellNodeObject*>(new QuarnellNodeFile(control, dir, nullptr));
    const int bound = LoadXboxEntry(child, entry, 0, load);
    const int adopted = dir->Adopt(child, bound);
    if (adopted != kErrSuccess) {
        damage.Truncate(damageMark);
        damage.Add(adopted, entry.sector, path, "entry could not be loaded, left out");
    }
}

// The folder node's own size follows its ISO 9660 records, so the table's
// size is the entry's.
int LoadFolder(QuarnellNodeTree* dir, uint32_t tableSize, XboxLoad& load) {
    QuarnellControl* control = load.control;
    dir->DeleteChildren();
    // A save writes every table anew: the folder's old sectors are free.
    if (dir->dataRun) {
        control->memMgr.Release(dir->dataRun);
        dir->dataRun = nullptr;
    }
    if (tableSize > 0) load.loadedTables.insert(dir->startSector);
    std::vector<uint8_t> table;
    if (int rc = ReadTable(dir, tableSize, table)) return rc;
    std::vector<volumefs::XboxEntry> entries;
    const volumefs::XboxTableFault fault = volumefs::ReadXboxTable(table, tableSize, control->sectorSize, entries);
    if (fault != volumefs::XboxTableFault::kNone) {
        control->loadDiagnostics.Add(kErrInvalidDirectory, dir->startSector, NodePath(dir),
                                     volumefs::XboxTableFaultText(fault));
        return kErrInvalidDirectory;
    }
    ++load.depth;
    for (const volumefs::XboxEntry& entry : entries) LoadChild(dir, entry, load);
    --load.depth;
    return kErrSuccess;
}

// Whether sector 16 holds a primary descriptor that names a root directory:
// an ISO 9660 tree the Xbox volume does not show. Our short descriptor names
// none.
bool HoldsIsoTree(QuarnellControl* control) {
    std::vector<uint8_t> sector(control->sectorSize);
    volumefs::VolumeDescriptor pvd;
    if (control->ReadSectorsTo(kFirstDescriptorSector, 1, sector.data()) != kErrSuccess ||
        !volumefs::ParseVolumeDescriptor(sector, pvd) || pvd.type != volumefs::kDescriptorPrimary)
        return false;
    return ReadLe32(&pvd.rootRecord[volumefs::kIsoRecordExtentAt]) != 0 &&
           ReadLe32(&pvd.rootRecord[volumefs::kIsoRecordDataLengthAt]) != 0;
}

}  // namespace

int LoadXboxEntry(QuarnellNodeObject* node, const volumefs::XboxEntry& entry, int flag, XboxLoad& load) {
    if (int rc = BindEntry(node, entry, flag, load)) return rc;
    if (!node->IsDirectory()) return kErrSuccess;
    auto* dir = static_cast<QuarnellNodeTree*>(node);
    const int rc = LoadFolder(dir, entry.size, load);
    if (rc != kErrSuccess) dir->DeleteChildren();
    return rc;
}

int LoadXboxVolume(QuarnellControl* control, CorvinFile* file, uint64_t imageSectors,
                   const volumefs::XboxVolumeHeader& header) {
    control->iso9660On = false;
    control->udfOn = false;
    control->xboxFound = true;
    control->xboxOn = true;
    control->imageFile = file;
    control->isoVolumeBesideXbox = HoldsIsoTree(control);

    XboxLoad load;
    load.control = control;
    load.imageSectors = imageSectors;
    volumefs::XboxEntry rootEntry;
    rootEntry.sector = header.rootSector;
    rootEntry.size = header.rootSize;
    rootEntry.attributes = volumefs::kXboxAttrDirectory;
    rootEntry.name.assign(1, '\0');
    control->root = new QuarnellNodeTree(control, nullptr, kXboxRootName);
    const int result = LoadXboxEntry(control->root, rootEntry, 1, load);
    control->root->name.SetText(kXboxRootName);
    if (result != kErrSuccess) return result;

    std::memset(control->volumeLabel, 0, sizeof control->volumeLabel);
    std::memcpy(control->volumeLabel, kXboxRootName, sizeof kXboxRootName - 1);
    // The descriptor texts a new image would have, for a save that writes ISO 9660.
    std::vector<uint8_t> descriptor(isowrite::kDescriptorSize);
    const isowrite::IsoDateTime now = isowrite::CurrentUtcDateTime();
    isowrite::InitPrimaryDescriptor(descriptor.data(), control->volumeLabel, now);
    volumefs::CopyDescriptorTexts(descriptor, std::span<uint8_t>(control->pvdTexts, sizeof control->pvdTexts));
    isowrite::InitJolietDescriptor(descriptor.data(), control->volumeLabel, now);
    volumefs::CopyDescriptorTexts(descriptor, std::span<uint8_t>(control->jolietTexts, sizeof control->jolietTexts));
    return kErrSuccess;
}
