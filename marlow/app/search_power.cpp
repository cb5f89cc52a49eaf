/*
 * Asks which file types a signature scan should look for and whether it covers the free space or
 * the full disk. AskPowerSearchParams reads the partition's name and sizes on the calling thread,
 * runs the dialog on the UI thread and hands the answer back. The type tree works directly on the
 * one table from PowerSearchTable: it is filled from the table on every show, and a tick is
 * written back at once, not when Scan is pressed. The table therefore has to be filled before the
 * dialog appears.
 */
#include "marlow/app/search_power.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>

#include "marlow/app/dialog_parts.h"
#include "marlow/app/language_forms.h"
#include "marlow/app/ui_call.h"
#include "marlow/devices/device_manager.h"
#include "marlow/devices/storage_view.h"
#include "marlow/base/log.h"
#include "marlow/base/text_format.h"

namespace {

// An estimate at 30 MiB per second.
constexpr int64_t kScanBytesPerSecond = 31457280;
// Holds the row's index in the table, or -1 on a group row.
constexpr int kIndexRole = Qt::UserRole + 1;

// Dividing first keeps the product small: bytes times 1000 would overflow 64 bits on very large
// sizes, while the remainder is below one second's worth. For 47185920 bytes the quotient 1 gives
// 1000 ms and the remainder 15728640 gives 500, so 1500 ms.
int64_t EstimateMs(int64_t bytes) {
    if (bytes <= 0) return 0;
    return bytes / kScanBytesPerSecond * 1000 + bytes % kScanBytesPerSecond * 1000 / kScanBytesPerSecond;
}

}  // namespace

// One table for the whole process, created empty on the first call and returned by reference, so
// changes are seen by every caller. There is no lock around it.
std::vector<TPowerSearchFileInfo>& PowerSearchTable() {
    static std::vector<TPowerSearchFileInfo> table;
    return table;
}

// The rank is the position in this list counted from 1, so "Picture" gives 2. The comparison is
// exact, including case, and an unlisted group gets 1000 and sorts to the end.
int PowerSearchGroupRank(const std::string& group) {
    static const char* const kGroups[] = {"Documents", "Picture", "Archive",  "Audio",     "Video",
                                          "Mail",      "Cad",     "Database", "Executable"};
    // The 9 is the length of kGroups and has to change with it.
    for (int i = 0; i < 9; ++i)
        if (group == kGroups[i]) return i + 1;
    return 1000;
}

TuFramePowerSearchSettings::TuFramePowerSearchSettings(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("uFramePowerSearchSettings"));
    Tree = new QTreeWidget(this);
    Tree->setObjectName(QStringLiteral("vstFileTypes"));
    Tree->setHeaderLabels({QStringLiteral("Group / Ext"), QStringLiteral("Extensions")});
    QLabel* all = LinkLabel(this, "lbAll", QStringLiteral("All"));
    QLabel* none = LinkLabel(this, "lbNone", QStringLiteral("None"));
    connect(all, &QLabel::linkActivated, this, [this] { SetAllChecked(true); });
    connect(none, &QLabel::linkActivated, this, [this] { SetAllChecked(false); });
    connect(Tree, &QTreeWidget::itemChanged, this, [](QTreeWidgetItem* item, int column) {
        // itemChanged also fires for changes made by code, which is how SetAllChecked reaches the
        // table. Group rows carry -1 and fail the range test, so their own tick writes nothing.
        const int index = item->data(0, kIndexRole).toInt();
        auto& table = PowerSearchTable();
        if (column == 0 && index >= 0 && index < static_cast<int>(table.size()))
            table[static_cast<size_t>(index)].Enabled = item->checkState(0) == Qt::Checked;
    });
    auto* links = new QHBoxLayout;
    links->addWidget(all);
    links->addWidget(none);
    links->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Tree);
    layout->addLayout(links);
}

// Rebuilds the tree from the table. Clearing deletes the old items, so no item pointer may be kept
// across a call.
void TuFramePowerSearchSettings::LoadItems() {
    // Keeps the itemChanged handler quiet, so loading does not write to the table it is reading.
    const QSignalBlocker quiet(Tree);
    Tree->clear();
    const auto& table = PowerSearchTable();
    std::vector<std::pair<int, QTreeWidgetItem*>> groups;
    for (size_t i = 0; i < table.size() && i < kPowerSearchTableSize; ++i) {
        const TPowerSearchFileInfo& entry = table[i];
        const QString group = QString::fromStdString(entry.Group);
        QTreeWidgetItem* parent = nullptr;
        // Groups are matched by name among those already made, so entries of one group need not
        // stand together in the table.
        for (auto& [rank, item] : groups)
            if (item->text(0) == group) parent = item;
        if (!parent) {
            parent = new QTreeWidgetItem({group, QString()});
            parent->setData(0, kIndexRole, -1);
            parent->setCheckState(0, Qt::Unchecked);
            groups.emplace_back(PowerSearchGroupRank(entry.Group), parent);
        }
        auto* child = new QTreeWidgetItem(parent, {QString::fromStdString(entry.Extension),
                                                   QString::fromStdString(entry.Description)});
        // The child stores its place in the table, not in the tree, so sorting the groups does not
        // disturb it. The table must not be reordered while the tree is in use.
        child->setData(0, kIndexRole, static_cast<int>(i));
        child->setCheckState(0, entry.Enabled ? Qt::Checked : Qt::Unchecked);
    }
    // Stable, so groups of equal rank keep the order in which they first appeared: ranks 4, 1000,
    // 1, 1000 become 1, 4, 1000, 1000 with the two unlisted groups unswapped. The tree takes
    // ownership of the items only in the loop after this.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [rank, item] : groups) Tree->addTopLevelItem(item);
}

// Changes only the check marks; the Enabled flags follow through itemChanged, so signals must not
// be blocked here.
void TuFramePowerSearchSettings::SetAllChecked(bool checked) {
    for (int i = 0; i < Tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* group = Tree->topLevelItem(i);
        group->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        for (int c = 0; c < group->childCount(); ++c)
            group->child(c)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}

TfmPowerSeachParams::TfmPowerSeachParams(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("fmPowerSeachParams"));
    setWindowTitle(QStringLiteral("PowerSearch - search by signatures"));
    lbDisk = new QLabel(this);
    lbDisk->setObjectName(QStringLiteral("lbDisk"));
    // The label shows a volume's name; plain text keeps characters such as "<" from being read as
    // markup.
    lbDisk->setTextFormat(Qt::PlainText);
    QFont bold = lbDisk->font();
    bold.setBold(true);
    lbDisk->setFont(bold);
    rbFreeSpaceOnly = new QRadioButton(QStringLiteral("Free space only "), this);
    rbFreeSpaceOnly->setObjectName(QStringLiteral("rbFreeSpaceOnly"));
    rbFullDisk = new QRadioButton(QStringLiteral("Full disk (a lot of time, but more files)"), this);
    rbFullDisk->setObjectName(QStringLiteral("rbFullDisk"));
    lbEstimate = new QLabel(this);
    lbEstimate->setObjectName(QStringLiteral("lbEstimate"));
    Settings = new TuFramePowerSearchSettings(this);
    auto* scan = new QPushButton(QStringLiteral("Scan"), this);
    scan->setObjectName(QStringLiteral("btScan"));
    scan->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btCancel"));
    auto* help = new QPushButton(QStringLiteral("Help"), this);
    help->setObjectName(QStringLiteral("btHelp"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(scan);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbDisk);
    layout->addWidget(rbFreeSpaceOnly);
    layout->addWidget(rbFullDisk);
    layout->addWidget(lbEstimate);
    layout->addWidget(Settings, 1);
    layout->addLayout(buttons);
    // clicked comes only from the user, so SetDisk, which checks a button by code, has to call
    // UpdateEstimate itself.
    connect(rbFreeSpaceOnly, &QRadioButton::clicked, this, [this] { UpdateEstimate(); });
    connect(rbFullDisk, &QRadioButton::clicked, this, [this] { UpdateEstimate(); });
    connect(scan, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    FinishForm(this);
}

// Call before the dialog is shown, since neither button is checked until then. With no free space
// the full disk is preselected, otherwise free space only.
void TfmPowerSeachParams::SetDisk(const QString& diskName, int64_t freeSize, int64_t totalSize) {
    free_ = freeSize;
    total_ = totalSize;
    // A negative total is raised to 0 first, because the cast to unsigned would turn it into a
    // huge size.
    lbDisk->setText(QStringLiteral("%1 - %2").arg(diskName,
                                                  QString::fromStdString(SizeToText(static_cast<uint64_t>(
                                                      std::max<int64_t>(totalSize, 0))))));
    (freeSize == 0 ? rbFullDisk : rbFreeSpaceOnly)->setChecked(true);
    UpdateEstimate();
}

bool TfmPowerSeachParams::FreeSpaceOnly() const { return rbFreeSpaceOnly->isChecked(); }

void TfmPowerSeachParams::UpdateEstimate() {
    const int64_t bytes = FreeSpaceOnly() ? free_ : total_;
    lbEstimate->setText(QStringLiteral("Estimated scan time: %1").arg(QString::fromStdString(MsToTimeText(EstimateMs(bytes)))));
}

// Each show reloads the tree, so it reflects the table as it is at that moment.
void TfmPowerSeachParams::showEvent(QShowEvent* event) {
    Settings->LoadItems();
    QDialog::showEvent(event);
}

// Returns true only when the dialog was accepted; on Cancel, or with a null window or storage,
// freeSpaceOnly keeps the caller's value.
bool AskPowerSearchParams(QWidget* window, TDeviceManager& manager, TStorage* storage, bool& freeSpaceOnly) {
    if (!storage || !window) return false;
    bool accepted = false;
    try {
        // Read on the asking thread, which may hold the manager's lock; the UI
        // thread only shows the dialog.
        std::u16string name;
        int64_t total = 0;
        int64_t free = 0;
        {
            std::lock_guard guard(manager.Lock());
            manager.GetPartitionName(storage, false, name);
            total = static_cast<int64_t>(storage->ByteSize);
            // When the free space cannot be read the total stands in for it. Both choices then
            // show the same estimate, and free space only is preselected unless the total is 0.
            if (!ReaderFreeSpace(*storage, free)) free = total;
        }
        // The lambda writes to locals by reference and accepted is returned right after, so this
        // depends on RunOnUi waiting until the dialog has closed. The guard above has already been
        // released by then.
        RunOnUi(window, [&] {
            TfmPowerSeachParams dialog(window);
            dialog.SetDisk(QString::fromStdU16String(name), free, total);
            if (dialog.exec() == QDialog::Accepted) {
                accepted = true;
                freeSpaceOnly = dialog.FreeSpaceOnly();
            }
        });
    } catch (const std::exception& e) {
        LogText(std::string("exception in fmPowerSeachParams: ") + e.what());
        // An exception counts as a refusal, even if it came after accepted had been set.
        accepted = false;
    }
    return accepted;
}
