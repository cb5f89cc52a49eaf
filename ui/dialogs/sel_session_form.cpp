/*
 * Shows a disc's table of contents and turns the user's choice into an index into TocEntries.
 * FillTrackList makes one list row for each entry in the same order, and OkBtnClick relies on that
 * order when it converts the selected row to SelectedTrack. UpdateOk runs on each change of the
 * selection or the check box, so OK is enabled only with something chosen.
 */
#include "ui/dialogs/sel_session_form.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/language/multi_language.h"

namespace {

constexpr uint8_t kDataTrackBit = 0x04;
constexpr uint64_t kBlockBytes = 2048;
constexpr uint64_t kMiB = 1048576;

}  // namespace

// The language object is kept for the texts of FillTrackList, so it must outlive the dialog; with
// null the English texts stay.
TISOSelSessionForm::TISOSelSessionForm(QWidget* owner, const CorvinMultiLanguage* language)
    : QDialog(owner), language_(language) {
    setObjectName("ISOSelSessionForm");
    setWindowTitle("Select Track");
    TrkListView = new QTreeWidget(this);
    TrkListView->setObjectName("TrkListView");
    TrkListView->setRootIsDecorated(false);
    TrkListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    TrkListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TrkListView->setHeaderLabels({"Track No", "LBA", "Size", "Mode"});
    ExportAllCheckBox = new QCheckBox("Exports entire CD", this);
    ExportAllCheckBox->setObjectName("ExportAllCheckBox");
    OkBtn = new QPushButton("OK", this);
    OkBtn->setObjectName("OkBtn");
    CancelBitBtn = new QPushButton("Cancel", this);
    CancelBitBtn->setObjectName("CancelBitBtn");
    connect(TrkListView, &QTreeWidget::itemSelectionChanged, this, &TISOSelSessionForm::UpdateOk);
    connect(ExportAllCheckBox, &QCheckBox::toggled, this, &TISOSelSessionForm::UpdateOk);
    connect(OkBtn, &QPushButton::clicked, this, &TISOSelSessionForm::OkBtnClick);
    connect(CancelBitBtn, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ExportAllCheckBox);
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBitBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TrkListView, 1);
    layout->addLayout(buttons);
    resize(420, 300);
    if (language_) language_->TranslateForm(this);
    UpdateOk();
}

QString TISOSelSessionForm::Text(const char* id, const char* english) const {
    return QString::fromStdString(language_ ? language_->GetString(id, english) : std::string(english));
}

void TISOSelSessionForm::FillTrackList() {
    TrkListView->clear();
    for (size_t i = 0; i < TocEntries.size(); ++i) {
        const DiscTocEntry& entry = TocEntries[i];
        // An entry ends where the next one starts and the last ends at LeadOutLba, which must
        // therefore be set before this runs. With starts 0 and 225000 the first size is 225000 *
        // 2048 / 1048576, shown rounded down as 439M.
        const uint32_t end = i + 1 < TocEntries.size() ? TocEntries[i + 1].start : LeadOutLba;
        // An entry that runs backwards has no size to show.
        const QString size = end < entry.start ? QString()
                                               : QString("%1M").arg((uint64_t{end} - entry.start) * kBlockBytes / kMiB);
        const QString mode = (entry.control & kDataTrackBit) ? Text("187", "Data Mode") : Text("188", "Audio Mode");
        new QTreeWidgetItem(TrkListView, {QString::number(entry.track), QString::number(entry.start), size, mode});
    }
    UpdateOk();
}

void TISOSelSessionForm::UpdateOk() {
    OkBtn->setEnabled(!TrkListView->selectedItems().isEmpty() || ExportAllCheckBox->isChecked());
}

// Returns without closing when there is nothing to take, as with the box checked and TocEntries
// empty.
void TISOSelSessionForm::OkBtnClick() {
    if (ExportAllCheckBox->isChecked()) {
        if (TocEntries.empty()) return;
        // This is an index, not a track number: 3 entries give 2. A row selected in the list is
        // ignored here.
        SelectedTrack = static_cast<uint32_t>(TocEntries.size() - 1);
    } else {
        const QList<QTreeWidgetItem*> selected = TrkListView->selectedItems();
        if (selected.isEmpty()) return;
        SelectedTrack = static_cast<uint32_t>(TrkListView->indexOfTopLevelItem(selected.first()));
    }
    accept();
}
