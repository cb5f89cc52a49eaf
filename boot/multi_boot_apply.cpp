/*
 * Puts a multi-boot menu into a disc image in two phases. First the boot images, the menu script
 * and two built-in programs are written to a temporary folder; then they are placed in the image's
 * tree, and the loader is set as its boot image. An error in the first phase leaves the tree as it
 * was, while one in the second returns with the earlier placements kept. Views, when given, are
 * told of changes along the way.
 */
#include "boot/multi_boot_apply.h"

#include <string>
#include <vector>

#include "boot/boot_item_source.h"
#include "boot/driver_resource.h"
#include "byteio/engine_error.h"
#include "byteio/raw_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "volumefs/el_torito.h"

namespace {

constexpr const char* kImageFolder = "mboot";
constexpr const char* kScriptName = "mboot.mbt";
constexpr const char* kMenuProgramName = "mboot.bin";
constexpr const char* kLoaderName = "loader.bin";
constexpr uint32_t kLoaderSegment = 0x7C0;
constexpr uint32_t kLoaderSectors = 4;

// The number is the entry's position among all items, not among the images: with images at 0 and 2
// the names are 0.bin and 2.bin.
std::string ImageName(size_t position) { return std::to_string(position) + ".bin"; }

int StageItemImage(const CorvinMultiBootImage& model, const _CORVIN_BOOT_ITEM& item, const std::string& path) {
    BootItemSource source;
    if (int rc = OpenItemImage(model, item, UINT64_MAX, source)) return rc;
    // A project file made elsewhere may hold an entry the menu cannot start.
    if (!MenuCanStartImage(source.size)) return kErrBootItemCannotStart;
    CorvinRAWFile* out = RawFileOpen(path.c_str(), "wb");
    if (!out) return kErrOpenFile;
    const int rc = CopyItemImage(source, out, kErrLoadFile);
    RawFileClose(out);
    return rc;
}

int StageScript(const CorvinMultiBootImage& model, const std::string& path) {
    _bufferPtr<char> script;
    int length = 0;
    if (int rc = model.BuildLoaderScript(script, length, 1)) return rc;
    CorvinRAWFile* out = RawFileOpen(path.c_str(), "wb");
    if (!out) return kErrCreateTempFile;
    // The terminating zero goes with it: the menu program stops there.
    const bool whole = RawFileWrite(script.Text(), 1, size_t(length), out) == size_t(length);
    RawFileClose(out);
    return whole ? kErrSuccess : kErrCreateTempFile;
}

// The folder the boot images go into, made when missing.
int ImageFolder(QuarnellNodeTree* root, MultiBootViews* views, QuarnellNodeTree** folder) {
    QuarnellNodeObject* found = root->FindChild(kImageFolder);
    if (found) {
        if (!found->IsDirectory()) return kErrMultiBootFolder;
        *folder = static_cast<QuarnellNodeTree*>(found);
        return kErrSuccess;
    }
    if (root->AddNewFolder(folder, kImageFolder) != kErrSuccess) return kErrMultiBootFolder;
    if (views) views->NodeAdded(*folder);
    return kErrSuccess;
}

}  // namespace

// Replaces a child of the same name or adds a new one. The old node's identifier is taken before
// RemoveChild and given to the new node before the views hear of it. The views learn of a removal
// beforehand, while the old node is still in the tree.
int PlaceBootItemImage(QuarnellNodeTree* folder, const char* name, const char* path, MultiBootViews* views,
                       QuarnellNodeObject** placed) {
    // A menu that names the old file by its ISO 9660 identifier finds the new one.
    ReplacedIsoIdentifier replaced;
    if (QuarnellNodeObject* old = folder->FindChild(name)) {
        if (views) views->NodeRemoving(old);
        replaced = ReplacedIsoIdentifier::Of(*old);
        if (int rc = folder->RemoveChild(old)) return rc;
    }
    QuarnellNodeObject* node = nullptr;
    if (int rc = folder->AddHostPath(path, &node)) return rc;
    if (node) replaced.GiveTo(*node);
    if (views) views->NodeAdded(node);
    if (placed) *placed = node;
    return kErrSuccess;
}

// The result pairs an error code with the index of the item at fault, or -1 when the error belongs
// to no single item.
MultiBootApplyResult ApplyMultiBootToImage(CorvinMultiBootImage& model, QuarnellControl& image,
                                           const char* workFolder, MultiBootViews* views) {
    if (!image.Root()) return {kErrNoFileOpened, -1};
    const _bufferPtr<char> stageFolder = CreateTempFolder(workFolder ? workFolder : "");
    if (stageFolder.TextLength() == 0) return {kErrCreateTempFile, -1};
    const std::string stage = stageFolder.Text();

    // Everything is read and written out before the image changes.
    bool anyImage = false;
    // An item may read from a node that placing would replace, such as an earlier 0.bin, so all
    // images are staged before the first one is placed.
    for (size_t i = 0; i < model.Items.size(); ++i) {
        if (model.Items[i]->Kind != kBootItemImage) continue;
        anyImage = true;
        if (int rc = StageItemImage(model, *model.Items[i], stage + "/" + ImageName(i))) return {rc, int(i)};
    }
    const std::string script = stage + "/" + kScriptName, program = stage + "/" + kMenuProgramName,
                      loader = stage + "/" + kLoaderName;
    if (int rc = StageScript(model, script)) return {rc, -1};
    if (!ExtractDriverResource(program.c_str(), nullptr, kMenuProgramResourceId) ||
        !ExtractDriverResource(loader.c_str(), nullptr, kLoaderResourceId))
        return {kErrMbiCreate, -1};

    QuarnellNodeTree* folder = nullptr;
    // Without image entries no folder is made and folder stays null; the loop below then skips
    // each item before using it.
    if (anyImage) {
        if (int rc = ImageFolder(image.Root(), views, &folder)) return {rc, -1};
    }
    for (size_t i = 0; i < model.Items.size(); ++i) {
        _CORVIN_BOOT_ITEM& item = *model.Items[i];
        if (item.Kind != kBootItemImage) continue;
        const std::string name = ImageName(i);
        QuarnellNodeObject* placed = nullptr;
        if (int rc = PlaceBootItemImage(folder, name.c_str(), (stage + "/" + name).c_str(), views, &placed))
            return {rc, int(i)};
        // The node it came from may be gone now; the placed copy holds the same bytes.
        if (item.DataIndex == -1 && item.FromHostFile == 0) item.SourceNode = placed;
    }
    // The script and the menu program go into the root, beside the image folder rather than in it.
    if (int rc = PlaceBootItemImage(image.Root(), kScriptName, script.c_str(), views, nullptr)) return {rc, -1};
    if (int rc = PlaceBootItemImage(image.Root(), kMenuProgramName, program.c_str(), views, nullptr))
        return {rc, -1};
    // Comes last, so the boot image is changed only after all the files of the menu are in place.
    if (int rc = image.SetBootImage(loader.c_str(), volumefs::kBootNoEmulation, kLoaderSegment, kLoaderSectors))
        return {rc, -1};
    if (views) views->BootStateChanged(image.IsBootable());
    return {};
}
