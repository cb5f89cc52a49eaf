/*
 * Shows a log in a two-column table, time and text, and lets the user save, clear or copy it. The
 * model copies no entries: it fetches each from the log when the view asks, but holds the row
 * count fixed between resets. The dialog and its model both keep a reference to the log, so it
 * must outlive them.
 */
#include "marlow/app/log_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "marlow/app/drive_pictures.h"
#include "marlow/app/dialog_parts.h"
#include "marlow/app/language_forms.h"
#include "marlow/app/tlog.h"
#include "marlow/base/messages.h"

namespace {

constexpr int kMessageColumnWidth = 500;

// Gives an index into the side bar pictures: level 2 gives 8, and a level outside 1 to 3 gives 9.
int LevelPicture(uint8_t level) {
    switch (level) {
        case 1: return 6;
        case 2: return 8;
        case 3: return 7;
        default: return 9;
    }
}

}  // namespace

TLogModel::TLogModel(TLog& log, QObject* parent) : QAbstractTableModel(parent), log_(log), rows_(log.ShownCount()) {}

// Rows of a flat table have no children, so a valid parent has none. The count is the stored one,
// so an entry logged later appears after Reset.
int TLogModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TLogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TLogModel::data(const QModelIndex& index, int role) const {
    TLogEntry entry;
    // The log may hold fewer entries than the stored count says; a row it cannot give is left
    // blank.
    if (!index.isValid() || !log_.GetItem(index.row(), entry)) return {};
    if (role == Qt::DisplayRole) {
        if (index.column() == 1) return QString::fromStdString(entry.Text);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(entry.Time.time_since_epoch()).count();
        return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat);
    }
    if (role == Qt::DecorationRole && index.column() == 0) {
        // Built at the first icon request and kept, as views ask for icons on every repaint.
        static const std::vector<QIcon> pictures = SideBarPictures();
        const int i = LevelPicture(entry.Level);
        return i < static_cast<int>(pictures.size()) ? QVariant(pictures[i]) : QVariant();
    }
    return {};
}

QVariant TLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return QString::fromStdString(GetMessageText(section == 0 ? 149 : 150));
}

// The count changes between the begin and end calls, so views drop their old indexes and read the
// new count together.
void TLogModel::Reset() {
    beginResetModel();
    rows_ = log_.ShownCount();
    endResetModel();
}

TfmLog::TfmLog(QWidget* owner, TLog& log) : QDialog(owner), log_(log) {
    setObjectName(QStringLiteral("fmLog"));
    setWindowTitle(QStringLiteral("Log"));
    lvLog = new QTreeView(this);
    lvLog->setObjectName(QStringLiteral("lvLog"));
    lvLog->setRootIsDecorated(false);
    lvLog->setUniformRowHeights(true);
    Model = new TLogModel(log, this);
    lvLog->setModel(Model);
    lvLog->header()->setStretchLastSection(true);
    lvLog->setColumnWidth(1, kMessageColumnWidth);
    // Key presses go to the focused list, not to the dialog, so the dialog watches them through
    // eventFilter.
    lvLog->installEventFilter(this);
    cbExportDate = new QCheckBox(QStringLiteral("Export Date"), this);
    cbExportDate->setObjectName(QStringLiteral("cbExportDate"));
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("btSave"));
    auto* clear = new QPushButton(QStringLiteral("Clear"), this);
    clear->setObjectName(QStringLiteral("btClear"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("btClose"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cbExportDate);
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(clear);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lvLog);
    layout->addLayout(buttons);
    OnChooseFile = [this] { return QFileDialog::getSaveFileName(this); };
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
    connect(clear, &QPushButton::clicked, this, [this] { ClearLog(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Opens at the last entry. An empty log has no such row, hence the check.
    if (Model->rowCount() > 0) lvLog->scrollTo(Model->index(Model->rowCount() - 1, 0));
    resize(700, 400);
    FinishForm(this);
}

// Reads the log itself, not the model, so entries added since the last Reset are copied too.
void TfmLog::CopyToClipboard() {
    QStringList lines;
    TLogEntry entry;
    for (int i = 0; i < log_.ShownCount(); ++i)
        if (log_.GetItem(i, entry)) lines << QString::fromStdString(entry.Text);
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void TfmLog::Save() {
    // An unset chooser or a cancelled one gives an empty path, and then nothing is written.
    const QString path = OnChooseFile ? OnChooseFile() : QString();
    // A log that cannot be written is not reported.
    if (!path.isEmpty()) log_.SaveToFile(path.toStdString(), cbExportDate->isChecked());
}

void TfmLog::ClearLog() {
    // The log is emptied first, because Reset takes its new count from it.
    log_.Clear();
    Model->Reset();
}

bool TfmLog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lvLog && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_C || (key->modifiers() & Qt::ControlModifier)) {
            CopyToClipboard();
            // Marks the key as handled, so the list does not also act on it, for instance by
            // searching for a typed letter.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
