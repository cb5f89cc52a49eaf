/*
 * Shows a drop-down that edits the filter of one list column. The constructor builds four panels
 * and hides them; Setup then picks the one for the column's kind and fills it from the shared
 * Filter. From there each change by the user is written back to Filter and announced through
 * OnApply. The name and type panels both work on Filter's Mask, and the two date columns share one
 * panel, its classes and its dates. Setup holds updating_ while it fills the widgets, so that its
 * own changes are not taken for the user's.
 */
#include "marlow/app/column_filter.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kPanelMargin = 4;
// The position in this array is also the index into SizeBoxes and Filter's SizeClasses, so
// captions, names and classes must be reordered together.
constexpr const char* kSizeCaptions[kSizeClasses] = {"0 KB", "0 - 10 KB", "10 - 100 KB", "100 KB - 1 MB", "1 - 16 MB",
                                                     "16 MB and more"};
constexpr const char* kSizeNames[kSizeClasses] = {"cbSizeZero", "cbSize0_10KB", "cbSize10_100kb", "cbSize100_1MB",
                                                  "cbSizeUpTo16", "cbSize_16MB_andmore"};
// Ordered like Filter's DateClasses; the caption for a specific date has to stay at index dcRange,
// which the constructor and the handlers use to find the range box.
constexpr const char* kDateCaptions[kDateClasses] = {"Today", "Yesterday", "Last week", "Earlier this year",
                                                     "A long time ago", "Filter by a specific date:"};
constexpr const char* kDateNames[kDateClasses] = {"cbDateToday", "cbDateYesterday", "cbDateLastWeek", "cbDateThisYear",
                                                  "cbDateLongTimeAgo", "cbDateFilter"};

QWidget* Panel(QWidget* parent, const char* name) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setAutoFillBackground(true);
    panel->setBackgroundRole(QPalette::Button);
    return panel;
}

}  // namespace

TfmColumnFilter::TfmColumnFilter(QWidget* parent) : TfmDropDown(parent) {
    setObjectName(QStringLiteral("fmColumnFilter"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    pnlHeader = Panel(this, "pnlHeader");
    auto* header = new QHBoxLayout(pnlHeader);
    header->setContentsMargins(kPanelMargin, 2, kPanelMargin, 2);
    auto* title = new QLabel(QStringLiteral("Filter"), pnlHeader);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title, 1);
    auto* reset = new QPushButton(QStringLiteral("Reset All"), pnlHeader);
    reset->setObjectName(QStringLiteral("TBXLink2"));
    reset->setFlat(true);
    header->addWidget(reset);
    connect(reset, &QPushButton::clicked, this, [this] { ResetAll(); });
    layout->addWidget(pnlHeader);

    pnlFileName = Panel(this, "pnlFileName");
    auto* name = new QHBoxLayout(pnlFileName);
    name->addWidget(new QLabel(QStringLiteral("Mask"), pnlFileName));
    Edit1 = new QLineEdit(QStringLiteral("*.txt"), pnlFileName);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    name->addWidget(Edit1, 1);
    auto* apply = new QPushButton(QStringLiteral("Apply"), pnlFileName);
    apply->setObjectName(QStringLiteral("cbNameCustom"));
    auto* all = new QPushButton(QStringLiteral("All Files"), pnlFileName);
    all->setObjectName(QStringLiteral("Button2"));
    name->addWidget(apply);
    name->addWidget(all);
    connect(apply, &QPushButton::clicked, this, [this] { ApplyName(); });
    connect(Edit1, &QLineEdit::returnPressed, this, [this] { ApplyName(); });
    connect(all, &QPushButton::clicked, this, [this] { AllFiles(); });
    layout->addWidget(pnlFileName);

    pnlExt = Panel(this, "pnlExt");
    auto* ext = new QVBoxLayout(pnlExt);
    ext->setContentsMargins(0, 0, 0, 0);
    lvExt = new QTreeWidget(pnlExt);
    lvExt->setObjectName(QStringLiteral("lvExt"));
    lvExt->setColumnCount(2);
    lvExt->setHeaderHidden(true);
    lvExt->setRootIsDecorated(false);
    lvExt->setUniformRowHeights(true);
    ext->addWidget(lvExt);
    // Also fires when Setup creates and ticks rows, not just on a click; updating_ filters those
    // calls out.
    connect(lvExt, &QTreeWidget::itemChanged, this, [this] { ExtensionChecked(); });
    layout->addWidget(pnlExt, 1);

    pnlSize = Panel(this, "pnlSize");
    auto* size = new QVBoxLayout(pnlSize);
    for (int i = 0; i < kSizeClasses; ++i) {
        auto* box = new QCheckBox(QString::fromLatin1(kSizeCaptions[i]), pnlSize);
        box->setObjectName(QString::fromLatin1(kSizeNames[i]));
        size->addWidget(box);
        SizeBoxes[static_cast<size_t>(i)] = box;
        connect(box, &QCheckBox::toggled, this, [this] { SizeChanged(); });
    }
    layout->addWidget(pnlSize);

    pnlDate = Panel(this, "pnlDate");
    auto* date = new QVBoxLayout(pnlDate);
    for (int i = 0; i < kDateClasses; ++i) {
        auto* box = new QCheckBox(QString::fromLatin1(kDateCaptions[i]), pnlDate);
        box->setObjectName(QString::fromLatin1(kDateNames[i]));
        DateBoxes[static_cast<size_t>(i)] = box;
    }
    // The range box heads the panel; the classes follow.
    date->addWidget(DateBoxes[dcRange]);
    auto* range = new QHBoxLayout;
    MinDate = new QDateTimeEdit(QDate::currentDate(), pnlDate);
    MinDate->setObjectName(QStringLiteral("MinDate"));
    MaxDate = new QDateTimeEdit(QDate::currentDate(), pnlDate);
    MaxDate->setObjectName(QStringLiteral("MaxDate"));
    for (QDateTimeEdit* edit : {MinDate, MaxDate}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        connect(edit, &QDateTimeEdit::dateChanged, this, [this] { DateChanged(); });
    }
    range->addWidget(new QLabel(QStringLiteral("From"), pnlDate));
    range->addWidget(MinDate);
    range->addWidget(new QLabel(QStringLiteral("To"), pnlDate));
    range->addWidget(MaxDate);
    date->addLayout(range);
    for (int i = 0; i < dcRange; ++i) date->addWidget(DateBoxes[static_cast<size_t>(i)]);
    // The range box is connected here with the others, so ticking it also runs DateChanged, which
    // enables the date fields.
    for (QCheckBox* box : DateBoxes) connect(box, &QCheckBox::toggled, this, [this] { DateChanged(); });
    layout->addWidget(pnlDate);
    for (QWidget* panel : {pnlFileName, pnlExt, pnlSize, pnlDate}) panel->hide();
}

int TfmColumnFilter::HeaderHeight() const { return pnlHeader->sizeHint().height(); }

// Without a Filter, or for a kind that has no panel, all four panels stay hidden and the size is
// left alone.
void TfmColumnFilter::Setup(uint8_t kind) {
    // Each setChecked or setDate below can emit a signal at once. Without the flag, ticking the
    // first size box would make SizeChanged copy all the boxes into Filter and overwrite the
    // classes not yet loaded.
    updating_ = true;
    // DateChanged needs the kind later to tell which of the two date columns the shared panel
    // stands for.
    kind_ = kind;
    for (QWidget* panel : {pnlFileName, pnlExt, pnlSize, pnlDate}) panel->hide();
    QWidget* panel = nullptr;
    switch (kind) {
        case cfName: panel = pnlFileName; break;
        case cfType: panel = pnlExt; break;
        case cfSize: panel = pnlSize; break;
        case cfCreated:
        case cfModified: panel = pnlDate; break;
        default: break;
    }
    if (panel && Filter) {
        panel->show();
        int height = panel->sizeHint().height() + HeaderHeight() + 4;
        if (kind == cfName) Edit1->setText(QString::fromStdU16String(Filter->Mask).toLower());
        if (kind == cfSize)
            for (int i = 0; i < kSizeClasses; ++i)
                SizeBoxes[static_cast<size_t>(i)]->setChecked(Filter->SizeClasses[static_cast<size_t>(i)]);
        if (kind == cfCreated || kind == cfModified) {
            for (int i = 0; i < kDateClasses; ++i)
                DateBoxes[static_cast<size_t>(i)]->setChecked(Filter->DateClasses[static_cast<size_t>(i)]);
            // Set here as well as in DateChanged, because that handler returns early while
            // updating_ is on.
            MinDate->setEnabled(DateBoxes[dcRange]->isChecked());
            MaxDate->setEnabled(DateBoxes[dcRange]->isChecked());
            MinDate->setDate(DaysToDate(Filter->FromDate));
            MaxDate->setDate(DaysToDate(Filter->ToDate));
        }
        if (kind == cfType) {
            const QString mask = QString::fromStdU16String(Filter->Mask).toLower();
            lvExt->clear();
            for (const std::u16string& e : Extensions.Items()) {
                const QString text = QString::fromStdU16String(e);
                auto* item = new QTreeWidgetItem(lvExt, {text, FileTypeName(u"File" + e)});
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                // The leading star and the closing semicolon make the search match whole patterns:
                // a row .c is not ticked by the mask *.cpp; but is by *.c; in it.
                item->setCheckState(0, mask.contains(QStringLiteral("*") + text + QStringLiteral(";")) ? Qt::Checked
                                                                                                     : Qt::Unchecked);
            }
            // Only the rows' share of the height is clamped; the header and the extra space are
            // added afterwards, so a long list scrolls inside the panel.
            height = std::clamp(kExtensionRowHeight * Extensions.Count(), kExtensionListMin, kExtensionListMax) +
                     HeaderHeight() + kExtensionListExtra;
        }
        // The width only grows, so going from a wide panel to a narrow one does not shrink the
        // window.
        resize(std::max(width(), panel->sizeHint().width() + 8), height);
    }
    // Has to be cleared before the check below, since ExtensionChecked does nothing while it is
    // set.
    updating_ = false;
    // A mask can hold patterns that no row stands for. With *.txt;*.abc; and a row for .txt alone,
    // the ticks give *.txt; and that shorter mask is stored and applied, so the filter agrees with
    // what the list shows.
    if (kind == cfType && Filter && CheckedMask() != Filter->Mask) ExtensionChecked();
}

// Joins the ticked rows in list order: .txt and .jpg give *.txt;*.jpg; with a semicolon after the
// last one too, which Setup's search relies on. No ticks give an empty mask.
std::u16string TfmColumnFilter::CheckedMask() const {
    std::u16string mask;
    for (int i = 0; i < lvExt->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = lvExt->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked) mask += u"*" + item->text(0).toStdU16String() + u";";
    }
    return mask;
}

void TfmColumnFilter::Refresh() {
    if (OnApply) OnApply();
}

// Rebuilds the whole mask from the ticks instead of editing it, so unticking the last row empties
// it and turns the extension filter off.
void TfmColumnFilter::ExtensionChecked() {
    if (updating_ || !Filter) return;
    Filter->Mask = CheckedMask();
    Filter->ExtensionFilter = !Filter->Mask.empty();
    Refresh();
}

void TfmColumnFilter::ApplyName() {
    if (!Filter) return;
    const QString text = Edit1->text();
    // A lone star matches everything, so it is stored as an empty mask, and the name filter goes
    // off just as it does for an empty field.
    Filter->Mask = text == u"*" ? std::u16string() : text.toStdU16String();
    Filter->NameFilter = !Filter->Mask.empty();
    Refresh();
}

void TfmColumnFilter::AllFiles() {
    if (!Filter) return;
    Edit1->setText(QStringLiteral("*"));
    Filter->NameFilter = false;
    Filter->Mask.clear();
    Refresh();
}

// Clears nothing here: resetting the filter is left to the OnResetAll callback, and the drop-down
// closes whether or not one is set.
void TfmColumnFilter::ResetAll() {
    if (OnResetAll) OnResetAll();
    hide();
}

// One toggle copies every box. With no box ticked the size filter is switched off, so an empty
// choice does not count as a filter.
void TfmColumnFilter::SizeChanged() {
    if (updating_ || !Filter) return;
    bool any = false;
    for (int i = 0; i < kSizeClasses; ++i) {
        Filter->SizeClasses[static_cast<size_t>(i)] = SizeBoxes[static_cast<size_t>(i)]->isChecked();
        any = any || Filter->SizeClasses[static_cast<size_t>(i)];
    }
    Filter->SizeFilter = any;
    Refresh();
}

void TfmColumnFilter::DateChanged() {
    if (updating_ || !Filter) return;
    bool any = false;
    for (int i = 0; i < kDateClasses; ++i) {
        Filter->DateClasses[static_cast<size_t>(i)] = DateBoxes[static_cast<size_t>(i)]->isChecked();
        // The range box is one of these classes, so ticking it alone is enough to turn the
        // column's filter on.
        any = any || Filter->DateClasses[static_cast<size_t>(i)];
    }
    const bool range = DateBoxes[dcRange]->isChecked();
    MinDate->setEnabled(range);
    MaxDate->setEnabled(range);
    // With the range box off, the dates already in Filter stay as they are, and Setup shows them
    // again next time.
    if (range) {
        Filter->FromDate = DateToDays(MinDate->date());
        Filter->ToDate = DateToDays(MaxDate->date());
    }
    // A choice in one date column turns the other one's filter off.
    Filter->CreatedFilter = any && kind_ == cfCreated;
    Filter->ModifiedFilter = any && kind_ == cfModified;
    Refresh();
}
