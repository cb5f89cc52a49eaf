// The disk-image page's views: built into the disk page's groups over the
// document it is given, its status texts, and its document's notices.
#include "ui/main/disk_page.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>

#include "document/disk_image_document.h"
#include "ui/language/text_format.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page_views.h"
#include "ui/main/iso_tree_model.h"
#include "ui/main/main_window.h"

DiskPage::DiskPage(TISOMakerForm& window) : FolderPage(window) {
    setObjectName("DiskPage");
    QWidget* page = window_.PageGroup(kDiskPage);
    // Both functions read document_ at the moment of the call, not when the model is built. That
    // lets the one tree model made here serve whatever document SetDocument gives later, and show
    // nothing while there is none.
    TreeNodeSource source{[this](const std::string& path) -> std::optional<NodeView> {
                              return document_ ? document_->Node(path) : std::nullopt;
                          },
                          [this](const std::string& path) {
                              std::vector<NodeView> folders;
                              if (!document_) return folders;
                              for (NodeView& child : document_->Children(path))
                                  if (child.isFolder) folders.push_back(std::move(child));
                              return folders;
                          }};
    BuildViews(page->findChild<QWidget*>("PTGroup9"), page->findChild<QWidget*>("DIListGroup"),
               new IsoTreeModel(std::move(source), QApplication::style()->standardIcon(QStyle::SP_DriveFDIcon), this),
               new IsoListModel(window_.String("5", "Directory"), this, false), "DITreeView", "DIListView");
    BuildToolBars();
    // The menus take list_ and tree_ as parents, so the views have to be built before this.
    BuildMenus();
    BuildFolderTree();
}

DiskPage::~DiskPage() {
    // The document keeps a pointer to this page as its observer and is not owned here, so it must
    // still be alive at this point.
    if (document_) document_->RemoveObserver(this);
}

void DiskPage::SetDocument(DiskImageDocument* document) {
    // The old document is let go before the pointer changes, so the caller must keep it alive
    // until this returns, as AttachDiskImage does with its local old. folder_ is emptied because
    // its path belonged to the old document.
    if (document_) document_->RemoveObserver(this);
    document_ = document;
    if (document_) document_->AddObserver(this);
    folder_.clear();
    BuildFolderTree();
}

void DiskPage::SetTransferHooks(DiskPageTransferHooks hooks) { transfer_ = std::move(hooks); }

FolderListing DiskPage::ListFolder(const std::string& folder) {
    FolderListing listing;
    if (!document_) return listing;
    listing.folder = folder;
    for (const NodeView& node : document_->Children(folder)) listing.Add(node);
    listing.childCount = listing.Count();
    return listing;
}

bool DiskPage::StatusShown() const { return window_.CurrentPageKind() == kDiskPage; }

void DiskPage::ShowFolderStatus() {
    // The label is looked up in the whole window, not in this page, so the text is written only
    // while the disk page is the current one.
    if (!StatusShown()) return;
    const std::string text = FormatText(window_.String("112", "Total %d files").toStdString(), "Total %d files",
                                        {static_cast<unsigned long long>(listModel_->rowCount())});
    if (auto* panel = window_.findChild<QLabel*>("StatusPanel2")) panel->setText(QString::fromStdString(text));
}

void DiskPage::PropertiesChanged() {
    // Qt allows models and views to be touched on the GUI thread only, hence the detour for both
    // notices.
    OnGuiThread([this] { treeModel_->RefreshFolder("\\"); });
}

void DiskPage::DocumentReset() {
    OnGuiThread([this] { BuildFolderTree(); });
}
