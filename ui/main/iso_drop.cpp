#include "ui/main/iso_drop.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QToolBar>

#include <filesystem>

#include "imagemodel/preferences.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/overwrite_query.h"
#include "ui/language/error_messages.h"
#include "ui/language/text_format.h"
#include "ui/main/drop_payload.h"
#include "ui/main/explorer_pane.h"
#include "ui/main/main_window.h"
#include "ui/main/shell_views.h"

namespace {

// The wait cursor for the span of one operation.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

bool SameImagePath(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

bool Inside(const std::string& path, const std::string& folder) {
    const std::string prefix = folder == "\\" ? folder : folder + "\\";
    return path.size() > prefix.size() && SameImagePath(path.substr(0, prefix.size()), prefix);
}

std::string ParentOf(const std::string& path) {
    const size_t cut = path.find_last_of('\\');
    return cut == std::string::npos || cut == 0 ? "\\" : path.substr(0, cut);
}

}  // namespace

IsoTransfer::IsoTransfer(TISOMakerForm& window) : QObject(&window), window_(window) {
    setObjectName("IsoTransfer");
}

IsoTransfer* IsoTransfer::Of(TISOMakerForm& window) { return window.findChild<IsoTransfer*>("IsoTransfer"); }

std::string IsoTransfer::WorkBase() const {
    const std::string_view chosen = ChosenTempLocation(g_Preferences);
    if (!chosen.empty()) return std::string(chosen);
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    return ec ? std::string() : base.string();
}

void IsoTransfer::ShowError(EngineErrorCode code) {
    ShowMessageBox(&window_, QMessageBox::Critical, window_.String("2", "ERROR"),
                   QString::fromStdString(ErrorMessageText(window_.Language(), code)), QMessageBox::Ok);
}

void IsoTransfer::ShowText(const char* id, const char* english, const std::string& name) {
    const std::string text = FormatText(window_.String(id, english).toStdString(), english, {name});
    ShowMessageBox(&window_, QMessageBox::Critical, window_.String("2", "ERROR"), QString::fromStdString(text),
                   QMessageBox::Ok);
}

int IsoTransfer::AskOverwrite(const std::string& name) {
    TISOOWQueryForm query(&window_, &window_.Language());
    const char* english = "'%s' has already been existed. Do you want to overwrite it?";
    query.MessageLabel()->setText(
        QString::fromStdString(FormatText(window_.String("82", english).toStdString(), english, {name})));
    return query.exec();
}

TransferQuestions IsoTransfer::Questions(OverwriteState& state) {
    TransferQuestions questions;
    questions.askOverwrite = [this, &state](const OverwriteQuestion& question) {
        if (!state.forAll) {
            switch (AskOverwrite(question.name)) {
                case TISOOWQueryForm::kYes: state.overwrite = true; break;
                case TISOOWQueryForm::kNo: state.overwrite = false; break;
                case TISOOWQueryForm::kYesToAll: state.overwrite = state.forAll = true; break;
                case TISOOWQueryForm::kNoToAll:
                    state.overwrite = false;
                    state.forAll = true;
                    break;
                default: return OverwriteAnswer::Quit;
            }
        }
        return state.overwrite ? OverwriteAnswer::Replace : OverwriteAnswer::Keep;
    };
    questions.systemObject = [this](const std::string& name) {
        ShowText("98", "'%s' is a system object so that it can't be replaced!", name);
    };
    return questions;
}

bool IsoTransfer::IsOurDrag(const QMimeData* data) const {
    return data && !drag_.isNull() && data == drag_.data();
}

bool IsoTransfer::CanDrop(const QMimeData& data) const {
    if (IsOurDrag(&data) || data.hasFormat(kQuarnellFormatMime)) return true;
    return !DecodeUriList(data.data(kUriListMime).toStdString()).empty();
}

void IsoTransfer::Drop(const QMimeData& data, const std::string& folderPath, Qt::DropAction action) {
    if (IsOurDrag(&data)) {
        if (CheckInternalTarget(folderPath)) CopyDraggedNodes(folderPath, action == Qt::MoveAction);
        return;
    }
    std::vector<std::string> paths;
    const QByteArray block = data.data(kQuarnellFormatMime);
    if (auto entries = block.isEmpty() ? std::nullopt : DecodeFileList(block.toStdString()); entries && !entries->empty()) {
        // The sender's work folder comes first: ours to delete at exit only
        // when it is plainly one of our work folders.
        if (IsAdoptableWorkFolder(entries->front(), WorkBase())) window_.AddExitCleanupFolder(entries->front());
        paths.assign(entries->begin() + 1, entries->end());
    } else {
        paths = DecodeUriList(data.data(kUriListMime).toStdString());
    }
    if (!paths.empty()) AddHostPaths(folderPath, paths);
}

bool IsoTransfer::CheckInternalTarget(const std::string& folderPath) const {
    if (drag_.isNull()) return true;
    if (SameImagePath(folderPath, drag_->sourceFolder)) return false;
    for (const std::string& dragged : drag_->nodePaths)
        if (SameImagePath(folderPath, dragged) || Inside(folderPath, dragged)) return false;
    return true;
}

void IsoTransfer::CopyDraggedNodes(const std::string& targetFolder, bool move) {
    if (drag_.isNull()) return;
    const std::vector<std::string> sources = drag_->nodePaths;
    OverwriteState state;
    EditResult result;
    {
        WaitCursor wait;
        result = window_.Document().CopyNodesTo(targetFolder, sources, move, Questions(state));
    }
    if (result.code != 0) ShowError(result.code);
    window_.UpdateCapacityDisplay();
}

EngineErrorCode IsoTransfer::CopyNode(const std::string& nodePath, const std::string& targetFolder) {
    OverwriteState state;
    EditResult result;
    {
        WaitCursor wait;
        result = window_.Document().CopyNodesTo(targetFolder, {nodePath}, false, Questions(state));
    }
    window_.UpdateCapacityDisplay();
    return result.code;
}

void IsoTransfer::AddHostPaths(const std::string& targetFolder, const std::vector<std::string>& paths) {
    OverwriteState state;
    EditResult result;
    {
        WaitCursor wait;
        result = window_.Document().AddHostPathsTo(targetFolder, paths, Questions(state));
    }
    if (result.code != 0) ShowError(result.code);
    window_.UpdateCapacityDisplay();
}

void IsoTransfer::AddFiles1Click() {
    const QStringList files = chooseFiles ? chooseFiles()
                                          : QFileDialog::getOpenFileNames(&window_, {}, {}, "All Files(*.*) (*)");
    std::vector<std::string> paths;
    for (const QString& file : files) paths.push_back(file.toStdString());
    if (!paths.empty()) AddHostPaths(window_.Document().WorkingFolder(), paths);
}

void IsoTransfer::Adddirectory1Click() {
    const QString chosen = chooseFolder ? chooseFolder()
                                        : QFileDialog::getExistingDirectory(&window_, window_.String("25", "Please choose folder"));
    if (chosen.isEmpty()) return;
    std::string path = chosen.toStdString();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const std::string folder = window_.Document().WorkingFolder();
    // A folder is never merged into one of the same name.
    if (window_.Document().Node(ChildImagePath(folder, name))) {
        ShowText("6", "%s has already been existed!", name);
        return;
    }
    AddHostPaths(folder, {path});
}

void IsoTransfer::ToolButton24Click() {
    if (window_.CurrentPageKind() != kDataPage || !window_.Explorer()) return;
    std::vector<std::string> paths;
    for (const QString& path : window_.Explorer()->SelectedPaths())
        if (!path.isEmpty()) paths.push_back(path.toStdString());
    if (!paths.empty()) AddHostPaths(window_.Document().WorkingFolder(), paths);
}

CImpIDataObject* IsoTransfer::MakeDragData(const std::vector<std::string>& nodePaths) {
    if (nodePaths.empty() || !drag_.isNull()) return nullptr;
    source_.SetDropped(false);
    auto* data = new CImpIDataObject(
        source_, WorkBase(),
        [this, nodePaths](const std::string& folder) { return ExtractDraggedSelection(nodePaths, folder); },
        [this](const std::string& folder) { window_.AddExitCleanupFolder(folder); });
    data->nodePaths = nodePaths;
    data->sourceFolder = ParentOf(nodePaths.front());
    drag_ = data;
    // The Explorer pane's tree edits no name while our drag may land on it.
    QPointer<QAbstractItemView> tree = window_.Explorer() ? window_.Explorer()->Tree() : nullptr;
    const QAbstractItemView::EditTriggers triggers = tree ? tree->editTriggers() : QAbstractItemView::NoEditTriggers;
    if (tree && !ExploreShellTree_oldEditing()) tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The drop source's flag is set again when the drag is over.
    connect(data, &QObject::destroyed, this, [this, tree, triggers] {
        source_.SetDropped(true);
        if (tree) tree->setEditTriggers(triggers);
    });
    return data;
}

void InstallIsoTransfer(TISOMakerForm& window) {
    auto* transfer = new IsoTransfer(window);
    if (ExplorerPane* pane = window.Explorer()) {
        pane->List()->OnOleDrop = [transfer](QWidget* s, const QMimeData* d, int k, const QPoint& p,
                                             Qt::DropAction& e, bool& c) { transfer->ExploreShellListOleDrop(s, d, k, p, e, c); };
        pane->Tree()->OnOleDrop = [transfer](QWidget* s, const QMimeData* d, int k, const QPoint& p,
                                             Qt::DropAction& e, bool& c) { transfer->ExploreShellTreeOleDrop(s, d, k, p, e, c); };
        if (auto* add = pane->findChild<QAction*>("ToolButton24")) {
            add->setEnabled(true);
            QObject::connect(add, &QAction::triggered, transfer, &IsoTransfer::ToolButton24Click);
        }
    }
    // Add Files and Add directory: actions of the window, shown on the ISO
    // list's tool bar.
    auto* addFiles = new QAction("Add Files ...", &window);
    addFiles->setObjectName("AddFiles1");
    QObject::connect(addFiles, &QAction::triggered, transfer, &IsoTransfer::AddFiles1Click);
    auto* addFolder = new QAction("Add directory ...", &window);
    addFolder->setObjectName("Adddirectory1");
    QObject::connect(addFolder, &QAction::triggered, transfer, &IsoTransfer::Adddirectory1Click);
    window.addAction(addFiles);
    window.addAction(addFolder);
    if (auto* bar = window.findChild<QToolBar*>("ToolBar2")) {
        QAction* files = bar->addAction("Add Files");
        files->setObjectName("ToolButton4");
        QObject::connect(files, &QAction::triggered, transfer, &IsoTransfer::AddFiles1Click);
        QAction* folder = bar->addAction("Add directory");
        folder->setObjectName("ToolButton28");
        QObject::connect(folder, &QAction::triggered, transfer, &IsoTransfer::Adddirectory1Click);
    }
}

IsoViewDragHooks MakeIsoViewDragHooks(TISOMakerForm& window) {
    IsoTransfer* transfer = IsoTransfer::Of(window);
    if (!transfer) return {};
    IsoViewDragHooks hooks;
    QPointer<IsoTransfer> guard(transfer);
    hooks.canDrop = [guard](const QMimeData& data) { return guard && guard->CanDrop(data); };
    hooks.canDropOn = [guard](const std::string& folder) { return guard && guard->CheckInternalTarget(folder); };
    hooks.drop = [guard](const QMimeData& data, const std::string& folder, Qt::DropAction action) {
        if (guard) guard->Drop(data, folder, action);
    };
    hooks.makeDragData = [guard](const std::vector<std::string>& paths) -> QMimeData* {
        return guard ? guard->MakeDragData(paths) : nullptr;
    };
    return hooks;
}
