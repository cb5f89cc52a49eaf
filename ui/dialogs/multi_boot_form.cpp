/*
 * Builds and drives the dialog that edits a multi-boot menu. Changes to the entries go straight
 * into editor_, and the tree is then redrawn from the model; the header, help text and timeout
 * stay in their widgets until StoreEditorState copies them over. Save, Save As, Preview and Apply
 * therefore store first, while New, Open and a finished save go the other way through ShowModel.
 * SetModified keeps the star in the title in step with the editor's flag. The file choosers, the
 * wizard and the preview run through replaceable function members.
 */
#include "ui/dialogs/multi_boot_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <climits>
#include <vector>

#include "document/boot_editing.h"
#include "document/boot_item_wizard.h"
#include "ui/dialogs/file_browser_form.h"
#include "ui/language/multi_language.h"

namespace {

// A push button in a QDialog is auto-default unless told otherwise, so Enter in some field could
// press it; switching that off keeps Enter from adding or deleting an entry. The button has no
// parent yet: the layout it is put into gives it one.
QPushButton* Button(const char* name, const char* text) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

// Header and help lines are shown on the menu's text screen, so the memos
// use the system's fixed font.
QPlainTextEdit* Memo(const char* name) {
    auto* memo = new QPlainTextEdit;
    memo->setObjectName(name);
    memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Without wrapping, each line on screen is exactly one line of the menu text, so over-long
    // lines can be noticed.
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    return memo;
}

// Reads a memo as the list of lines the editor stores. The text "a", break, "b", break splits into
// "a", "b" and "", and the empty tail is dropped, leaving two lines. A memo holding a single break
// still gives one blank line, while an empty memo gives none, which is why emptiness is tested
// before the split.
std::vector<std::string> MemoLines(const QPlainTextEdit& memo) {
    std::vector<std::string> lines;
    if (memo.document()->isEmpty()) return lines;
    QStringList text = memo.toPlainText().split('\n');
    if (text.size() > 1 && text.back().isEmpty()) text.removeLast();  // a final line break ends the last line
    for (const QString& line : text) lines.push_back(line.toStdString());
    return lines;
}

// Replaces the whole memo text; an empty list clears it. Lines are joined with breaks between them
// and none after the last.
void ShowLines(QPlainTextEdit& memo, const std::vector<std::string>& lines) {
    QStringList text;
    for (const std::string& line : lines) text << QString::fromStdString(line);
    memo.setPlainText(text.join('\n'));
}

}  // namespace

TISOMultiBootForm::TISOMultiBootForm(const CorvinMultiLanguage& language, BootEditing& boot, QWidget* parent)
    : QDialog(parent), language_(language), boot_(boot), editor_(boot.WorkFolder()) {
    setObjectName("TISOMultiBootForm");
    setWindowTitle("Multi-Boot Image Editor");

    auto* pages = new QTabWidget;
    pages->setObjectName("PageControl1");

    auto* itemsPage = new QWidget;
    itemsPage->setObjectName("BootItemsTabSheet");
    list_ = new QTreeWidget;
    list_->setObjectName("BootListView");
    list_->setHeaderLabels({"Description", "Key", "Command"});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // In-place editing stays off because a double-click opens the wizard on the entry, and text
    // typed into a cell would never reach the model.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->header()->resizeSection(0, 150);
    list_->header()->resizeSection(2, 150);
    auto* add = Button("AddBitBtn", "Add ...");
    delete_ = Button("DeleteBtn", "Delete");
    modify_ = Button("ModifyBtn", "Edit ...");
    moveUp_ = Button("MoveUpBtn", "Move Up");
    moveDown_ = Button("MoveDownBtn", "Move Down");
    default_ = Button("DefaultBtn", "Set as default");
    auto* itemButtons = new QVBoxLayout;
    for (QPushButton* button : {add, delete_, modify_, moveUp_, moveDown_, default_}) itemButtons->addWidget(button);
    itemButtons->addStretch();
    auto* itemsLayout = new QHBoxLayout(itemsPage);
    itemsLayout->addWidget(list_);
    itemsLayout->addLayout(itemButtons);
    pages->addTab(itemsPage, "Boot Items");

    info_ = Memo("InfoMemo");
    auto* infoPage = new QWidget;
    infoPage->setObjectName("InformationTabSheet");
    (new QVBoxLayout(infoPage))->addWidget(info_);
    pages->addTab(infoPage, "Information");

    auto* helpPage = new QWidget;
    helpPage->setObjectName("HelpTabSheet");
    help_ = new QCheckBox("Enable help");
    help_->setObjectName("HelpCheckBox");
    helpText_ = Memo("HelpMemo");
    // Matches the unchecked help box. The toggled connection below only fires on a change, so the
    // starting state has to be set by hand.
    helpText_->setEnabled(false);
    auto* helpLayout = new QVBoxLayout(helpPage);
    helpLayout->addWidget(help_);
    helpLayout->addWidget(helpText_);
    pages->addTab(helpPage, "Help");

    auto* optionPage = new QWidget;
    optionPage->setObjectName("OptionTabSheet");
    wait_ = new QCheckBox("Wait for ");
    wait_->setObjectName("WaitForCheckBox");
    wait_->setChecked(true);
    timeout_ = new QSpinBox;
    timeout_->setObjectName("TimeoutSpinEdit");
    // A spin box starts with the range 0 to 99 and clamps what it is given. The full int range
    // lets a timeout from a loaded menu appear, and be stored again, unchanged.
    timeout_->setRange(INT_MIN, INT_MAX);
    timeout_->setValue(CorvinMultiBootImage::kDefaultTimeout);
    auto* seconds = new QLabel("Seconds");
    seconds->setObjectName("SecondsLabel");
    auto* optionLayout = new QGridLayout(optionPage);
    optionLayout->addWidget(wait_, 0, 0);
    optionLayout->addWidget(timeout_, 0, 1);
    optionLayout->addWidget(seconds, 0, 2);
    optionLayout->setRowStretch(1, 1);
    optionLayout->setColumnStretch(3, 1);
    pages->addTab(optionPage, "Option");

    auto* newButton = Button("NewBtn", "New");
    auto* open = Button("OpenBtn", "Open");
    auto* save = Button("SaveBtn", "Save");
    auto* saveAs = Button("SaveAsBtn", "Save As");
    auto* preview = Button("PrevBtn", "Preview");
    auto* apply = Button("ApplyBtn", "&Apply");
    apply->setToolTip("Apply the Multi-Boot Image into the current opened image.");
    auto* close = Button("BitBtn2", "Close");
    auto* commands = new QHBoxLayout;
    for (QPushButton* button : {newButton, open, save, saveAs, preview, apply}) commands->addWidget(button);
    commands->addStretch();
    commands->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addLayout(commands);
    resize(620, 400);

    // Row -1 means a new entry; a row from 0 up means editing that one.
    connect(add, &QPushButton::clicked, this, [this] { AddOrEdit(-1); });
    connect(modify_, &QPushButton::clicked, this, [this] {
        if (SelectedRow() >= 0) AddOrEdit(SelectedRow());
    });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (SelectedRow() >= 0) AddOrEdit(SelectedRow());
    });
    // The row is read once, before the edit, because redrawing a list whose length changed drops
    // the selection. EntryEdit then gets the old position to select again.
    connect(delete_, &QPushButton::clicked, this, [this] {
        const int row = SelectedRow();
        EntryEdit(editor_.Delete(row), row);
    });
    connect(default_, &QPushButton::clicked, this,
            [this] { EntryEdit(editor_.SetDefault(SelectedRow()), SelectedRow()); });
    connect(moveUp_, &QPushButton::clicked, this, [this] {
        const int row = SelectedRow();
        EntryEdit(editor_.MoveUp(row), row);
    });
    connect(moveDown_, &QPushButton::clicked, this, [this] {
        const int row = SelectedRow();
        EntryEdit(editor_.MoveDown(row), row);
    });
    // Selecting a row is what enables the entry buttons, so their handlers normally run with a
    // valid row.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &TISOMultiBootForm::SelectionChanged);
    connect(help_, &QCheckBox::toggled, helpText_, &QWidget::setEnabled);
    connect(wait_, &QCheckBox::toggled, timeout_, &QWidget::setEnabled);
    connect(newButton, &QPushButton::clicked, this, &TISOMultiBootForm::NewBtnClick);
    connect(open, &QPushButton::clicked, this, &TISOMultiBootForm::OpenBtnClick);
    // The form's pop-up menu: its first item only names what the second does.
    openMenu_ = new QMenu(this);
    openMenu_->setObjectName("PopupMenu1");
    QAction* title = openMenu_->addAction("Open exist Multi-Boot Image");
    title->setObjectName("OpenexistMultiBootImage1");
    title->setEnabled(false);
    QAction* local = openMenu_->addAction("Open from local computer");
    local->setObjectName("Openfromlocalcomputer1");
    connect(local, &QAction::triggered, this, &TISOMultiBootForm::Openfromlocalcomputer1Click);
    // Qt emits customContextMenuRequested only under this policy. The position arrives in the
    // form's own coordinates, hence mapToGlobal for the popup.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { openMenu_->popup(mapToGlobal(at)); });
    connect(save, &QPushButton::clicked, this, &TISOMultiBootForm::SaveBtnClick);
    connect(saveAs, &QPushButton::clicked, this, &TISOMultiBootForm::SaveAsBtnClick);
    connect(preview, &QPushButton::clicked, this, &TISOMultiBootForm::PrevBtnClick);
    connect(apply, &QPushButton::clicked, this, &TISOMultiBootForm::ApplyBtnClick);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    // An entry's file in the open image is picked in the image's own browser.
    BrowseNode = [this](QWidget* owner) -> BootNodePick {
        TISOFileBrowserForm browser(owner, &boot_.Document(), &language_);
        if (browser.exec() != QDialog::Accepted || !browser.ChosenFile()) return {};
        const std::string& path = browser.ChosenFile()->path;
        return {boot_.FileNode(path), QString::fromStdString(path)};
    };

    // These two steps come last: translation needs the finished widgets, and NewBtnClick fills
    // them from a fresh model and writes the title, which would otherwise remain the bare one set
    // above.
    language_.TranslateForm(this);
    NewBtnClick();
}

// Copies the model into all the widgets and overwrites whatever they held. Text that has not gone
// through StoreEditorState is lost, so callers store first or mean to discard it.
void TISOMultiBootForm::ShowModel() {
    const CorvinMultiBootImage& model = editor_.Model;
    help_->setChecked(model.HasHelp);
    // Set explicitly, as setChecked sends no signal when the box already has that state. The
    // timeout field below is handled the same way.
    helpText_->setEnabled(model.HasHelp);
    ShowLines(*info_, model.HeaderLines);
    ShowLines(*helpText_, model.HelpLines);
    wait_->setChecked(model.TimeoutEnabled);
    timeout_->setEnabled(model.TimeoutEnabled);
    timeout_->setValue(model.TimeoutSeconds);
    // Clearing first makes a menu with the same number of entries start without the old menu's
    // selection.
    list_->clear();
    RefreshItemList();
}

// Rebuilds the rows only when their number differs from the model's; otherwise the texts are
// rewritten in place and the selection survives. A move or Set as default thus keeps its row
// selected, while an add or a delete loses the selection until EntryEdit restores it.
void TISOMultiBootForm::RefreshItemList() {
    const int rows = int(editor_.Model.Items.size());
    if (list_->topLevelItemCount() != rows) {
        list_->clear();
        for (int row = 0; row < rows; ++row) list_->addTopLevelItem(new QTreeWidgetItem);
    }
    for (int row = 0; row < rows; ++row) ShowItemRow(row);
    // Called directly because the rebuild may leave nothing selected, and the buttons must follow
    // in either case.
    SelectionChanged();
}

void TISOMultiBootForm::ShowItemRow(int row) {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    if (!item) return;
    item->setText(0, QString::fromStdString(editor_.RowCaption(row)));
    item->setText(1, QString::fromStdString(editor_.RowKey(row)));
    item->setText(2, QString::fromStdString(editor_.RowCommand(row)));
}

// Moves the header, help and timeout from the widgets into the editor. Nothing else does this, so
// it has to run before any step that writes, previews or applies the menu. The entries are not
// passed, being in the model already.
void TISOMultiBootForm::StoreEditorState() {
    editor_.StoreEditorState(MemoLines(*info_), help_->isChecked(), MemoLines(*helpText_), wait_->isChecked(),
                             timeout_->value());
}

// Sets the flag and the title together. With the English texts and no file, a changed menu reads
// "Multi-Boot Image Editor - new image file*". The name comes from CurrentFile, so this must run
// after the editor has opened, saved or started a menu.
void TISOMultiBootForm::SetModified(bool modified) {
    editor_.Modified = modified ? 1 : 0;
    const QString file = editor_.CurrentFile.empty() ? BootDialogText(language_, 180, "new image file")
                                                     : QString::fromStdString(editor_.CurrentFile);
    setWindowTitle(BootDialogText(language_, 179, "Multi-Boot Image Editor - ") + file + (modified ? "*" : ""));
}

// Gives the index of the selected row, which is also the entry's index in the model, or -1 when
// nothing is selected.
int TISOMultiBootForm::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    return selected.isEmpty() ? -1 : list_->indexOfTopLevelItem(selected.first());
}

void TISOMultiBootForm::SelectionChanged() {
    const bool any = SelectedRow() >= 0;
    for (QPushButton* button : {delete_, modify_, moveUp_, moveDown_, default_}) button->setEnabled(any);
}

// Common end of every entry edit. When the editor refused the edit, the list, the title and the
// flag stay untouched.
void TISOMultiBootForm::EntryEdit(bool done, int selectRow) {
    if (!done) return;
    RefreshItemList();
    SetModified(true);
    // The selection stays on the same row position.
    if (QTreeWidgetItem* item = list_->topLevelItem(selectRow)) item->setSelected(true);
}

void TISOMultiBootForm::AddOrEdit(int row) {
    // The pointer refers into the model, so the model's entries must not change while the wizard
    // runs. The result is taken from the wizard's WorkItem and handed to the editor only after the
    // wizard was accepted; cancelling changes nothing.
    const _CORVIN_BOOT_ITEM* entry = row >= 0 ? editor_.Model.Items[size_t(row)].get() : nullptr;
    TISOBootWizardForm wizard(language_, boot_.WorkFolder(), entry, this, BrowseNode, ChooseFile);
    // Each new entry is offered a key of its own, so every entry can be chosen.
    if (!entry) wizard.ProposeHotKey(FreeHotKey(editor_.Model));
    if (RunWizard(wizard) != QDialog::Accepted) return;
    if (row < 0) {
        editor_.Add(wizard.WorkItem());
        // The list is refreshed after the add, so the index of the last model entry is the new
        // row: with three entries before, row 3 is selected.
        EntryEdit(true, int(editor_.Model.Items.size()) - 1);
    } else {
        EntryEdit(editor_.Edit(row, wizard.WorkItem()), row);
    }
}

void TISOMultiBootForm::NewBtnClick() {
    editor_.New();
    ShowModel();
    SetModified(false);
}

void TISOMultiBootForm::OpenBtnClick() { Openfromlocalcomputer1Click(); }

void TISOMultiBootForm::Openfromlocalcomputer1Click() {
    const QString path =
        ChooseFile(this, false, "Multi-Boot image(*.mbi) (*.mbi);;All files(*.*) (*)", "mbi");
    if (path.isEmpty()) return;
    // A failed open leaves the menu being edited as it was.
    if (int rc = editor_.Open(path.toStdString().c_str())) return ShowBootCodeError(this, language_, rc);
    SetModified(false);
    ShowModel();
}

// Finishes both kinds of save. Code 0 marks the menu unmodified and redraws it. On an error, the
// form either keeps the edits as they are or, when only the reading back failed, replaces the
// model before falling through to the same redraw.
void TISOMultiBootForm::Saved(int rc) {
    if (rc) {
        ShowBootCodeError(this, language_, rc);
        if (!editor_.ReloadFailed()) return;  // nothing was written: the edits stay
        // The file was written but not read back, so the model's data
        // indices no longer fit it: reread it, or start anew.
        if (editor_.Open(editor_.CurrentFile.c_str()) != 0) {
            editor_.New();
            ShowBootError(this, language_, "The saved menu could not be read back; a new menu was started.");
        }
    }
    SetModified(false);
    ShowModel();
}

void TISOMultiBootForm::SaveBtnClick() {
    // A menu that has no file yet needs a name first, so Save turns into Save As.
    if (editor_.CurrentFile.empty()) return SaveAsBtnClick();
    StoreEditorState();
    Saved(editor_.Save());
}

void TISOMultiBootForm::SaveAsBtnClick() {
    const QString path =
        ChooseFile(this, true, "Multi-Boot Image File(*.mbi) (*.mbi);;All Files(*.*) (*)", "mbi");
    if (path.isEmpty()) return;
    // Stored only once a name was chosen; a cancelled chooser leaves the model as it was.
    StoreEditorState();
    Saved(editor_.SaveAs(path.toStdString().c_str()));
}

void TISOMultiBootForm::PrevBtnClick() {
    // The preview text is made from the model, so what was typed into the widgets has to be stored
    // beforehand.
    StoreEditorState();
    QDialog preview(this);
    preview.setObjectName("TISOPreviewForm");
    preview.setWindowTitle(windowTitle());
    auto* memo = new QPlainTextEdit(QString::fromStdString(editor_.PreviewText()));
    memo->setObjectName("PreviewMemo");
    memo->setReadOnly(true);
    memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    const QFontMetrics metrics(memo->font());
    memo->setMinimumSize(metrics.horizontalAdvance(QString(80, 'M')) + 24, metrics.lineSpacing() * 25 + 16);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, &preview, &QDialog::accept);
    auto* layout = new QVBoxLayout(&preview);
    layout->addWidget(memo);
    layout->addWidget(buttons);
    RunPreview(preview);
}

// Stores the widgets, then has the boot steps apply the menu to the open image. The modified mark
// is left alone, as applying does not write the menu's own file.
void TISOMultiBootForm::ApplyBtnClick() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    StoreEditorState();
    const MultiBootApplyResult result = boot_.ApplyMultiBoot(editor_);
    // Restored before the error box opens, or the user would face the box with a wait cursor. Each
    // override needs exactly one restore, because Qt keeps them on a stack.
    QApplication::restoreOverrideCursor();
    if (result.code) ShowBootCodeError(this, language_, result.code);
    // Entries whose image came from the open image now name the nodes Apply placed.
    RefreshItemList();
}
