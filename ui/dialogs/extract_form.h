// "Extract to ...": where to extract (a folder tree of the host), what
// (the selection or the whole image), whether to open the folder afterwards
// and whether to overwrite. The caller reads the fields after OK.
#pragma once

#include <QDialog>

class CorvinMultiLanguage;
class QCheckBox;
class QFileSystemModel;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeView;

class TISOExtractForm : public QDialog {
    Q_OBJECT

public:
    // hasSelection: the list the command acts on has a selected item.
    TISOExtractForm(QWidget* owner, const CorvinMultiLanguage& language, bool hasSelection);

    // The chosen folder, empty until one is chosen.
    QString Folder() const;
    // Chooses path in the tree as the user would.
    void SelectFolder(const QString& path);
    void ExtractShellTreeChange();
    // A new folder under the chosen one, its name then edited in place; the
    // new folder's path, empty when none could be made.
    QString SpeedButton1Click();
    // The audio page's extraction: adds the box that encodes MP3 rather
    // than WAV, captioned with the given text.
    void OfferMp3(const QString& caption);

    QLabel* Label1 = nullptr;
    QLabel* PathLabel = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QTreeView* ExtractShellTree = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* SelRadioButton = nullptr;
    QRadioButton* AllRadioButton = nullptr;
    QCheckBox* FolderCheckBox = nullptr;
    QCheckBox* OWCheckBox = nullptr;
    QPushButton* OkBitBtn = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QCheckBox* Mp3CheckBox = nullptr;  // made by OfferMp3 only

private:
    QFileSystemModel* model_ = nullptr;
    // PathLabel shows it in lines that fit the form.
    QString folder_;
};
