#include "imagemodel/xbox_writer.h"

#include <algorithm>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/iso_file_data.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"
#include "volumefs/iso_layout.h"
#include "volumefs/xbox_volume.h"

namespace {

using volumefs::XboxEntry;

// Sectors an in-place save zeroes: below the header and after it in the
// Xbox area, where an opened image may still hold old bytes.
constexpr uint32_t kZeroBelowHeaderFirst = kFirstDescriptorSector + 2;
constexpr uint32_t kZeroAfterHeaderFirst = volumefs::kXboxHeaderSector + volumefs::kXboxHeaderSectors;
constexpr uint32_t kXboxAreaEnd = volumefs::kXboxHeaderSector + volumefs::kXboxAreaSectors;

uint8_t HiddenAttribute(const QuarnellNodeObject* node) {
    return (node->isoFlags & kIsoHidden) ? volumefs::kXboxAttrHidden : 0;
}

// The entry's name and attributes; false when the name cannot be written.
bool NameEntry(const QuarnellNodeObject* node, uint8_t attributes, XboxEntry& entry) {
    const char* name = node->name.Text();
    entry.name = name ? name : "";
    entry.attributes = attributes;
    return !entry.name.empty() && entry.name.size() <= volumefs::kXboxMaxNameBytes;
}

int Fail(CorvinOuputControl* out, QuarnellNodeObject* node, int code, SectorRun* run) {
    out->ReportError(node, code);
    if (run) out->Allocator()->Release(run);
    return code;
}

int WriteFile(QuarnellNodeFile* file, CorvinOuputControl* out, XboxEntry& entry) {
    if (!NameEntry(file, HiddenAttribute(file), entry)) return Fail(out, file, kErrUnnamedNode, nullptr);
    // No other volume of an Xbox save places data, so every file is placed here.
    isowrite::PlacedData placed;
    if (int rc = isowrite::PlaceFileData(file, out, placed)) return Fail(out, file, rc, nullptr);
    // An empty file still names a sector of its own.
    if (placed.size == 0 && out->Allocator()->Allocate(&placed.run, &placed.sector, 1) != kErrSuccess)
        return Fail(out, file, kErrNoImageSpace, nullptr);
    file->writtenSector = placed.sector;
    file->writtenBy = out;
    if (file->Extras().extents.empty()) file->size = placed.size;
    // A file stored in several extents by another volume cannot be one entry.
    if (file->size > UINT32_MAX || !file->Extras().extents.empty()) return Fail(out, file, kErrFileTooLarge, placed.run);
    entry.sector = file->writtenSector;
    entry.size = static_cast<uint32_t>(file->size);
    return kErrSuccess;
}

// The folder's children in the tables' search order.
std::vector<QuarnellNodeObject*> SortedChildren(QuarnellNodeTree* dir) {
    std::vector<QuarnellNodeObject*> sorted;
    for (QuarnellNodeObject* child : dir->children)
        if (child) sorted.push_back(child);
    std::stable_sort(sorted.begin(), sorted.end(), [](const QuarnellNodeObject* a, const QuarnellNodeObject* b) {
        return volumefs::CompareXboxNames(a->name.Text() ? a->name.Text() : "", b->name.Text() ? b->name.Text() : "") <
               0;
    });
    return sorted;
}

int WriteFolder(QuarnellNodeTree* dir, CorvinOuputControl* out, XboxEntry& entry, int depth) {
    QuarnellControl* control = dir->owner;
    const uint32_t sectorSize = control->sectorSize;
    if (dir->Parent() && !NameEntry(dir, volumefs::kXboxAttrDirectory | HiddenAttribute(dir), entry))
        return Fail(out, dir, kErrUnnamedNode, nullptr);
    entry.attributes = volumefs::kXboxAttrDirectory | HiddenAttribute(dir);
    if (depth >= kXboxMaxWriteDepth) return Fail(out, dir, kErrInvalidDirectory, nullptr);

    std::vector<XboxEntry> entries;
    for (QuarnellNodeObject* child : SortedChildren(dir)) {
        if (out->Cancelled()) return kErrFailed;
        XboxEntry childEntry;
        if (int rc = WriteXbox(child, out, childEntry, depth + 1)) return rc;
        entries.push_back(std::move(childEntry));
    }
    out->ReportNode(dir);
    std::vector<uint8_t> table;
    uint32_t size = 0;
    if (!volumefs::BuildXboxTable(std::move(entries), sectorSize, table, size))
        return Fail(out, dir, kErrNoImageSpace, nullptr);

    QuarnellMemMgr* mm = out->Allocator();
    const bool inPlace = out->allocator == nullptr;
    if (inPlace && dir->dataRun) {
        // Saving into the opened image: the folder's old table is given back.
        mm->Release(dir->dataRun);
        dir->dataRun = nullptr;
    }
    SectorRun* run = nullptr;
    uint32_t sector = 0;
    // An empty folder still names a sector of its own; nothing is written there.
    const int placed = size == 0 ? mm->Allocate(&run, &sector, 1) : mm->AllocateBytes(&run, &sector, size);
    if (placed != kErrSuccess) return Fail(out, dir, kErrNoImageSpace, nullptr);
    if (!table.empty() && out->WriteAt64(table.data(), uint64_t{sector} * sectorSize, table.size()) != 0)
        return Fail(out, dir, kErrFailed, run);
    out->AddProgress(static_cast<uint32_t>(table.size() / sectorSize));
    if (inPlace) {
        dir->dataRun = run;
        dir->startSector = sector;
        dir->sectorCount = static_cast<uint32_t>(table.size() / sectorSize);
    }
    dir->writtenSector = sector;
    dir->writtenBy = out;
    entry.sector = sector;
    entry.size = size;
    return kErrSuccess;
}

// Fill sectors: a failed write fails the save like any other, since a
// reader would take what stayed there for part of the volume.
int WriteZeroSectors(CorvinOuputControl& out, uint32_t sectorSize, uint32_t first, uint32_t end) {
    const std::vector<uint8_t> zeros(sectorSize, 0);
    for (uint32_t s = first; s < end; ++s)
        if (out.WriteAt64(zeros.data(), uint64_t{s} * sectorSize, sectorSize) != 0) return kErrFailed;
    return kErrSuccess;
}

}  // namespace

int WriteXbox(QuarnellNodeObject* node, CorvinOuputControl* out, XboxEntry& entry, int depth) {
    if (node->IsDirectory()) return WriteFolder(static_cast<QuarnellNodeTree*>(node), out, entry, depth);
    if (node->IsFile()) return WriteFile(static_cast<QuarnellNodeFile*>(node), out, entry);
    return Fail(out, node, kErrFailed, nullptr);
}

int WriteXboxVolume(CorvinOuputControl& out, QuarnellMemMgr& mm, uint32_t& finalSectors) {
    QuarnellControl& c = *out.owner;
    const uint32_t sectorSize = c.sectorSize;
    const bool inPlace = out.allocator == nullptr;
    // Already held when saving in place; a new image takes them before any data.
    mm.ClaimAt(nullptr, volumefs::kXboxHeaderSector, volumefs::kXboxAreaSectors, true);

    XboxEntry root;
    if (int rc = WriteXbox(c.root, &out, root)) return rc;
    std::vector<uint8_t> header(size_t{volumefs::kXboxHeaderSectors} * sectorSize);
    volumefs::BuildXboxHeader(header.data(), sectorSize, root.sector, root.size);
    if (out.WriteAt64(header.data(), uint64_t{volumefs::kXboxHeaderSector} * sectorSize, header.size()) != 0)
        return kErrFailed;
    if (inPlace)
        if (int rc = WriteZeroSectors(out, sectorSize, kZeroAfterHeaderFirst, kXboxAreaEnd)) return rc;

    uint32_t end = 0;
    if (mm.GetUsedEnd(&end) != kErrSuccess) return kErrFailed;
    if (const uint32_t over = end % volumefs::kXboxSizeMultiple) {
        const uint32_t missing = volumefs::kXboxSizeMultiple - over;
        if (mm.ClaimAt(nullptr, end, missing, true) != kErrSuccess) return kErrNoImageSpace;
        if (int rc = WriteZeroSectors(out, sectorSize, end, end + missing)) return rc;
        if (mm.GetUsedEnd(&end) != kErrSuccess) return kErrFailed;
    }
    std::vector<uint8_t> descriptors(size_t{2} * sectorSize);
    volumefs::BuildXboxShortDescriptors(descriptors.data(), sectorSize, end);
    if (out.WriteAt64(descriptors.data(), uint64_t{kFirstDescriptorSector} * sectorSize,
                      descriptors.size()) != 0)
        return kErrFailed;
    if (inPlace)
        if (int rc = WriteZeroSectors(out, sectorSize, kZeroBelowHeaderFirst, volumefs::kXboxHeaderSector)) return rc;
    finalSectors = end;
    return kErrSuccess;
}
