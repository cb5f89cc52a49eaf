// The multi-boot menu editor: the entries (through the boot item wizard),
// the header, the help page and the timeout; New, Open, Save, Save As, the
// preview and Apply onto the open image.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "document/multi_boot_editor.h"
#include "ui/dialogs/boot_dialog_support.h"
#include "ui/dialogs/boot_wizard_form.h"

class CorvinMultiLanguage;
class BootEditing;
class QCheckBox;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

class TISOMultiBootForm : public QDialog {
    Q_OBJECT

public:
    // boot is the open image document's boot steps; its observers hear of
    // every node Apply adds or removes and of the boot state.
    TISOMultiBootForm(const CorvinMultiLanguage& language, BootEditing& boot, QWidget* parent = nullptr);

    const MultiBootEditor& Editor() const { return editor_; }

    // What the editor asks of its surroundings: the project file to open or
    // save, the open image's file for an entry, and the wizard's modal run
    // (its result code). The defaults run the real dialogs.
    BootFileChooser ChooseFile = ChooseBootFile;
    BootNodeBrowser BrowseNode;
    std::function<int(TISOBootWizardForm&)> RunWizard = [](TISOBootWizardForm& wizard) { return wizard.exec(); };
    std::function<void(QDialog&)> RunPreview = [](QDialog& preview) { preview.exec(); };

private:
    void ShowModel();
    void RefreshItemList();
    void ShowItemRow(int row);
    void StoreEditorState();
    void SetModified(bool modified);
    int SelectedRow() const;
    void SelectionChanged();
    void AddOrEdit(int row);
    void EntryEdit(bool done, int selectRow);
    void NewBtnClick();
    void OpenBtnClick();
    void Openfromlocalcomputer1Click();
    void SaveBtnClick();
    void SaveAsBtnClick();
    void Saved(int rc);
    void PrevBtnClick();
    void ApplyBtnClick();

    const CorvinMultiLanguage& language_;
    BootEditing& boot_;
    MultiBootEditor editor_;

    QTreeWidget* list_ = nullptr;
    QMenu* openMenu_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* modify_ = nullptr;
    QPushButton* moveUp_ = nullptr;
    QPushButton* moveDown_ = nullptr;
    QPushButton* default_ = nullptr;
    QPlainTextEdit* info_ = nullptr;
    QCheckBox* help_ = nullptr;
    QPlainTextEdit* helpText_ = nullptr;
    QCheckBox* wait_ = nullptr;
    QSpinBox* timeout_ = nullptr;
};
