/*
 * Connects the main window's commands to dialogs and to the device manager. RegisterMarlowDialogs
 * fills the command table and adds CreateDialogHooks as a creation step, which builds the search
 * pane and ties its callbacks to the window. A typical handler takes the selected storage or
 * record, runs a modal dialog, acts on the manager once it is accepted and then refreshes the
 * drive list. Saving an image differs: it runs as a job on the window's runner and posts its
 * outcome back to the UI thread.
 */
#include "marlow/app/dialog_commands.h"

#include <QAction>
#include <QEvent>
#include <QLayout>
#include <QMenu>
#include <exception>

#include "marlow/app/about.h"
#include "marlow/app/command_table.h"
#include "marlow/app/connect_image.h"
#include "marlow/app/create_image.h"
#include "marlow/app/create_image_save.h"
#include "marlow/app/drive_list.h"
#include "marlow/app/drive_properties.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/job_runner.h"
#include "marlow/app/log_form.h"
#include "marlow/app/main_window.h"
#include "marlow/app/preference.h"
#include "marlow/app/properties_form.h"
#include "marlow/app/search_form.h"
#include "marlow/app/search_power.h"
#include "marlow/app/stop_flag.h"
#include "marlow/app/ui_call.h"
#include "marlow/app/virtual_volume.h"
#include "marlow/app/window_helpers.h"
#include "marlow/devices/device_manager.h"
#include "marlow/devices/storage_view.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/settings.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"

namespace {

QString Msg(int number) { return QString::fromStdString(GetMessageText(number)); }

// Null outside drive mode, so that a row of a file listing is never taken for a storage.
TStorage* SelectedStorage(TfmMain& window) { return window.IsDriveMode() ? window.lvFiles->SelectedStorage() : nullptr; }

void MountImageDialog(TfmMain& window) {
    TfmConnectImage dialog(&window);
    if (dialog.exec() != QDialog::Accepted) return;
    TStorage* added = nullptr;
    try {
        // If this throws, added stays null: the exception is logged, the log is saved to the crash
        // log path, and the drive list is left as it was.
        added = window.AddImageFile(dialog.GetImageName());
    } catch (const std::exception& e) {
        LogEvent(kLogGeneral, kErrException, errno, kLogError, e.what());
        window.Log().SaveToFile(CrashLogPath(), true);
    }
    if (!added) return;
    window.ShowDriveList();
    window.RefreshDriveList(true);
}

// The listed device a storage belongs to (itself when it is one).
TDevice* DeviceOf(TDeviceManager& manager, TStorage* storage) {
    // Compares addresses only and never reads through storage. The walk goes by index and count,
    // so UnmountImage calls it with the manager's lock held.
    for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
        TDevice* device = manager.Device(i);
        if (!device) continue;
        if (device == storage) return device;
        for (int32_t p = 0; p < device->PartitionCount(); ++p)
            if (DevicePartition(*device, p) == storage) return device;
    }
    return nullptr;
}

void UnmountImage(TfmMain& window) {
    TStorage* selected = SelectedStorage(window);
    if (!selected) return;
    TDeviceManager& manager = window.DeviceManager();
    std::string text;
    {
        // The lock covers only the walk that builds the question. It ends with this block, so the
        // message box does not hold the lock while the user decides.
        std::lock_guard guard(manager.Lock());
        TDevice* device = DeviceOf(manager, selected);
        if (!device) return;
        std::string list;
        for (int32_t p = 0; p < device->PartitionCount(); ++p) {
            TStorage* partition = DevicePartition(*device, p);
            // Hidden partitions are named only when the settings ask for metadata storages to be
            // displayed.
            if (!partition || (partition->Hidden && !window.Settings().DisplayMetadataStorage)) continue;
            list += DriveListName(manager, partition).toStdString() + ",\r\n";
        }
        // The last name keeps only its line feed.
        if (list.size() >= 3) list.erase(list.size() - 3, 2);
        text = "Do you really want to dismount partitions\r\n" + list + "that are placed in disk image " +
               DriveListName(manager, device).toStdString() + "?";
    }
    if (ShowMessageBox(text, "Confirm", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    // The selected storage itself is passed on, be it a partition or a device; the device found
    // above served only the question.
    if (manager.ReleaseStorage(selected)) window.RefreshDriveList(true);
}

void CreateImage(TfmMain& window) {
    TStorage* storage = SelectedStorage(window);
    if (!storage) return;
    if (storage->StorageType == stEmpty) {
        ShowMessageBox(GetMessageText(35), "", QMessageBox::Information);
        return;
    }
    TDeviceManager& manager = window.DeviceManager();
    const std::string proposed =
        ProposedImageName(DriveListName(manager, storage).toStdU16String(), storage->StorageType == stCD);
    // Set before the dialog is built, which is handed the window but no storage.
    manager.SetCurrentPartition(storage);
    TfmCreateImage dialog(&window);
    dialog.SetFileName(QString::fromStdString(FixedDriveWithMostFreeSpace() + proposed));
    if (dialog.exec() != QDialog::Accepted) return;
    const std::string path = dialog.FileName().toStdString();
    const int64_t first = dialog.FirstSector();
    const int64_t count = dialog.SectorCount();
    window.SetStatusText(QString::fromStdString(FormatStr(GetMessageText(23).c_str(), path.c_str())));
    window.LogMessage("", 5);
    // Cleared before the start and not after it, so that a stop asked for once the job runs is not
    // wiped out.
    ClearStopRequest();
    window.SetBusy(kBusyImageSave);
    // A QPointer turns null when its window is destroyed. The posted call tests it on the UI
    // thread, so a result that arrives after the window has gone is dropped.
    QPointer<TfmMain> self(&window);
    // The job may still run after this function has returned, so the storage pointer, the path and
    // the sector range are copied into it; only the manager is held by reference. A stop reaches
    // the copy through the callback that polls the context.
    const bool started = window.Runner().Start("image", [=, &manager](TJobContext& context) {
        const TImageSave result =
            SaveImageReplacing(manager, storage, path, first, count, [&context] { return context.StopRequested(); });
        PostToUi(self, [self, result, path] {
            if (!self) return;
            // Done before any message box, so the window is no longer marked busy while a box
            // waits for its answer.
            self->SetBusy(0);
            if (result == TImageSave::Saved) {
                self->SetStatusText(Msg(24));
            } else if (result == TImageSave::Stopped) {
                ShowMessageBox(GetMessageText(102), "", QMessageBox::Information);
            } else if (result == TImageSave::OwnSource) {
                // Writing the image over its own source would destroy it.
                ShowMessageBox(ErrorCodeText(kErrCreateImage) + ": " + path +
                                   " is the disk or image being copied. Choose another file.",
                               "", QMessageBox::Critical);
            } else {
                ShowMessageBox(ErrorCodeText(kErrCreateImage), "", QMessageBox::Critical);
            }
        });
    });
    // Without a job there is no posted result to clear the busy state, so it is taken back here.
    if (!started) window.SetBusy(0);
}

// Serves both the menu command and the virtual partition dialog's OnDriveProperties. A missing
// storage or a folder is answered with a message; empty and CD storages return silently.
void DriveProperties(TfmMain& window, TStorage* storage) {
    if (!storage) {
        ShowMessageBox(GetMessageText(35), "", QMessageBox::Information);
        return;
    }
    if (storage->StorageKind == ssFolder) {
        ShowMessageBox(GetMessageText(38), "", QMessageBox::Information);
        return;
    }
    if (storage->StorageType == stEmpty || storage->StorageType == stCD) return;
    TfmDriveProperties dialog(&window, window.DeviceManager());
    dialog.ShowStorage(storage);
    dialog.exec();
}

void MapVirtualPartition(TfmMain& window) {
    const bool withVolumes = SettingsReadInt("Main", "EnableVolumeInMapVirtualPartition", 0) != 0;
    TfmCreateVirtualVolume dialog(&window, window.DeviceManager(), SelectedStorage(window), withVolumes);
    dialog.OnDriveProperties = [&window](TStorage* storage) { DriveProperties(window, storage); };
    // An accepted dialog can still carry no storage, and then nothing is created.
    if (dialog.exec() != QDialog::Accepted || !dialog.Storage()) return;
    // Only a result above zero counts as created; otherwise the drive list is neither shown nor
    // refreshed.
    if (window.DeviceManager().CreateVirtualPartition(dialog.Storage(), dialog.Caption().toStdString(),
                                                      dialog.FirstSector(), dialog.SectorCount(), 0, false) > 0) {
        window.ShowDriveList();
        window.RefreshDriveList(false);
    }
}

void FileProperties(TfmMain& window) {
    TFileRecord* record = window.SelectedRecord();
    if (!record) return;
    TfmProperties dialog(&window, window.DeviceManager());
    // The folder comes from the row, not from the record, and gets its closing backslash here.
    dialog.ShowRecord(*record, WithTrailingBackslash(window.FolderOfRow(window.SelectedRow())));
    dialog.exec();
}

void MountAsDisk(TfmMain& window) {
    TFileRecord* record = window.SelectedRecord();
    // Directories are turned away, since only a file's contents can be mounted as a disk image.
    if (!record || (record->Attributes & kAttrDirectory)) return;
    TDeviceManager& manager = window.DeviceManager();
    if (!manager.MountImage(*record)) return;
    window.ShowDriveList();
    window.RefreshDriveList(true);
}

// True only when the dialog was accepted. OnRetranslate lets the dialog retranslate the main
// window while it is still open.
bool Preferences(TfmMain& window) {
    TfmPreference dialog(&window, window.Settings());
    dialog.OnRetranslate = [&window] { window.Retranslate(); };
    return dialog.exec() == QDialog::Accepted;
}

// Prepares the search pane each time the window shows it.
class SearchPaneWatch : public QObject {
public:
    // The pane becomes the parent, so the watch is deleted with it and CreateDialogHooks need not
    // keep the pointer.
    SearchPaneWatch(QWidget* pane, TfmSearch* frame) : QObject(pane), frame_(frame) { pane->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A running search is not prepared again when the pane is shown. The event then goes on to
        // the base class, so the pane still receives it.
        if (event->type() == QEvent::Show && !frame_->Searching()) frame_->Prepare();
        return QObject::eventFilter(watched, event);
    }

private:
    TfmSearch* frame_;
};

void CreateDialogHooks(TfmMain& window) {
    auto* frame = new TfmSearch(window.SearchPanel(), window);
    // The layout places the frame under the search panel, where SearchFrame later finds it. The
    // panel must already have its layout at this point.
    window.SearchPanel()->layout()->addWidget(frame);
    new SearchPaneWatch(window.SearchPanel(), frame);
    frame->OnStatus = [&window](const QString& text) { window.SetStatusText(text); };
    frame->OnSearchStarted = [&window] { window.BeginSearchListing(); };
    frame->OnResults = [&window](const std::vector<TChosenItem>& batch) { window.AddSearchBatch(batch); };
    frame->OnSearchFinished = [&window](int found, bool) { window.EndSearchListing(found); };
    window.OnPlaceChanged = [&window, frame](TStorage* partition, const std::u16string& path, const QString& text) {
        // A hidden pane is left alone; SearchPaneWatch prepares it when it is next shown.
        if (window.SearchPanel()->isHidden()) return;
        if (partition)
            frame->SetLocation(partition, path, text);
        else
            frame->SetLocation(nullptr, {}, QStringLiteral("\\ \\"));
    };
    window.OnPreferencesDialog = Preferences;
    QWidget* main = &window;
    TDeviceManager* manager = &window.DeviceManager();
    // Both pointers are copied into the closure because the manager keeps the question after this
    // function returns, when locals captured by reference would be gone.
    window.DeviceManager().SetPowerSearchQuestion([main, manager](TStorage* storage, bool& freeSpaceOnly) {
        return AskPowerSearchParams(main, *manager, storage, freeSpaceOnly);
    });
    if (QAction* log = window.Action(QStringLiteral("ShowLog")))
        QObject::connect(log, &QAction::triggered, &window, [&window] {
            TfmLog dialog(&window, window.Log());
            dialog.exec();
        });
    if (QAction* about = window.Action(QStringLiteral("About")))
        QObject::connect(about, &QAction::triggered, &window, [&window] {
            TfmAbout dialog(&window);
            dialog.exec();
        });
    // The file list's popup shows this item for a file (hidden until then).
    auto* mountAsDisk = new QAction(QStringLiteral("Mount as Disk"), &window);
    mountAsDisk->setObjectName(QStringLiteral("MountAsDisk"));
    mountAsDisk->setVisible(false);
    // MountAsDisk checks the selected record again, so a trigger without a file selected does
    // nothing.
    QObject::connect(mountAsDisk, &QAction::triggered, &window, [&window] { MountAsDisk(window); });
}

}  // namespace

// Searches all descendants of the panel by type, so it depends on CreateDialogHooks having run for
// this window.
TfmSearch* SearchFrame(TfmMain& window) { return window.SearchPanel()->findChild<TfmSearch*>(); }

void RegisterMarlowDialogs() {
    // A second call does nothing; otherwise the creation step could run twice and give a window
    // two search panes.
    static bool registered = false;
    if (registered) return;
    registered = true;
    RegisterMainCommand(cmMountImage, MountImageDialog);
    RegisterMainCommand(cmUnmountImage, UnmountImage);
    RegisterMainCommand(cmCreateImage, CreateImage);
    // Wrapped because DriveProperties also takes the storage, which is read when the command runs
    // and not at registration.
    RegisterMainCommand(cmDriveProperties, [](TfmMain& window) { DriveProperties(window, SelectedStorage(window)); });
    RegisterMainCommand(cmMapVirtualPartition, MapVirtualPartition);
    RegisterMainCommand(cmFileProperties, FileProperties);
    RegisterMainCreationStep(CreateDialogHooks);
}
