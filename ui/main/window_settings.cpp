// The window's placement, pane sizes and visibility under "SOFTWARE\Quarnell",
// written when the window goes and read back once it shows; and the Reopen
// menu over the recent files.
#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QSplitter>
#include <QToolBar>

#include <algorithm>

#include "document/settings.h"
#include "platform/registry.h"
#include "ui/main/explorer_pane.h"
#include "ui/main/main_menu.h"
#include "ui/main/main_window.h"

namespace {

constexpr uint32_t kMinWindowSide = 100;
constexpr uint32_t kMinPaneSide = 30;

int FirstSize(const QSplitter& splitter) {
    const QList<int> sizes = splitter.sizes();
    return sizes.isEmpty() ? 0 : sizes.front();
}

// The splitter's first pane takes width; the rest keeps the remainder.
void SetFirstSize(QSplitter& splitter, int first) {
    QList<int> sizes = splitter.sizes();
    if (sizes.size() < 2) return;
    int total = 0;
    for (int size : sizes) total += size;
    sizes[0] = first;
    sizes[1] = std::max(1, total - first);
    splitter.setSizes(sizes);
}

// Stored values are unsigned; a huge one must not turn negative as an int.
int AtLeast(uint32_t value, uint32_t minimum) {
    return static_cast<int>(std::clamp<uint32_t>(value, minimum, 1u << 20));
}

}  // namespace

void TISOMakerForm::SaveWindowSettings() {
    platform::RegKey key;
    if (platform::OpenRegistryKey(ProgramStoreKey(), key) != platform::kRegSuccess &&
        platform::CreateRegistryKey(ProgramStoreKey(), key) != platform::kRegSuccess)
        return;
    auto put = [&key](const char* name, int value) {
        (void)platform::SetRegistryDword(key, name, static_cast<uint32_t>(value));
    };
    if (!isMaximized()) {
        const QRect placement = normalGeometry().isValid() ? normalGeometry() : geometry();
        put("Main_Left", placement.left());
        put("Main_Top", placement.top());
        put("Main_Width", placement.width());
        put("Main_Height", placement.height());
    }
    put("WEViewerGroup", viewerSplitter_->sizes().value(1));
    // The stored width stays when this session never showed the page.
    if (diskPageShown_) put("PTGroup9", FirstSize(*diskSplitter_));
    put("PTGroup5", FirstSize(*isoSplitter_));
    put("PTGroup3", FirstSize(explorer_->Splitter()));
    put("we_visible", explorer_->isVisibleTo(this) ? 1 : 0);
    put("toolbar_visible", toolBar_->isVisibleTo(this) ? 1 : 0);
    put("Main_Maximized", isMaximized() ? 1 : 0);
    (void)platform::CloseRegistryKey(key);
}

void TISOMakerForm::RestoreWindowSettings() {
    platform::RegKey key;
    if (platform::OpenRegistryKey(ProgramStoreKey(), key) != platform::kRegSuccess) return;
    auto read = [&key](const char* name, uint32_t& value) {
        return platform::QueryRegistryDword(key, name, value) == platform::kRegSuccess;
    };
    uint32_t value = 0;
    QRect placement = geometry();
    if (read("Main_Left", value)) placement.moveLeft(static_cast<int32_t>(value));
    if (read("Main_Top", value)) placement.moveTop(static_cast<int32_t>(value));
    if (read("Main_Width", value)) placement.setWidth(AtLeast(value, kMinWindowSide));
    if (read("Main_Height", value)) placement.setHeight(AtLeast(value, kMinWindowSide));
    setGeometry(placement);
    // The panes take their sizes from the new window size first, or the
    // splitters would later share the change out over the stored sizes.
    if (layout()) layout()->activate();
    if (read("WEViewerGroup", value)) {
        QList<int> sizes = viewerSplitter_->sizes();
        const int total = std::max(sizes.value(0) + sizes.value(1), AtLeast(value, kMinPaneSide) + 1);
        viewerSplitter_->setSizes({total - AtLeast(value, kMinPaneSide), AtLeast(value, kMinPaneSide)});
    }
    if (read("PTGroup9", value)) SetFirstSize(*diskSplitter_, AtLeast(value, kMinPaneSide));
    if (read("PTGroup5", value)) SetFirstSize(*isoSplitter_, AtLeast(value, kMinPaneSide));
    if (read("PTGroup3", value)) SetFirstSize(explorer_->Splitter(), AtLeast(value, kMinPaneSide));
    if (read("we_visible", value) && (value != 0) != explorer_->isVisibleTo(this)) SetExplorerVisible(value != 0);
    if (read("toolbar_visible", value)) {
        toolBar_->setVisible(value != 0);
        if (QAction* item = findChild<QAction*>("Toolbar1")) item->setChecked(value != 0);
    }
    if (read("Main_Maximized", value) && value != 0) setWindowState(windowState() | Qt::WindowMaximized);
    (void)platform::CloseRegistryKey(key);
}

void TISOMakerForm::AddRecentFile(const std::string& path) {
    if (recent_.Add(path)) BuildReopenMenu();
}

void TISOMakerForm::BuildReopenMenu() {
    QMenu* reopen = FindMenu(*this, "Reopen1");
    if (!reopen) return;
    reopen->clear();
    const std::vector<std::string>& paths = recent_.Paths();
    for (auto at = paths.rbegin(); at != paths.rend(); ++at) {
        const QString path = QString::fromStdString(*at);
        QAction* item = reopen->addAction(path);
        item->setToolTip(path);
        item->setStatusTip(path);
        connect(item, &QAction::triggered, this, [this, path] { ReopenItemClick(path); });
    }
    reopen->menuAction()->setEnabled(!paths.empty());
}

void TISOMakerForm::ReopenItemClick(const QString& path) {
    if (AskToSave() == kAnswerCancel) return;
    emit openImageRequested(path);
    // Whatever the open's outcome, the clicked entry becomes the newest.
    AddRecentFile(path.toStdString());
}
