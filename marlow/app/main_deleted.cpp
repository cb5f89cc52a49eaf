// The "Deleted files" box: a partition its plain reader opened gets the
// reader that lists deleted entries, in the same folder; volumes opened
// while it is ticked get that reader at once.
#include "marlow/app/main_window.h"
#include "marlow/app/places.h"
#include "marlow/devices/device_manager.h"
#include "marlow/devices/storage_view.h"
#include "marlow/base/log.h"
#include "marlow/base/wide_text.h"

bool TfmMain::OpenDeletedReader() {
    TStorage* storage = currentPartition_;
    if (!IsFileMode() || storage == nullptr || !HasReader(*storage) || storage->StorageKind == ssFolder ||
        IsSearchPlace(currentPath_) || deviceManager_->ListsDeleted(storage))
        return false;
    const std::u16string path = currentPath_;
    std::u16string name;
    deviceManager_->GetPartitionName(storage, false, name);
    LogText("Deleted files: opening " + WideToUtf8(name) + " again with the reader of deleted files");
    const bool opened = DoScan(storage, true, kModeDeleted);
    if (!opened && !HasReader(*storage)) DoScan(storage, false, kModeByCode);
    if (HasReader(*storage) && !ListFolder({storage, path})) ListFolder({storage, u"\\"});
    SetStatusText(opened ? QStringLiteral("Deleted files: %1 was opened again with the reader that lists them")
                               .arg(QString::fromStdU16String(name))
                         : QStringLiteral("Deleted files: no reader of deleted files opens %1")
                               .arg(QString::fromStdU16String(name)));
    return true;
}

bool TfmMain::ScanVolume(TStorage* storage, bool reopen, uint8_t mode) {
    const bool automatic = mode == kModeByCode || mode == kModeNormal;
    if (settings_.ShowDeleted && automatic && storage != nullptr && storage->StorageKind != ssFolder) {
        // A plain reader left open from before the box was ticked gives way.
        const bool replace = reopen || (HasReader(*storage) && !deviceManager_->ListsDeleted(storage));
        if (DoScan(storage, replace, kModeDeleted)) return true;
        // No reader of deleted entries takes it: the volume is read as it is.
    }
    return DoScan(storage, reopen, mode);
}
