#include "imagemodel/udf_membership.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/node_path.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/tree_beside.h"
#include "imagemodel/udf_reader.h"
#include "volumefs/el_torito.h"
#include "volumefs/iso_layout.h"

namespace {

// The entries of one UDF folder that no node has taken yet.
class UdfFolder {
public:
    explicit UdfFolder(const QuarnellNodeTree* folder) {
        for (QuarnellNodeObject* child : folder->children) {
            if (!child) continue;
            byName_.emplace(child->name.Text(), child);
            if (child->IsFile() && child->size > 0) byStart_.emplace(child->startSector, child);
        }
    }

    // The entry of that name and the node's kind, if one is left.
    QuarnellNodeObject* Named(std::string_view name, const QuarnellNodeObject* node) const {
        for (auto [at, end] = byName_.equal_range(name); at != end; ++at)
            if (!taken_.contains(at->second) && at->second->IsDirectory() == node->IsDirectory()) return at->second;
        return nullptr;
    }

    // The file whose data start where the node's do, if it is left.
    QuarnellNodeObject* SameData(const QuarnellNodeObject* node) const {
        if (!node->IsFile() || node->size == 0) return nullptr;
        const auto at = byStart_.find(NodeDataStart(node));
        return at == byStart_.end() || taken_.contains(at->second) ? nullptr : at->second;
    }

    void Take(const QuarnellNodeObject* entry) { taken_.insert(entry); }
    bool Taken(const QuarnellNodeObject* entry) const { return taken_.contains(entry); }

private:
    std::unordered_multimap<std::string_view, QuarnellNodeObject*> byName_;
    std::unordered_multimap<uint32_t, QuarnellNodeObject*> byStart_;
    std::unordered_set<const QuarnellNodeObject*> taken_;
};

// A UDF entry the loaded tree lacks that a save need not keep: the boot
// catalog, which saves write again from the El Torito record (writers list
// it in UDF with its data, or as an empty file).
bool IsBootCatalog(const QuarnellNodeObject* entry, uint32_t catalogSector) {
    return catalogSector != 0 && entry->IsFile() && (entry->size == 0 || entry->startSector == catalogSector);
}

void PairFolder(QuarnellControl* control, QuarnellNodeTree* loaded, const QuarnellNodeTree* udf,
                uint32_t catalogSector) {
    UdfFolder entries(udf);
    std::vector<std::pair<QuarnellNodeTree*, const QuarnellNodeTree*>> subfolders;
    auto pair = [&](QuarnellNodeObject* child, QuarnellNodeObject* match) {
        entries.Take(match);
        child->notInUdf = false;
        if (std::string_view(match->name.Text()) != child->name.Text()) child->EditExtras().udfName = match->name.Text();
        if (child->IsDirectory())
            subfolders.emplace_back(static_cast<QuarnellNodeTree*>(child), static_cast<const QuarnellNodeTree*>(match));
    };
    // Names first, so that a name hidden from UDF never takes the entry of
    // another name of the same data.
    std::vector<QuarnellNodeObject*> unnamed;
    for (QuarnellNodeObject* child : loaded->children) {
        if (!child) continue;
        QuarnellNodeObject* match = entries.Named(child->name.Text(), child);
        if (!match && child->keepJolietName) match = entries.Named(child->KeptJolietName(), child);
        if (match) pair(child, match);
        else unnamed.push_back(child);
    }
    for (QuarnellNodeObject* child : unnamed) {
        QuarnellNodeObject* match = entries.SameData(child);
        child->notInUdf = match == nullptr;
        if (match) pair(child, match);
    }
    for (const QuarnellNodeObject* entry : udf->children)
        if (entry && !entries.Taken(entry) && !IsBootCatalog(entry, catalogSector))
            control->loadDiagnostics.Add(kErrInvalidFileEntry, entry->startSector, ChildPath(loaded, entry->name.Text()),
                                         "entry only in the UDF tree, which a save would leave out");
    // The UDF loader cut its tree at its depth limit, which bounds this walk.
    for (const auto& [node, folder] : subfolders) PairFolder(control, node, folder, catalogSector);
}

}  // namespace

void MarkUdfMembership(QuarnellControl* control) {
    if (!control || !control->root || !control->udfFound || !control->imageFile || !control->loadDiagnostics.Empty())
        return;
    // The UDF tree is read on its own, with its own claims: the loaded tree
    // and what the image's save keeps of UDF stay as they are.
    QuarnellControl udf;
    udf.imageFile = control->imageFile;
    udf.sectorSize = control->sectorSize;
    udf.sectorMask = control->sectorMask;
    const int loaded = volumefs::LoadUdfVolume(&udf);
    if (loaded != kErrSuccess || !udf.root || !udf.loadDiagnostics.Empty())
        control->loadDiagnostics.Add(loaded != kErrSuccess ? loaded : kErrLoadUdf, 0, "\\",
                                     "UDF tree could not be read to compare with the Rock Ridge tree");
    else
        PairFolder(control, control->root, udf.root, BootCatalogSector(*control));
    // The image's file stays the control's.
    udf.imageFile = nullptr;
    udf.CloseImage();
}
