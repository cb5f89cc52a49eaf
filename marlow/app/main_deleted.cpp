// The "Deleted files" box on a partition its plain reader opened: the
// reader that lists deleted entries takes over, in the same folder.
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
