#include "marlow/devices/common_folder.h"

#include "marlow/devices/device_manager.h"
#include "marlow/base/wide_text.h"

TCommonFolder::TCommonFolder(const std::string& caption, const std::string& path, TDeviceManager* manager)
    : TStorage(nullptr), Caption(caption), FolderPath(path), GivenPath(path) {
    StorageType = stEmpty;
    StorageKind = path.empty() ? ssMyComp : ssFolder;
    if (manager != nullptr) Resolve(*manager);
    // No sectors: the size says so.
    ByteSize = UINT64_MAX;
}

void TCommonFolder::Resolve(TDeviceManager& manager) {
    if (GivenPath.empty() || GivenPath.front() == '\\') return;
    TFolderItem item;
    manager.FindFolderItem(Utf8ToWide(GivenPath), item);
    FolderPartition = item.Partition;
    FolderPath = WideToUtf8(item.Path);
}

void TCommonFolder::GetName(bool, std::u16string& text) { text = Utf8ToWide(Caption); }

void TCommonFolder::SetPath(const std::string& path) {
    FolderPath = path;
    StorageKind = path.empty() ? ssMyComp : ssFolder;
}

void TCommonFolder::SetPartition(TStorage* partition) {
    FolderPartition = partition;
    StorageKind = partition != nullptr ? ssFolder : ssMyComp;
}
