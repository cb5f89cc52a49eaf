// The main window's history of places: Back and Forward with their
// drop-downs. A folder entry names its storage by the storage's serial, so
// an entry of a storage that went away can never lead to another one.
#include <QAction>
#include <algorithm>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include "marlow/app/drive_groups.h"
#include "marlow/app/drive_list.h"
#include "marlow/app/drive_pictures.h"
#include "marlow/app/main_window.h"
#include "marlow/base/messages.h"

namespace {

constexpr int kSearchPicture = 11;
constexpr int kFolderPicture = 6;
constexpr int kPartitionPicture = 1;

QString Msg(int number) { return QString::fromStdString(GetMessageText(number)); }

}  // namespace

// Records a visited place. A null storage means text is itself the place, such as the root or the
// search; otherwise the entry joins the storage's serial and the path. Entries after the current
// position are cut first: with A, B, C at position 2, visiting D leaves A, B, D at position 3.
void TfmMain::AddHistory(TStorage* storage, const std::u16string& text) {
    if (!historyRecording_) return;
    while (history_.size() > historyPosition_) history_.removeLast();
    QString entry;
    if (storage) {
        if (text.empty()) return;
        entry = HistoryEntry(storage->Serial, text);
    } else {
        entry = QString::fromStdU16String(text);
    }
    // Listing the same place again, as a refresh may do, adds no second entry.
    if (!history_.isEmpty() && history_.last() == entry) return;
    history_.push_back(entry);
    ++historyPosition_;
    UpdateHistoryButtons();
}

void TfmMain::HistoryStep(int step) {
    // historyPosition_ counts from 1 and the list from 0: at position 3, step -1 gives index 1,
    // the second entry.
    const int index = historyPosition_ + step - 1;
    if (index < 0 || index >= history_.size()) return;
    // The navigation below may call AddHistory, which would cut off the forward entries. No path
    // may return before recording is turned on again.
    historyRecording_ = false;
    const QString entry = history_[index];
    if (entry == QString::fromStdU16String(kRootPlace)) {
        ExecuteCommand(cmShowDrives);
    } else if (entry == QString::fromStdU16String(kSearchPlace)) {
        ShowSearchResults();
    } else if (const auto target = ParseHistoryEntry(entry)) {
        if (TStorage* storage = deviceManager_->FindStorageBySerial(target->Serial)) {
            deviceManager_->SetCurrentPartition(storage);
            ListFolder({storage, target->Path});
        } else {
            // The storage is gone, so its entry is taken out and no partition stays current.
            history_.removeAt(index);
            deviceManager_->SetCurrentPartition(nullptr);
        }
    }
    historyRecording_ = true;
    historyPosition_ += step;
    // A removed entry shortens the list: going back from 3 of 3 to a lost entry leaves two entries
    // and position 2, still the place shown. The lower bound falls to 0 for an empty list because
    // clamp needs low not above high.
    historyPosition_ = std::clamp(historyPosition_, history_.isEmpty() ? 0 : 1, static_cast<int>(history_.size()));
    UpdateHistoryButtons();
}

void TfmMain::UpdateHistoryButtons() {
    // Position 1 is the oldest entry, so there is nothing behind it.
    const bool back = historyPosition_ > 1;
    const bool forward = historyPosition_ < history_.size();
    Action(QStringLiteral("TBBack"))->setEnabled(back);
    Action(QStringLiteral("TBForward"))->setEnabled(forward);
    Action(QStringLiteral("GoBack"))->setEnabled(back);
    Action(QStringLiteral("GoForward"))->setEnabled(forward);
}

void TfmMain::CreateHistoryMenus() {
    auto caption = [this](const QString& entry, int& picture) {
        if (entry == QString::fromStdU16String(kRootPlace)) {
            picture = kImageMyComputer;
            return Msg(90);
        }
        if (entry == QString::fromStdU16String(kSearchPlace)) {
            picture = kSearchPicture;
            return Msg(110);
        }
        // Relies on HistoryEntry putting exactly eight characters before the path; a change of
        // that format has to be matched here.
        const QString path = entry.mid(8);
        // Skipping empty parts makes "\Docs\Old\" end in "Old" and leaves "\" with no names, which
        // marks a partition's root.
        const QStringList names = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        picture = names.isEmpty() ? kPartitionPicture : kFolderPicture;
        if (!names.isEmpty()) return names.last();
        // A partition's root is the partition, by the drive list's name.
        const auto target = ParseHistoryEntry(entry);
        TStorage* storage = target ? deviceManager_->FindStorageBySerial(target->Serial) : nullptr;
        return storage ? DriveListName(*deviceManager_, storage) : path;
    };
    for (const bool forward : {false, true}) {
        QAction* action = Action(forward ? QStringLiteral("TBForward") : QStringLiteral("TBBack"));
        auto* menu = new QMenu(this);
        menu->setObjectName(forward ? QStringLiteral("pmForward") : QStringLiteral("pmBack"));
        action->setMenu(menu);
        if (auto* button = qobject_cast<QToolButton*>(toolBar_->widgetForAction(action)))
            button->setPopupMode(QToolButton::MenuButtonPopup);
        connect(menu, &QMenu::aboutToShow, this, [this, menu, forward, caption] {
            // The menu is refilled at each opening; clearing also deletes the old actions and
            // their connections.
            menu->clear();
            std::vector<int> indexes;
            if (forward) {
                // With five entries at position 3, Forward lists indexes 4 and 3 and Back lists 1
                // and 0.
                for (int i = static_cast<int>(history_.size()) - 1; i >= historyPosition_; --i) indexes.push_back(i);
            } else {
                for (int i = historyPosition_ - 2; i >= 0; --i) indexes.push_back(i);
            }
            for (int i : indexes) {
                int picture = 0;
                const QString text = caption(history_[i], picture);
                QAction* a = menu->addAction(DrivePicture(picture), text);
                // Turns the index back into a step when clicked, the reverse of HistoryStep's sum:
                // at position 3, index 0 gives -2.
                connect(a, &QAction::triggered, this, [this, i] { HistoryStep(i - historyPosition_ + 1); });
            }
        });
    }
}
