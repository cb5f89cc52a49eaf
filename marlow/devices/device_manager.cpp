#include "marlow/devices/device_manager.h"

#include <algorithm>
#include <exception>
#include <map>

#include "marlow/devices/common_folder.h"
#include "marlow/devices/drive_names.h"
#include "marlow/devices/file_as_storage.h"
#include "marlow/devices/mount_paths.h"
#include "marlow/fs/file_system.h"
#include "marlow/storage/hdd_manager.h"
#include "marlow/storage/ldm/ldm_manager.h"
#include "marlow/storage/raid/raid_manager.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr int kRecoveryProgressTime = 300;
constexpr char16_t kUserSlotPrefix[] = u"@@";

}  // namespace

TDeviceManager::TDeviceManager(TProgressCallback onProgress) : onProgress_(std::move(onProgress)) {
    auto hdd = std::make_unique<THddManager>();
    hdd->Progress = [this](int32_t value, const std::string& text) { return ReportProgress(value, text); };
    hdd->IncludeFloppy = FloppySupport();
    hdd->OnMessage = [this](const std::u16string& text) { return ShowScanText(text); };
    hdd->OnRelease = [this](TStorage* storage) { ReleaseStorage(storage); };
    THddManager* disks = hdd.get();
    managers_[kHddSlot] = std::move(hdd);
    // RAID sets are found on the disks, dynamic volumes on both: they scan after them.
    auto raid = std::make_unique<TRaidManager>(disks);
    TRaidManager* sets = raid.get();
    managers_[kRaidSlot] = std::move(raid);
    managers_[kLdmSlot] = std::make_unique<TLdmManager>(disks, sets);
    for (int slot : {kRaidSlot, kLdmSlot}) {
        TBusManager& m = *managers_[static_cast<size_t>(slot)];
        m.Progress = disks->Progress;
        m.OnMessage = disks->OnMessage;
        m.OnRelease = disks->OnRelease;
    }
    FsLogText("DISK_RECOVERY_PROGRESS_TIME: " + std::to_string(kRecoveryProgressTime));
}

TDeviceManager::~TDeviceManager() {
    std::lock_guard guard(lock_);
    // Mounted images close their streams while the lists are torn down: from
    // here on a close only frees its record.
    closing_ = true;
    // Sets and dynamic volumes read through the disks: they go first.
    for (auto it = managers_.rbegin(); it != managers_.rend(); ++it) it->reset();
}

TBusManager* TDeviceManager::Slot(int32_t slot) const {
    return slot >= 0 && slot < kManagerSlots ? managers_[static_cast<size_t>(slot)].get() : nullptr;
}

THddManager* TDeviceManager::HddManager() { return static_cast<THddManager*>(Slot(kHddSlot)); }

void TDeviceManager::SetDiskScanRoot(const std::filesystem::path& sysRoot) { HddManager()->SysRoot = sysRoot; }

void TDeviceManager::LeaveOutFloppies() { HddManager()->IncludeFloppy = false; }

bool TDeviceManager::MountImage(const TFileRecord& record) { return ::MountImage(*HddManager(), record, *this); }

int32_t TDeviceManager::DeviceCount() {
    std::lock_guard guard(lock_);
    int32_t count = 0;
    for (auto& manager : managers_)
        if (manager) count += manager->Count();
    return count;
}

TDevice* TDeviceManager::Device(int32_t index) {
    std::lock_guard guard(lock_);
    if (index < 0) return nullptr;
    for (auto& manager : managers_) {
        if (!manager) continue;
        const int32_t count = manager->Count();
        if (index < count) return manager->Device(index);
        index -= count;
    }
    return nullptr;
}

bool TDeviceManager::IsStorageListed(const TStorage* storage) {
    if (storage == nullptr || closing_) return false;
    std::lock_guard guard(lock_);
    for (auto& manager : managers_) {
        if (!manager) continue;
        for (int32_t i = 0, n = manager->Count(); i < n; ++i) {
            TDevice* device = manager->Device(i);
            if (device == nullptr) continue;
            if (device == storage) return true;
            for (int32_t p = 0, m = device->PartitionCount(); p < m; ++p)
                if (device->Partition(p) == storage) return true;
        }
    }
    return false;
}

TStorage* TDeviceManager::FindDevice(const std::u16string& name, int32_t slot) {
    std::lock_guard guard(lock_);
    if (THddManager* hdd = HddManager()) hdd->Refused.clear();
    if (slot == -1) slot = kHddSlot;
    std::u16string wanted = name;
    if (wanted.rfind(kUserSlotPrefix, 0) == 0) {
        wanted.erase(0, 2);
        slot = kUserSlot;
    }
    TBusManager* manager = Slot(slot);
    if (manager == nullptr) return nullptr;
    TStorage* found = manager->FindByName(wanted);
    if (found != nullptr) {
        found->Flags |= kStorageAddedByUser;
        if (auto* device = dynamic_cast<TDevice*>(found))
            for (int32_t p = 0, m = device->PartitionCount(); p < m; ++p)
                if (TPartition* partition = device->Partition(p)) partition->Flags |= kStorageAddedByUser;
    }
    if (slot == kUserSlot) RefreshManager(manager);
    return found;
}

int32_t TDeviceManager::RefreshManager(TBusManager* manager) {
    std::lock_guard guard(lock_);
    if (manager == nullptr || !manager->Rescan()) return 0;
    return manager->Count();
}

void TDeviceManager::RefreshAll() {
    std::lock_guard guard(lock_);
    for (auto& manager : managers_) RefreshManager(manager.get());
    ForgetUnlisted();
    for (auto& folder : commonFolders_) folder->Resolve(*this);
}

void TDeviceManager::SetCommonPlaces(const std::vector<TCommonPlace>& places) {
    std::lock_guard guard(lock_);
    commonFolders_.clear();
    for (const TCommonPlace& place : places) {
        commonFolders_.push_back(std::make_unique<TCommonFolder>(place.Caption, place.Path, this));
        commonFolders_.back()->IconName = place.IconName;
    }
}

int32_t TDeviceManager::CommonFolderCount() {
    std::lock_guard guard(lock_);
    return static_cast<int32_t>(commonFolders_.size());
}

TCommonFolder* TDeviceManager::CommonFolder(int32_t index) {
    std::lock_guard guard(lock_);
    if (index < 0 || index >= static_cast<int32_t>(commonFolders_.size())) return nullptr;
    return commonFolders_[static_cast<size_t>(index)].get();
}

TStorage* TDeviceManager::FindStorageBySerial(uint32_t serial) {
    if (closing_) return nullptr;
    std::lock_guard guard(lock_);
    for (auto& manager : managers_) {
        if (!manager) continue;
        for (int32_t i = 0, n = manager->Count(); i < n; ++i) {
            TDevice* device = manager->Device(i);
            if (device == nullptr) continue;
            if (device->Serial == serial) return device;
            for (int32_t p = 0, m = device->PartitionCount(); p < m; ++p)
                if (TStorage* partition = device->Partition(p); partition && partition->Serial == serial) return partition;
        }
    }
    return nullptr;
}

void TDeviceManager::Rescan() {
    std::lock_guard guard(lock_);
    if (scanning_) return;
    scanning_ = true;
    if (onScanView_) onScanView_(TScanEvent::Begin, u"Searching disks available for scan");
    try {
        RefreshAll();
    } catch (const std::exception& e) {
        LogText(std::string("TDeviceManager.Rescan ") + e.what());
    }
    if (onScanView_) onScanView_(TScanEvent::End, u"");
    scanning_ = false;
}

bool TDeviceManager::ShowScanText(const std::u16string& text) {
    if (scanning_ && onScanView_) onScanView_(TScanEvent::Text, text);
    return true;
}

bool TDeviceManager::ReportProgress(int32_t value, const std::string& text) {
    return onProgress_ ? onProgress_(value, text) : false;
}

bool TDeviceManager::ReleaseStorage(TStorage* storage) {
    if (storage == nullptr) return false;
    std::lock_guard guard(lock_);
    for (auto& manager : managers_) {
        if (!manager) continue;
        try {
            manager->DetachAll(storage);
        } catch (const std::exception&) {
            // The next manager is asked all the same.
        }
    }
    try {
        storage->Detach(storage);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TDeviceManager::GetPartitionName(TStorage* partition, bool shortName, std::u16string& text) {
    if (partition == nullptr) {
        text = u"\\";
        return;
    }
    if (!PartitionDriveName(partition, shortName, text)) partition->GetName(shortName, text);
}

void TDeviceManager::GetPartitionSizeText(TStorage* partition, std::string& text) {
    text = partition != nullptr && partition->ByteSize != 0 ? SizeToText(partition->ByteSize) : "(empty)";
}

int32_t TDeviceManager::CreateVirtualPartition(TStorage* volume, const std::string& name, int64_t firstSector,
                                               int64_t sectorCount, int32_t typeByte, bool secondKind) {
    std::lock_guard guard(lock_);
    if (auto* device = dynamic_cast<TStorageWithPartitions*>(volume))
        return device->AddVirtualPartition(name, typeByte, firstSector, sectorCount, secondKind);
    if (auto* partition = dynamic_cast<TPartition*>(volume); partition != nullptr && partition->Device != nullptr)
        return partition->Device->AddVirtualPartition(name, typeByte, firstSector + partition->Info.Start,
                                                      sectorCount, secondKind);
    return 0;
}

bool TDeviceManager::SaveToImage(TStorage* storage, int fd, const std::string& shownName, int64_t firstSector,
                                 int64_t sectorCount) {
    if (storage == nullptr) return false;
    std::lock_guard guard(lock_);
    if (!storage->Progress)
        storage->Progress = [this](int32_t value, const std::string& text) { return ReportProgress(value, text); };
    try {
        return storage->SaveToDescriptor(fd, shownName, firstSector, sectorCount);
    } catch (const std::exception&) {
        FsLogText("Function not supported");
        return false;
    }
}

std::vector<TPartition*> TDeviceManager::ListedPartitions() {
    std::vector<TPartition*> partitions;
    for (int32_t d = 0, n = DeviceCount(); d < n; ++d) {
        TDevice* device = Device(d);
        if (device == nullptr) continue;
        for (int32_t p = 0, m = device->PartitionCount(); p < m; ++p)
            if (TPartition* partition = device->Partition(p)) partitions.push_back(partition);
    }
    return partitions;
}

std::vector<std::u16string> TDeviceManager::AddressNames(const std::vector<TPartition*>& partitions) {
    std::vector<std::u16string> names(partitions.size());
    // Names are typed in any case: volumes whose names differ only in case
    // collide as well.
    const auto collisions = [&names] {
        std::map<std::u16string, int> counts;
        for (const std::u16string& name : names) ++counts[WideUpper(name)];
        return counts;
    };
    for (size_t i = 0; i < partitions.size(); ++i) GetPartitionName(partitions[i], false, names[i]);
    auto counts = collisions();
    for (size_t i = 0; i < partitions.size(); ++i) {
        if (counts[WideUpper(names[i])] < 2) continue;
        const std::u16string place = PartitionPlaceText(partitions[i]);
        if (!place.empty()) names[i] += u" (" + place + u")";
    }
    // Disks of one name (two of one model) still leave twins: they are
    // numbered in list order.
    counts = collisions();
    std::map<std::u16string, int> seen;
    for (std::u16string& name : names) {
        const std::u16string key = WideUpper(name);
        if (counts[key] > 1) name += u" #" + Utf8ToWide(std::to_string(++seen[key]));
    }
    return names;
}

void TDeviceManager::GetAddressName(TStorage* partition, std::u16string& text) {
    std::lock_guard guard(lock_);
    const std::vector<TPartition*> partitions = ListedPartitions();
    const auto it = std::find(partitions.begin(), partitions.end(), partition);
    if (it == partitions.end()) {
        GetPartitionName(partition, false, text);
        return;
    }
    text = AddressNames(partitions)[static_cast<size_t>(it - partitions.begin())];
}

void TDeviceManager::FindFolderItem(const std::u16string& path, TFolderItem& item) {
    item = TFolderItem{};
    std::lock_guard guard(lock_);
    const bool mountPath = !path.empty() && path.front() == u'/';
    std::u16string name = path;
    std::u16string folder = u"\\";
    if (mountPath) {
        // The address bar shows a mounted volume's folders with the
        // volume's own separator after the mount path.
        std::replace(name.begin(), name.end(), u'\\', u'/');
    } else {
        const size_t slash = path.find(u'\\');
        if (slash != std::u16string::npos) {
            name = path.substr(0, slash);
            folder = path.substr(slash);
        }
    }
    const std::string narrow = WideToUtf8(name);
    const std::vector<TPartition*> partitions = ListedPartitions();
    if (!mountPath) {
        const std::vector<std::u16string> names = AddressNames(partitions);
        for (size_t i = 0; i < partitions.size(); ++i) {
            if (WideUpper(names[i]) != WideUpper(name)) continue;
            item = {partitions[i], folder};
            return;
        }
        return;
    }
    size_t best = std::string::npos;
    for (TPartition* partition : partitions) {
        std::string mount;
        partition->GetTypeText(mount);
        const size_t length = MountPrefixLength(mount, narrow);
        if (length == std::string::npos || (best != std::string::npos && length <= best)) continue;
        best = length;
        item = {partition, FolderBelowMount(narrow, length)};
    }
}

int TDeviceManager::Ask(const TPrompt& prompt) {
    if (onPrompt_) return onPrompt_(prompt);
    LogText(prompt.Title + ": " + prompt.Text);
    return prompt.Refusal;
}

std::string TDeviceManager::RefusedImage() {
    std::lock_guard guard(lock_);
    THddManager* hdd = HddManager();
    return hdd != nullptr ? hdd->Refused : std::string();
}

std::vector<std::string> TDeviceManager::UnreadableDisks() {
    std::lock_guard guard(lock_);
    THddManager* hdd = HddManager();
    return hdd != nullptr ? hdd->Unreadable : std::vector<std::string>{};
}
