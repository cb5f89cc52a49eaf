// The export wizard: choose "Save Files", choose the output folder, check
// or uncheck what is saved in a tree, watch the progress, see the result.
// The run is a job on the job runner; its questions (the recovery-error
// dialog) are asked on the UI thread while the job waits.
#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marlow/app/job_runner.h"
#include "marlow/devices/export_manager.h"
#include "marlow/base/file_record.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeView;
class TDeviceManager;
class TfmProgress;
class TTreeExport;

inline constexpr int kMaxRememberedFolders = 16;

// Pages of the "Save Files" road.
enum TExportPage : uint8_t { kPageChoose = 1, kPageFolder = 2, kPageFileList = 5, kPageProgress = 12, kPageResult = 13 };

class TfmExport : public QDialog {
public:
    TfmExport(QWidget* owner, TDeviceManager& manager, uint8_t autorun, std::vector<TChosenItem> records);
    ~TfmExport() override;

    // The class of the export object "Save Files" makes (TExportFile by default).
    void SetFileExportClass(TExportClass exportClass) { fileClass_ = std::move(exportClass); }
    // Called with true before the tree is filled and with false afterwards.
    std::function<void(bool on)> BusyHook;
    std::function<void(const TFileRecord& record)> PreviewHook;
    std::function<void(const TChosenItem& item)> PropertiesHook;
    // The entries of chosen folders that are saved: those the list shows.
    void SetShown(const TExportShown& shown) { shown_ = shown; }
    // The main window's device-operation progress while the wizard is open.
    bool DeviceProgress(const std::string& text, int percent);

    void btnNextClick();
    void btnBackClick();
    void btnCancelClick();
    int CurrentPage() const { return page_; }
    TTreeExport* Tree() const { return tree_.get(); }
    uint64_t FilesExported() const { return filesExported_; }

    // Controls, named as the translations know them.
    QWidget* pnlHeader;
    QLabel* lbPageTitle;
    QLabel* lbPageSubTitle;
    QStackedWidget* nbExport;
    QRadioButton* rbSaveFiles;
    QComboBox* cbOutputFolder;
    QCheckBox* cbSaveDirStructure;
    QPushButton* btnBrowse;
    QTreeView* tvFileList;
    QLabel* lbTotalFileCount;
    QWidget* pbFillSpace;
    QLabel* lbProgress;
    QProgressBar* pbProgress;
    QWidget* pnl4ResultTop;
    QLabel* lbRecoveredResult;
    QLabel* lbDestHint;
    QLabel* lnkDestFolder;
    QPushButton* btnBack;
    QPushButton* btnNext;
    QPushButton* btnCancel;
    QPushButton* btnHelp;

    // Esc and the close button: Cancel's question while the run goes on.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    // Kept on the screen with its buttons, however it grows.
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* BuildChoosePage();
    QWidget* BuildFolderPage();
    QWidget* BuildFileListPage();
    QWidget* BuildProgressPage();
    QWidget* BuildResultPage();
    void FirstActivation();
    // The room a text naming files and folders takes on a page, and the
    // label set to such a text within it.
    QSize TextRoom() const;
    void SetFittedText(QLabel* label, const QString& text) const;
    void ShowPage(int page);
    void UpdatePage();
    bool LeaveChoosePage();
    // The selection tree is walked on the job runner; Cancel stays live and
    // ends the walk, and the wizard moves on (or closes) when it is over.
    void StartTreeWalk();
    void TreeWalkDone();
    bool AcceptFolder();
    void RunExport();
    void SaveFolderHistory(const std::string& folder);
    void SetBusy(bool busy);
    void ShowDestination(const std::string& folder);
    uint8_t ErrorProc(int32_t code, const std::u16string& name, int32_t allowBrowse, const std::string& message,
                      std::string& folder);
    bool ProgressProc(int32_t percent, const std::string& text, int32_t kind);

    TDeviceManager& devices_;
    std::unique_ptr<TExportManager> manager_;
    TExportClass fileClass_;
    bool fileClassChosen_ = false;
    std::vector<TChosenItem> records_;
    std::vector<TChosenItem> collected_;
    std::unique_ptr<TTreeExport> tree_;
    std::shared_ptr<void> walk_;  // the finished walk, until installed
    std::atomic<bool> walkStop_{false};
    bool walking_ = false;
    TJobRunner runner_;
    // Held while the abort question is open.
    TPauseGate pause_;
    // The user stopped the run (the abort question, or Cancel on a failure).
    bool stopAsked_ = false;
    TfmProgress* deviceProgress_ = nullptr;
    uint8_t autorun_;
    std::vector<int> path_;
    size_t position_ = 0;
    int page_ = 0;
    bool activated_ = false;
    bool busy_ = false;
    uint64_t filesExported_ = 0;
    TExportTarget target_;
    int maxFolderDepth_;
    TExportShown shown_;
};

// The text the wizard shows for an export result code.
std::string ExportErrorText(int32_t code);

struct TExportWizardHooks {
    std::function<void(bool on)> Busy;                  // on: push busy code 2; off: pop it
    std::function<void(TfmExport* wizard)> Forwarding;  // the progress target while shown, then null
    // The file list page's popup: the record, with its folder path for
    // the properties.
    std::function<void(const TFileRecord& record)> Preview;
    std::function<void(const TChosenItem& item)> Properties;
    TExportShown Shown;  // what the file list shows of a folder
};

// Shows the wizard modally over the window for the records; always true.
bool RunExportWizard(QWidget* parent, TDeviceManager& manager, const std::vector<TChosenItem>& records,
                     const TExportWizardHooks& hooks = {});
