// The search window: finds nodes below a folder of the open image by name,
// text and date on a worker (document/search_job.h) and lets the user work on
// the hits. Several may be open at once beside the main window, which tells
// each of nodes removed (RemoveNodeFromResults) and re-translates them.
// What acts on the main window or on the image beyond the document's views
// goes through the hooks, so the main window decides how it is done.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "ui/dialogs/dialog_job_runner.h"

class CorvinMultiLanguage;
class ImageDocument;
class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class QTableView;
class QTabWidget;
class QWidget;
class SearchJob;
class SearchResultsModel;
struct SearchItem;

struct SearchWindowHooks {
    // Selects the folder at this image path in the main window and raises it.
    std::function<void(const std::string& folder)> showFolder;
    // "Extract ...": the extract dialogs over these nodes (all rows when none
    // is selected; selected says whether the user had chosen some).
    std::function<void(const std::vector<std::string>& paths, bool selected)> showExtract;
    // View (withViewer false) or view with the viewer program, a file.
    std::function<void(const std::string& path, bool withViewer)> view;
    // Edits of the image; each tells the document's observers.
    std::function<EngineErrorCode(const std::string& path, const std::string& newName)> rename;
    std::function<EngineErrorCode(const std::string& path)> remove;
    std::function<EngineErrorCode(const std::string& path, const std::string& targetFolder)> copyInto;
    // Starts dragging the selected rows out (the drag object extracts them
    // behind its progress box once they are dropped).
    std::function<void(const std::vector<std::string>& paths)> startDrag;
};

class TISOMakerSearch : public QDialog {
    Q_OBJECT

public:
    TISOMakerSearch(ImageDocument& document, const CorvinMultiLanguage& language, SearchWindowHooks hooks,
                    const std::string& startFolder, QWidget* parent = nullptr);
    ~TISOMakerSearch() override;

    const std::string& StartFolder() const { return startFolder_; }
    void SetStartFolder(const std::string& folder);
    bool IsSearching() const { return running_; }

    void StartBtnClick();
    void StopBtnClick();
    void ResetBtnClick();
    void BrowserBitBtnClick();
    // Stops the walk and waits for its thread (no events are handled meanwhile).
    void StopAndJoin();

    // A node of the image went away: its rows and those below it go.
    void RemoveNodeFromResults(const std::string& path);
    // The selected rows copied into a folder of the image, the rows that are
    // already there, are the target or hold it left out; with move, the nodes
    // actually copied are then deleted (rows left out stay).
    void CopySelectedInto(const std::string& targetFolder, bool move);

    // Commands of the result list.
    void OpenContainedFolderClick();
    void ViewClick(bool withViewer);
    void ExtractClick();
    void RenameClick();
    void DeleteClick();
    void SelectAllClick();
    // Answers the rename of row to name: refused (with a box) when empty or
    // when the folder holds that name in any case, the node itself included.
    bool RenameRow(int row, const QString& name);

    SearchResultsModel& Results() const { return *model_; }
    QTableView* ResultList() const { return list_; }
    QString StatusText() const;
    QMenu* PopupMenu() const { return popup_; }
    void UpdatePopupMenu();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void SetExpanded(bool expanded);
    void SetSearching(bool searching);
    void AddHits(std::vector<SearchItem> hits);
    void SearchEnded();
    std::vector<int> SelectedRows() const;
    std::vector<std::string> PathsOf(const std::vector<int>& rows) const;
    void ShowError(const QString& text);
    bool ParentHoldsName(const std::string& folder, const std::string& name) const;
    void DeleteRows(const std::vector<int>& rows);
    QString Text(const char* id, const char* englishDefault) const;

    ImageDocument& document_;
    const CorvinMultiLanguage& language_;
    SearchWindowHooks hooks_;
    std::string startFolder_;
    bool running_ = false;
    bool deleting_ = false;
    bool dragging_ = false;
    // Paths removed while the walk runs: hits of them still on their way are
    // dropped.
    std::vector<std::string> removedSince_;

    QLineEdit* path_ = nullptr;
    QPushButton* browser_ = nullptr;
    QTabWidget* pages_ = nullptr;
    QLineEdit* nameEdit_ = nullptr;
    QLineEdit* textEdit_ = nullptr;
    QCheckBox* afterCheck_ = nullptr;
    QDateTimeEdit* afterDate_ = nullptr;
    QCheckBox* beforeCheck_ = nullptr;
    QDateTimeEdit* beforeDate_ = nullptr;
    QCheckBox* subFolders_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* reset_ = nullptr;
    QTableView* list_ = nullptr;
    QStatusBar* status_ = nullptr;
    QMenu* popup_ = nullptr;
    SearchResultsModel* model_ = nullptr;
    // Last: it stops the worker before anything the handlers touch goes.
    DialogJobRunner runner_;
};
