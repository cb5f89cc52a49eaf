// The boot item wizard: builds one menu entry page by page (its kind, the
// source of its boot image or the drive it boots, its description and key).
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "document/boot_item_wizard.h"
#include "ui/dialogs/boot_dialog_support.h"

class BootHotKeyEdit;
class CorvinMultiLanguage;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;
class QuarnellNodeObject;

// Picks a file of the open image (the window's file browser); none when the
// user cancels. The path shown for it is the image's own.
struct BootNodePick {
    QuarnellNodeObject* node = nullptr;
    QString path;
};
using BootNodeBrowser = std::function<BootNodePick(QWidget* parent)>;

class TISOBootWizardForm : public QDialog {
    Q_OBJECT

public:
    // entry is the entry edited (copied, with texts of its own), or none for
    // a new one. Without a node browser the open image's files cannot be picked.
    TISOBootWizardForm(const CorvinMultiLanguage& language, std::string workFolder, const _CORVIN_BOOT_ITEM* entry,
                       QWidget* parent = nullptr, BootNodeBrowser browseNode = {},
                       BootFileChooser chooseFile = ChooseBootFile);

    const _CORVIN_BOOT_ITEM& WorkItem() const { return item_; }
    // The key the hot key box offers a new entry.
    void ProposeHotKey(uint16_t key);

private:
    void ShowItem();
    void PageChanged();
    void SourceClicked();
    void NextBtnClick();
    void BackBtnClick();
    void FinishBtnClick();
    // Takes the image page's source, then calls taken; a floppy is read as
    // a window job first.
    void TakeSource(const std::function<void()>& taken);
    // Shows why a source was not taken; whether it was.
    bool SourceTaken(const WizardOutcome& outcome, bool cancelled);
    void ShowPage(QWidget* page);
    void Fail(int textId, const char* english);

    const CorvinMultiLanguage& language_;
    std::string workFolder_;
    BootNodeBrowser browseNode_;
    BootFileChooser chooseFile_;
    _CORVIN_BOOT_ITEM item_;
    QuarnellNodeObject* chosenNode_ = nullptr;
    std::vector<QWidget*> history_;

    QStackedWidget* pages_ = nullptr;
    QWidget* typePage_ = nullptr;
    QWidget* imagePage_ = nullptr;
    QWidget* descPage_ = nullptr;
    QWidget* diskPage_ = nullptr;
    QRadioButton* bootImage_ = nullptr;
    QRadioButton* bootFloppy_ = nullptr;
    QRadioButton* bootDisk_ = nullptr;
    QRadioButton* reboot_ = nullptr;
    QRadioButton* noChange_ = nullptr;
    QRadioButton* fromFile_ = nullptr;
    QRadioButton* fromComputer_ = nullptr;
    QRadioButton* fromImage_ = nullptr;
    QRadioButton* fromFloppy_ = nullptr;
    QLineEdit* fileEdit_ = nullptr;
    QToolButton* fileBrowse_ = nullptr;
    QLineEdit* computerEdit_ = nullptr;
    QToolButton* computerBrowse_ = nullptr;
    QLineEdit* imageEdit_ = nullptr;
    QToolButton* imageBrowse_ = nullptr;
    QLineEdit* description_ = nullptr;
    BootHotKeyEdit* hotKey_ = nullptr;
    QComboBox* drive_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* finish_ = nullptr;
};
