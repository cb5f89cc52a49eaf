// What the side bar shows for the file list: the recovery tips, the tasks of
// the selection, the status text and the details of the selected record.
#include <QAction>
#include <initializer_list>

#include "marlow/app/ex_bar.h"
#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/main_window.h"
#include "marlow/app/preview_side.h"
#include "marlow/app/recovery_list.h"
#include "marlow/devices/storage_view.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/messages.h"
#include "marlow/base/text_format.h"

namespace {

constexpr int kTipPicture = 12;
constexpr int kRecoveryListPicture = 14;

QString Msg(int number) { return QString::fromStdString(GetMessageText(number)); }

// Works on its own copy and replaces each "%d": "%d folders selected" with 3 gives "3 folders
// selected". Text without the mark comes back unchanged.
QString WithNumber(QString text, long long n) { return text.replace(QStringLiteral("%d"), QString::number(n)); }

// One tip as one wrapped line: its lines were broken for a narrower font,
// and as plain lines each was cut short with "..." in ours.
void AddTip(TExGroup& group, const QString& first, std::initializer_list<const char*> rest, const QColor& color) {
    QString text = first;
    for (const char* line : rest) text += QLatin1Char(' ') + QString::fromLatin1(line);
    group.AddLine(text, color, true, false);
}

}  // namespace

// Rebuilds the side bar from the current selection in one pass between BeginUpdate and EndUpdate;
// an early return between the two would leave the update open. The tips are built once, the tasks
// are refilled, and the details are made anew each time.
void TfmMain::UpdateFileSideBar() {
    if (!IsFileMode()) return;
    sideBar_->BeginUpdate();
    const QColor color = sideBar_->ItemTextColor;
    const int n = SelectedCount();
    const std::vector<TFileRecord> selection = SelectedRecords();
    // Stays -1 until a file is met, which tells "folders only" from "files of zero bytes": two
    // folders give -1, a folder and an empty file give 0. The status text and the details both
    // test for it.
    int64_t total = -1;
    for (const TFileRecord& r : selection)
        if (!IsFolderRecord(r)) total = (total < 0 ? 0 : total) + static_cast<int64_t>(r.Size);
    const TFileRecord* current = SelectedRecord();
    TFileRecord record = current && !IsLevelUpRecord(*current) ? *current : TFileRecord{};
    // The first selected record wins over the current one, and it is held as a copy for the tasks,
    // status and details below.
    if (!selection.empty()) record = selection.front();

    // Has to come before UpdateCommandStates, which reads this button's enabled state to enable
    // the recovery items of the Commands menu.
    Action(QStringLiteral("TBRecover"))->setEnabled(n > 0);
    UpdateCommandStates();
    if (detailsGroup_) sideBar_->RemoveGroup(detailsGroup_);
    detailsGroup_ = nullptr;
    // Numbers this build of the details. A preview started below keeps the number in
    // sidePreviewGeneration_, so the two differ as soon as the side bar is rebuilt.
    ++detailsGeneration_;

    if (!tipsGroup_ && currentPartition_) {
        tipsGroup_ = sideBar_->InsertGroup(0, QStringLiteral("How-to: Recovery Tips"));
        AddTip(*tipsGroup_, QStringLiteral("1. Look for a file in its respective"), {"folder on the disk being recovered."},
               color);
        tipsGroup_->AddLine(QString(), color, false, false);
        // Tip 1 is fixed and the rest count up as their folders are found: with no recycle bin,
        // Unknown Files becomes 2 and Recovered Files 3.
        int number = 2;
        // Any handle but -1 means the path gave an entry; it is closed at once so that the probe
        // leaves no search open.
        auto exists = [this](const std::u16string& path) {
            TFileRecord entry;
            const int32_t h = deviceManager_->FindFirst(currentPartition_, path, entry);
            if (h != -1) deviceManager_->FindClose(h);
            return h != -1;
        };
        // Windows has used both names for the recycle bin, the second on older NTFS volumes.
        if (exists(u"\\$RECYCLE.BIN\\") || exists(u"\\RECYCLER\\")) {
            AddTip(*tipsGroup_, QStringLiteral("%1. Check the Recycle Bin folder.").arg(number++),
                   {"The files will not have meaningful", "names, so use preview to find the", "file you need."}, color);
            tipsGroup_->AddItem(QStringLiteral("Show the Recycle Bin"), QStringLiteral("Show the Recycle Bin"), kTipPicture,
                                cmRecycleBin);
            tipsGroup_->AddLine(QString(), color, false, false);
        }
        if (exists(u"\\Unknown files\\")) {
            AddTip(*tipsGroup_, QStringLiteral("%1. Check the Unknown Files folder.").arg(number++),
                   {"Look for the file in all folders", "named Folder: xxxx."}, color);
            tipsGroup_->AddItem(QStringLiteral("Show Unknown Files"), QStringLiteral("Show Unknown Files"), kTipPicture,
                                cmUnknownFiles);
            tipsGroup_->AddLine(QString(), color, false, false);
        }
        // Offered only where the reader has the folder: a link that opens
        // nothing looks like a broken program.
        if (exists(u"\\Recovered files\\")) {
            AddTip(*tipsGroup_, QStringLiteral("%1. Open the Recovered Files folder").arg(number),
                   {"to start signature-based search.", "The process may take a while.",
                    "The files will not have meaningful", "names; use preview to find the file", "you need."},
                   color);
            tipsGroup_->AddItem(QStringLiteral("Show Recovered files"), QStringLiteral("Show Recovered files"),
                                kTipPicture, cmRecoveredFiles);
            tipsGroup_->AddLine(QString(), color, false, false);
        }
    }

    // The group is kept between updates and emptied instead of inserted again, so it holds its
    // place in the bar.
    if (!tasksGroup_) tasksGroup_ = sideBar_->InsertGroup(1, Msg(52));
    else tasksGroup_->Clear();
    if (n == 0) {
        tasksGroup_->AddItem(Msg(55), Msg(56), 11, cmSearchPanel);
    } else {
        // With several records selected, the first one alone decides whether the item is offered.
        if (!recoveryList_ || !recoveryList_->IsInRecoveryList(record))
            tasksGroup_->AddItem(QStringLiteral("Add to Recovery List"), QStringLiteral("Add to Recovery List"),
                                 kRecoveryListPicture, cmAddToRecoveryList);
        if (n == 1) {
            // The word for folder or file fills the "%s" of the caption, so one message serves
            // both.
            const QString what = Msg(IsFolderRecord(record) ? 62 : 63);
            const QString text = Msg(67).replace(QStringLiteral("%s"), what);
            tasksGroup_->AddItem(text, text, 10, cmFileProperties);
        }
        tasksGroup_->AddItem(Msg(57), Msg(58), 10, cmRecover);
    }

    QString fullPath;
    if (n == 1) {
        std::u16string prefix;
        // The volume's type text leads the path; if that is empty the partition's name is used,
        // and a record without a partition gets no prefix.
        if (record.Partition) {
            const std::string type = VolumeTypeText(*record.Partition);
            if (!type.empty()) prefix = QString::fromStdString(type).toStdU16String();
            else deviceManager_->GetPartitionName(record.Partition, false, prefix);
        }
        // The folder is taken from the row, not from the current path, so a search result shows
        // where the file really lies.
        fullPath = QString::fromStdU16String(prefix + JoinedFolder(FolderOfRow(SelectedRow()), RecordName(record)));
        QString status = fullPath;
        if (!IsFolderRecord(record))
            status = QStringLiteral("%1 (%2)").arg(fullPath, QString::fromStdString(SizeToText(record.Size)));
        SetStatusText(status);
    } else if (n == 0) {
        int deleted = 0, others = 0;
        for (const TFileRecord& r : lvFiles->FileModel()->Listing()) (IsDeletedRecord(r) ? deleted : others)++;
        QString status;
        if (deleted == 0 && others == 0) status = WithNumber(Msg(151), 0);
        else if (deleted > 0) {
            status = WithNumber(Msg(152), deleted);
            // The inner text already has its number when it goes into "%s", so the one "%d" left
            // is for the others: 3 deleted and 5 others put the finished text for 3 into message
            // 153, then fill in 5.
            if (others > 0) status = WithNumber(Msg(153).replace(QStringLiteral("%s"), status), others);
        } else {
            status = WithNumber(Msg(151), others);
        }
        SetStatusText(status);
    } else if (total < 0) {
        SetStatusText(WithNumber(QStringLiteral("%d folders selected"), n));
    } else {
        // The count goes in before the size, which takes the "%s" in brackets.
        SetStatusText(WithNumber(Msg(120), n).replace(
            QStringLiteral("%s"), QStringLiteral("(") + QString::fromStdString(SizeToText(static_cast<uint64_t>(total))) +
                                      QStringLiteral(")")));
    }

    if (n != 0) {
        // Uses the same position as the tasks group but is inserted after it, on every update with
        // a selection.
        detailsGroup_ = sideBar_->InsertGroup(1, Msg(74));
        if (n > 1) {
            detailsGroup_->AddLine(QStringLiteral("%1 %2").arg(Msg(59)).arg(n), color, true, true);
            if (total >= 0)
                detailsGroup_->AddLine(
                    QStringLiteral("%1 %2").arg(Msg(60), QString::fromStdString(SizeToText(static_cast<uint64_t>(total)))),
                    color, true, false);
        } else {
            detailsGroup_->AddLine(fullPath, color, true, true);
            detailsGroup_->AddLine(IsFolderRecord(record) ? Msg(61) : FileTypeName(RecordName(record)), color, true, false);
        }
    }
    sideBar_->EndUpdate();
    // The picture step: one selected file gets its preview in the side bar
    // (and the panel when shown); anything else ends the running one.
    if (!previews_) return;
    TFileRecord* selected = SelectedRecord();
    if (n == 1 && selected && !IsLevelUpRecord(*selected) && !IsFolderRecord(*selected)) {
        // Noted before the preview starts, so that the request belongs to the details just built.
        sidePreviewGeneration_ = detailsGeneration_;
        previews_->PreviewRecord(*selected, true, true);
    }
    else
        previews_->StopPreview();
}
