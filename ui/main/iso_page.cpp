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

IsoPage::IsoPage(TISOMakerForm& window) : FolderPage(window), document_(window.Document()) {
    setObjectName("IsoPage");
    QWidget* page = window_.PageGroup(kDataPage);
    BuildViews(page->findChild<QWidget*>("PTGroup5"), page->findChild<QWidget*>("ISOListGroup"),
               new IsoTreeModel(document_, this), new IsoListModel(window_.String("5", "Directory"), this),
               "ISOTreeView", "ISOListView");
    BuildToolBars();
    BuildMenus();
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
        if (rows.empty()) return folder_;
        if (!rows.front().isFolder) return std::nullopt;
        return rows.front().path;
    };
}

IsoPage::~IsoPage() { document_.RemoveObserver(this); }

std::vector<NodeView> IsoPage::FolderChildren(const std::string& folder) { return document_.Children(folder); }

bool IsoPage::TryRead(const std::function<void()>& read) { return document_.TryRead(read); }

void IsoPage::ShowFolderStatus() {
    const auto folder = document_.Node(folder_);
    const size_t count = folder ? folder->childCount : 0;
    const uint64_t bytes = folder ? folder->childBytes : 0;
    const std::string text = FormatText(window_.String("4", "%d files  %s bytes").toStdString(), "%d files  %s bytes",
                                        {static_cast<unsigned long long>(count), FormatWithThousands(bytes).toStdString()});
    if (auto* panel = window_.findChild<QLabel*>("StatusPanel2")) panel->setText(QString::fromStdString(text));
}

void IsoPage::PropertiesChanged() {
    OnGuiThread([this] {
        treeModel_->RefreshFolder("\\");
        ShowBootState(document_.IsBootable());
    });
}

void IsoPage::DocumentReset() {
    OnGuiThread([this] {
        BuildFolderTree();
        ShowBootState(document_.IsBootable());
    });
}
