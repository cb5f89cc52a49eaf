// The program's own Save As dialog for an image document: a browser of host
// folders (the Explorer pane's tree and list), a file name, the format (ISO
// or UIF), and for UIF the compression and an optional password. On OK the
// caller reads ResultPath, Format, and for UIF the level and password.
//
// The typed name is taken as a path: absolute when it begins with "/",
// else inside the folder shown. A name with a wildcard only shows its
// folder, a folder's path opens it, and an existing file is replaced only
// after the overwrite question.
#pragma once

#include <QDialog>
#include <QStringList>

#include <string>

class CorvinMultiLanguage;
class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QGroupBox;
class QLineEdit;
class QMenu;
class QThread;
class QPushButton;
class QRadioButton;
class QToolButton;
class SaveAsListModel;
class TPTQuarnellShellList;
class TPTQuarnellShellTree;

class TCorvinSaveAsForm : public QDialog {
    Q_OBJECT

public:
    enum Format { kIsoFormat = 0, kUifFormat = 1 };

    // uifAvailable: whether the UIF save exists in this build (else its
    // format is listed but cannot be chosen).
    TCorvinSaveAsForm(QWidget* owner, const CorvinMultiLanguage& language, bool uifAvailable = false);
    ~TCorvinSaveAsForm() override;

    const QString& ResultPath() const { return resultPath_; }
    int Format() const;
    bool UsePassword() const;
    // The UIF password (at most 31 characters); wipe it after use.
    std::string TakePassword();
    // 9 best compression, 1 best speed, -1 the default.
    int CompressionLevel() const;

    QString CurrentFolder() const { return folder_; }
    const QStringList& FolderHistory() const { return history_; }
    void ShowFolder(const QString& folder);

    // The commands.
    void SaveBtnClick();
    void ToolButton1Click();  // back
    void ToolButton2Click();  // up
    void ToolButton3Click();  // new folder
    void FolderViewBtnClick();
    void SAFormatComboBoxChange();
    void PwdCheckBoxClick();
    void DesktopClick();
    void MyDocumentsClick();
    void MyComputerClick();

    QComboBox* SAShellCombo = nullptr;
    TPTQuarnellShellTree* SAShellTree = nullptr;
    TPTQuarnellShellList* SAShellList = nullptr;
    QToolButton* ToolButton1 = nullptr;
    QToolButton* ToolButton2 = nullptr;
    QToolButton* ToolButton3 = nullptr;
    QToolButton* ToolButton4 = nullptr;
    QToolButton* FolderViewBtn = nullptr;
    QLineEdit* SAEdit = nullptr;
    QComboBox* SAFormatComboBox = nullptr;
    QCheckBox* PwdCheckBox = nullptr;
    QLineEdit* PwdEdit = nullptr;
    QLineEdit* CPwdEdit = nullptr;
    QGroupBox* SAGroupBox = nullptr;
    QRadioButton* DefaultRadioButton = nullptr;
    QRadioButton* BCRadioButton = nullptr;
    QRadioButton* BSRadioButton = nullptr;
    QPushButton* SaveBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // The list's pop-up menu: view styles, sorting, refresh, paste, a new
    // folder, the folder's properties.
    QMenu* ExpPopupMenu = nullptr;

private:
    void Build();
    QMenu* BuildStyleMenu(QWidget* parent);
    void BuildListMenu();
    void RefreshList();
    void PasteIntoFolder();
    void FolderProperties();
    QWidget* BuildQuickLinks();
    void SetFolder(const QString& folder, bool record);
    void SAShellListSelectItem();
    void SAShellListDblClickOpen(const QModelIndex& index);
    void ShowError(const char* id, const char* english);
    // What a typed name asks for once it passed the checks: false keeps
    // the dialog open.
    bool Accept(const QString& folderPart, const QString& fullPath, bool hasExtension);
    QString Text(const char* id, const char* english) const;

    const CorvinMultiLanguage& language_;
    QFileSystemModel* treeModel_ = nullptr;
    SaveAsListModel* listModel_ = nullptr;
    QString folder_;
    QStringList history_;
    QString resultPath_;
    // The paste running on a worker, if any; the dialog waits for it.
    QThread* paster_ = nullptr;
};
