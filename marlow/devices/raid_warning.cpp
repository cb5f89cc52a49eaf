/*
 * Builds the warning for a damaged RAID or dynamic-disk set from the set's state, and an empty
 * string when there is nothing to warn about.
 */
#include "marlow/devices/raid_warning.h"

#include "marlow/storage/partition.h"
#include "marlow/storage/raid/raid_manager.h"
#include "marlow/base/wide_text.h"

std::string DamagedRaidWarning(TStorage& storage) {
    if (storage.StorageKind != ssRaid && storage.StorageKind != ssLdm) return {};
    auto* device = dynamic_cast<TRaidDevice*>(&storage);
    // A partition is not the set itself, so the state and name come from its device.
    if (!device)
        if (auto* partition = dynamic_cast<TPartition*>(&storage)) device = dynamic_cast<TRaidDevice*>(partition->Device);
    if (!device) return {};
    const std::string name = WideToUtf8(device->StorageName());
    if (device->RaidState == kRaidBroken) return name + ": RAID is damaged. Recovery is possible, but some data may be lost.";
    if (device->RaidState == kRaidRecoverable) return name + ": RAID is damaged. Recovery is possible.";
    return {};
}
