// The main window's side of the search windows: opening them over a folder,
// telling them of removed nodes (through an observer of the document), and
// closing them all before another image comes in. Their commands are the ISO
// page's and the add and extract code's.
#include <QDrag>
#include <QMimeData>
#include <QThread>

#include "document/extract_job.h"
#include "document/image_document.h"
#include "document/name_rules.h"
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

namespace {

std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos) return {"\\", path};
    return {cut == 0 ? std::string("\\") : path.substr(0, cut), path.substr(cut + 1)};
}

// Runs an edit of one named child of a folder through the working folder,
// which is put back afterwards. A name with wildcard characters would reach
// its siblings too and is refused.
template <typename Edit>
EngineErrorCode OnNamedChild(ImageDocument& document, const std::string& path, Edit edit) {
    const auto [folder, name] = SplitPath(path);
    if (name.empty() || HasWildcardCharacter(name)) return kErrFailed;
    const std::string working = document.WorkingFolder();
    if (!document.SelectFolder(folder)) return kErrLoadFile;
    const EngineErrorCode code = edit(name);
    (void)document.SelectFolder(working);
    return code;
}

}  // namespace

void TISOMakerForm::InstallSearchHooks() {
    searchObserver_ = std::make_shared<SearchWindowsObserver>(*this);
    document_->AddObserver(searchObserver_.get());
    searchHooks_.showFolder = [this](const std::string& folder) {
        ShowPage(kDataPage);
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
    searchHooks_.extract = [this](const std::vector<std::string>& paths, const std::string& folder,
                                  bool) -> EngineErrorCode {
        for (const std::string& path : paths) {
            const EngineErrorCode code = OnNamedChild(*document_, path, [&](const std::string& name) {
                ExtractJob job(*document_, folder, name);
                return job.Run();
            });
            if (code != kErrSuccess) return code;
        }
        return kErrSuccess;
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
