#include "document/boot_editing.h"

#include <utility>
#include <vector>

#include "document/image_document.h"
#include "document/multi_boot_editor.h"
#include "imagemodel/node_object.h"
#include "imagemodel/quarnell_control.h"

namespace {

// Apply tells of a node before it is deleted and right after it is placed,
// in the middle of its walk; the observers hear of them in the same order
// once the walk is over, so no view reads a tree that is half changed.
class AppliedNodes : public MultiBootViews {
public:
    explicit AppliedNodes(const QuarnellControl& image) : image_(image) {}

    void NodeRemoving(QuarnellNodeObject* node) override { changes_.push_back({PathOf(node), false}); }
    void NodeAdded(QuarnellNodeObject* node) override { changes_.push_back({PathOf(node), true}); }

    struct Change {
        std::string path;
        bool added;
    };
    const std::vector<Change>& Changes() const { return changes_; }

    // A removal whose node is still there (its removal failed) and that no
    // later addition at the same path replaced.
    bool RemovalFailed(size_t at, bool stillThere) const {
        if (!stillThere) return false;
        for (size_t later = at + 1; later < changes_.size(); ++later)
            if (changes_[later].added && changes_[later].path == changes_[at].path) return false;
        return true;
    }

private:
    std::string PathOf(const QuarnellNodeObject* node) const {
        _bufferPtr<char> path;
        image_.GetNodePath(node, &path);
        return path.Text() && *path.Text() ? path.Text() : "\\";
    }

    const QuarnellControl& image_;
    std::vector<Change> changes_;
};

}  // namespace

BootEditing::BootEditing(ImageDocument& document, std::string workFolder)
    : document_(document), workFolder_(std::move(workFolder)) {}

bool BootEditing::IsBootable() const { return document_.IsBootable(); }

BootOptionOutcome BootEditing::SetBootOption(const BootOptionRequest& request) {
    // A floppy read takes a while and reports to the dialog's progress box;
    // the document stays free for the views meanwhile.
    std::string path;
    BootImageSettings settings;
    const BootOptionOutcome prepared = PrepareBootOption(workFolder_.c_str(), request, path, settings);
    if (prepared.textId || prepared.code) return prepared;
    std::lock_guard hold(document_.lock_);
    const int code = document_.control_->SetBootImage(path.c_str(), settings.mediaType, settings.loadSegment,
                                                      settings.sectorCount);
    if (code == 0) document_.Notify([](DocumentObserver& o) { o.PropertiesChanged(); });
    document_.NotifyModifiedLocked();
    return {0, code};
}

MultiBootApplyResult BootEditing::ApplyMultiBootFile(const std::string& mbiPath) {
    return Apply([&](QuarnellControl& image, MultiBootViews& views) {
        return ::ApplyMultiBootFile(mbiPath.c_str(), image, workFolder_.c_str(), &views);
    });
}

MultiBootApplyResult BootEditing::ApplyMultiBoot(MultiBootEditor& editor) {
    return Apply([&](QuarnellControl& image, MultiBootViews& views) { return editor.Apply(image, &views); });
}

MultiBootApplyResult BootEditing::Apply(
    const std::function<MultiBootApplyResult(QuarnellControl&, MultiBootViews&)>& apply) {
    std::lock_guard hold(document_.lock_);
    QuarnellControl& image = *document_.control_;
    const bool wasBootable = image.IsBootable();
    AppliedNodes nodes(image);
    const MultiBootApplyResult result = apply(image, nodes);
    // A failure part way leaves what was done; the views hear of that too.
    const auto& changes = nodes.Changes();
    for (size_t at = 0; at < changes.size(); ++at) {
        const std::string& path = changes[at].path;
        if (changes[at].added) {
            document_.Notify([&](DocumentObserver& o) { o.NodeAdded(path); });
        } else if (!nodes.RemovalFailed(at, document_.FindNodeLocked(path) != nullptr)) {
            document_.Notify([&](DocumentObserver& o) { o.NodeRemoved(path); });
        }
    }
    if (result.code == 0 || image.IsBootable() != wasBootable)
        document_.Notify([](DocumentObserver& o) { o.PropertiesChanged(); });
    document_.NotifyModifiedLocked();
    return result;
}

QuarnellNodeObject* BootEditing::FileNode(const std::string& path) const {
    std::lock_guard hold(document_.lock_);
    QuarnellNodeObject* node = document_.FindNodeLocked(path);
    return node && node->IsFile() ? node : nullptr;
}
