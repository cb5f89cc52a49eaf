/*
 * Keeps the records collected for export in entries_ and shows them as rows of a tree with three
 * buttons. Adding, removing and clearing change entries_ first and then call Rebuild, which makes
 * the rows anew and refreshes the buttons. A row points back to its entry by an index stored in
 * the item, so sorting the view by a column does not disturb the link. Drops and the export button
 * are only passed on, through OnDropped and OnExportWizard, which may be left unset.
 */
#include "marlow/app/recovery_list.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "marlow/base/fs_text.h"
#include "marlow/base/text_format.h"

namespace {

// The values are the tree's column numbers, so they must keep the order of the header labels set
// in the constructor.
enum Column { kName = 0, kType = 1, kSize = 2, kDate = 3 };


QToolButton* NewButton(const char* text, const char* name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setObjectName(name);
    button->setEnabled(false);
    return button;
}

}  // namespace

TRecoveryList::TRecoveryList(QWidget* parent) : QWidget(parent) {
    setObjectName("dpExportPanel");
    setWindowTitle("Files to Recovery");
    tbExportWizard = NewButton("Export Wizard", "tbExportWizard", this);
    tbClear = NewButton("Clear", "tbClear", this);
    tbRemove = NewButton("Remove", "tbRemove", this);
    lvTmpList = new QTreeWidget(this);
    lvTmpList->setObjectName("lvTmpList");
    lvTmpList->setHeaderLabels({"File Name", "", "Size", "Date"});
    lvTmpList->setColumnHidden(kType, true);
    lvTmpList->header()->resizeSection(kName, 150);
    lvTmpList->header()->resizeSection(kSize, 80);
    lvTmpList->header()->resizeSection(kDate, 80);
    lvTmpList->setRootIsDecorated(false);
    lvTmpList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvTmpList->setSortingEnabled(true);
    lvTmpList->setAcceptDrops(true);
    lvTmpList->viewport()->setAcceptDrops(true);
    // Drag and drop events of an item view arrive at its viewport while key presses arrive at the
    // view itself, so the filter sits on both.
    lvTmpList->viewport()->installEventFilter(this);
    lvTmpList->installEventFilter(this);
    lvTmpList->setToolTip("Drop files which you want to recover");

    auto* bar = new QHBoxLayout;
    for (QToolButton* b : {tbExportWizard, tbClear, tbRemove}) bar->addWidget(b);
    bar->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(lvTmpList, 1);

    connect(tbClear, &QToolButton::clicked, this, [this] { Clear(); });
    connect(tbRemove, &QToolButton::clicked, this, [this] { RemoveFromRecoveryList(); });
    connect(tbExportWizard, &QToolButton::clicked, this, [this] {
        if (OnExportWizard) OnExportWizard();
    });
    connect(lvTmpList, &QTreeWidget::itemSelectionChanged, this,
            [this] { tbRemove->setEnabled(!lvTmpList->selectedItems().isEmpty()); });
}

bool TRecoveryList::IsInRecoveryList(const TFileRecord& record) const {
    const std::u16string name = RecordName(record);
    for (const TChosenItem& entry : entries_)
        if (entry.Record.Id == record.Id && SameTextNoCase(RecordNameView(entry.Record), name)) return true;
    return false;
}

int TRecoveryList::AddToRecoveryList(const std::vector<TChosenItem>& selection) {
    int added = 0;
    for (const TChosenItem& item : selection) {
        // entries_ grows while the loop runs, so a record that occurs twice in the selection is
        // caught the second time as well.
        if (RecordName(item.Record) == u".." || IsInRecoveryList(item.Record)) continue;
        entries_.push_back(item);
        ++added;
    }
    Rebuild();
    return added;
}

void TRecoveryList::RemoveFromRecoveryList() {
    for (QTreeWidgetItem* item : lvTmpList->selectedItems()) {
        const int index = item->data(kName, Qt::UserRole).toInt();
        // Blanking instead of erasing keeps the other stored indexes valid: with rows 1 and 3 of
        // four entries selected, erasing 1 first would leave index 3 past the end. The sweep below
        // then drops the entries whose name is empty.
        if (index >= 0 && index < Count()) entries_[static_cast<size_t>(index)] = TChosenItem{};
    }
    std::vector<TChosenItem> kept;
    for (const TChosenItem& entry : entries_)
        if (!RecordNameView(entry.Record).empty()) kept.push_back(entry);
    entries_ = std::move(kept);
    Rebuild();
}

void TRecoveryList::Clear() {
    entries_.clear();
    Rebuild();
}

void TRecoveryList::Rebuild() {
    // With sorting on, the tree could move a row as soon as its text is set; it is switched on
    // again once the rows are filled, which sorts them in one go.
    lvTmpList->setSortingEnabled(false);
    lvTmpList->clear();
    for (size_t i = 0; i < entries_.size(); ++i) {
        const TFileRecord& entry = entries_[i].Record;
        auto* item = new QTreeWidgetItem(lvTmpList);
        item->setText(kName, QString::fromStdU16String(RecordName(entry)));
        item->setData(kName, Qt::UserRole, static_cast<int>(i));
        if (!(entry.Attributes & kAttrDirectory)) item->setText(kSize, QString::fromStdString(SizeToText(entry.Size)));
        item->setText(kDate, QString::fromStdString(FileTimeToDateText(entry.CreationTime)));
    }
    lvTmpList->setSortingEnabled(true);
    UpdateButtons();
}

void TRecoveryList::UpdateButtons() {
    tbExportWizard->setEnabled(!entries_.empty());
    tbClear->setEnabled(tbExportWizard->isEnabled());
    tbRemove->setEnabled(!lvTmpList->selectedItems().isEmpty());
}

// Answering true ends the event here, so the tree's own drop handling does not see it. The dropped
// data is not read: OnDropped decides what to add.
bool TRecoveryList::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
            static_cast<QDragEnterEvent*>(event)->acceptProposedAction();
            return true;
        case QEvent::DragMove:
            static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
            return true;
        case QEvent::Drop:
            static_cast<QDropEvent*>(event)->acceptProposedAction();
            if (OnDropped) OnDropped();
            return true;
        case QEvent::KeyPress:
            if (watched == lvTmpList && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
                RemoveFromRecoveryList();
                return true;
            }
            break;
        default: break;
    }
    return QWidget::eventFilter(watched, event);
}
