// The main window's side of the search windows: opening them over a folder,
// telling them of removed nodes (through an observer of the document), and
// closing them all before another image comes in. Their commands are the ISO
// page's and the add and extract code's.
#include <QDrag>
#include <QMimeData>
#include <QThread>

#include "document/image_document.h"
#include "ui/main/iso_drop.h"
#include "ui/main/iso_page.h"
#include "ui/main/main_window.h"

// Hands the document's removals to the search windows on the window's thread.
class SearchWindowsObserver : public DocumentObserver {
public:
    explicit SearchWindowsObserver(TISOMakerForm& window) : window_(window) {}
    void NodeRemoved(const std::string& path) override {
        if (QThread::currentThread() == window_.thread()) {
            window_.NotifySearchFormsNodeRemoved(path);
            return;
        }
        QMetaObject::invokeMethod(&window_, [w = &window_, path] { w->NotifySearchFormsNodeRemoved(path); },
                                  Qt::QueuedConnection);
    }

private:
    TISOMakerForm& window_;
};

void TISOMakerForm::InstallSearchHooks() {
    searchObserver_ = std::make_shared<SearchWindowsObserver>(*this);
    document_->AddObserver(searchObserver_.get());
    searchHooks_.showFolder = [this](const std::string& folder) {
        // The ISO views are shown on the data, Video-CD and DVD-Video pages
        // alike: the folder opens there, and the page's disc stays. Only the
        // audio page gives way to them, and it drops its document: that is
        // offered for saving first.
        if (CurrentPageKind() != kDataPage) {
            if (AskToLeaveAudioPage() == kAnswerCancel) return;
            ShowPage(kDataPage);
            ShowPageCaption();
            UpdateCapacityDisplay();
        }
        isoView_->ShowFolder(folder);
        raise();
        activateWindow();
    };
    searchHooks_.rename = [this](const std::string& path, const std::string& newName) {
        return document_->RenameNode(path, newName);
    };
    searchHooks_.copyInto = [this](const std::string& path, const std::string& targetFolder) {
        IsoTransfer* transfer = IsoTransfer::Of(*this);
        return transfer ? transfer->CopyNode(path, targetFolder) : kErrFailed;
    };
    searchHooks_.startDrag = [this](const std::vector<std::string>& paths) {
        IsoTransfer* transfer = IsoTransfer::Of(*this);
        QMimeData* data = transfer ? transfer->MakeDragData(paths) : nullptr;
        if (!data) return;
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction, Qt::CopyAction);
    };
    // The results stand for the selection, so the dialog's choice is
    // between them and the whole image.
    searchHooks_.showExtract = [this](const std::vector<std::string>& paths, bool) {
        if (IsoTransfer* transfer = IsoTransfer::Of(*this)) transfer->ExtractCommand(paths, true);
    };
    searchHooks_.view = [this](const std::string& path, bool withViewer) {
        if (const std::optional<NodeView> node = document_->Node(path)) isoView_->ViewNode(*node, withViewer);
    };
    searchHooks_.remove = [this](const std::string& path) { return document_->RemoveNode(path); };
}

TISOMakerSearch* TISOMakerForm::OpenSearchWindow(const std::string& folder) {
    auto* window = new TISOMakerSearch(*document_, language_, searchHooks_, folder);
    // A search window left open does not keep the program running.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    AddSearchWindow(window);
    window->show();
    return window;
}

void TISOMakerForm::Search1Click() {
    const std::optional<std::string> folder =
        selectedTreeFolder ? selectedTreeFolder() : std::optional<std::string>(document_->WorkingFolder());
    if (folder) (void)OpenSearchWindow(*folder);
}

void TISOMakerForm::Search2Click() {
    std::optional<std::string> folder =
        selectedListFolder ? selectedListFolder() : std::optional<std::string>(std::string());
    if (!folder) return;
    (void)OpenSearchWindow(folder->empty() ? document_->WorkingFolder() : *folder);
}

std::vector<TISOMakerSearch*> TISOMakerForm::SearchWindows() const {
    std::vector<TISOMakerSearch*> windows;
    for (const QPointer<QWidget>& window : searchWindows_)
        if (auto* search = qobject_cast<TISOMakerSearch*>(window.data())) windows.push_back(search);
    return windows;
}

void TISOMakerForm::NotifySearchFormsNodeRemoved(const std::string& path) {
    for (TISOMakerSearch* window : SearchWindows()) window->RemoveNodeFromResults(path);
}

void TISOMakerForm::CloseSearchWindows() {
    const std::vector<TISOMakerSearch*> windows = SearchWindows();
    // Every walk is asked to stop first, so they end side by side.
    for (TISOMakerSearch* window : windows) window->StopBtnClick();
    for (TISOMakerSearch* window : windows) {
        window->StopAndJoin();
        delete window;
    }
    searchWindows_.clear();
}
