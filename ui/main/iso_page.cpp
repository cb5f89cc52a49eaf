// The ISO page's views: built into the data page's groups over the window's
// image document, its status texts, and the notices that touch the boot
// indicator.
#include "ui/main/iso_page.h"

#include <QLabel>

#include "document/image_document.h"
#include "ui/language/text_format.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_tree_model.h"
#include "ui/main/main_window.h"

// The order matters: the menus take list_ and tree_ as parents, so the views come first, and
// ShowBootState uses the bar and label that BuildToolBars makes.
IsoPage::IsoPage(TISOMakerForm& window) : FolderPage(window), document_(window.Document()) {
    setObjectName("IsoPage");
    QWidget* page = window_.PageGroup(kDataPage);
    BuildViews(page->findChild<QWidget*>("PTGroup5"), page->findChild<QWidget*>("ISOListGroup"),
               new IsoTreeModel(document_, this), new IsoListModel(window_.String("5", "Directory"), this),
               "ISOTreeView", "ISOListView");
    BuildToolBars();
    BuildMenus();
    // Registered once the widgets exist, because the notices below work on them at once.
    document_.AddObserver(this);
    BuildFolderTree();
    ShowBootState(document_.IsBootable());
    // Where the window's two Search commands start.
    window_.selectedTreeFolder = [this]() -> std::optional<std::string> {
        const std::string path = SelectedTreePath();
        return path.empty() ? folder_ : path;
    };
    window_.selectedListFolder = [this]() -> std::optional<std::string> {
        const std::vector<NodeView> rows = SelectedRows();
        // With nothing selected the search starts in the shown folder; a file in front gives no
        // folder at all, which the caller must tell apart from a path.
        if (rows.empty()) return folder_;
        if (!rows.front().isFolder) return std::nullopt;
        return rows.front().path;
    };
}

// The document belongs to the window, not to the page, and would go on notifying a destroyed
// observer without this.
IsoPage::~IsoPage() { document_.RemoveObserver(this); }

FolderListing IsoPage::ListFolder(const std::string& folder) { return document_.Listing(folder); }

bool IsoPage::TryRead(const std::function<void()>& read) { return document_.TryRead(read); }

void IsoPage::ShowFolderStatus() {
    // The totals came with the rows, in the same read of the document.
    const uint64_t count = listModel_->Listing().childCount;
    const uint64_t bytes = listModel_->Listing().childBytes;
    const std::string text = FormatText(window_.String("4", "%d files  %s bytes").toStdString(), "%d files  %s bytes",
                                        {static_cast<unsigned long long>(count), FormatWithThousands(bytes).toStdString()});
    // A window without this label is passed over, so the status text is optional.
    if (auto* panel = window_.findChild<QLabel*>("StatusPanel2")) panel->setText(QString::fromStdString(text));
}

// The work is handed on as nested callbacks, so a caller should not count on the views being
// current on return. Only the root is refreshed in the tree, since the folders below it are not
// part of the properties.
void IsoPage::PropertiesChanged() {
    OnGuiThread([this] {
        ReadWhenFree([this] {
            treeModel_->RefreshFolder("\\");
            ShowBootState(document_.IsBootable());
        });
    });
}

// Unlike a change of properties, a reset can leave none of the old folders in place, so the whole
// tree is built again before the boot indicator is brought up to date.
void IsoPage::DocumentReset() {
    OnGuiThread([this] {
        ReadWhenFree([this] {
            BuildFolderTree();
            ShowBootState(document_.IsBootable());
        });
    });
}
