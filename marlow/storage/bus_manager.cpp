/*
 * Keeps the list of device records, owning the device in each, and brings it up to date by mark
 * and sweep. BeginRescan marks the rescannable entries, AddDevice clears the mark of those found
 * again, and EndRescan deletes what is still marked. Detection must therefore run between the two
 * calls.
 */
#include "marlow/storage/bus_manager.h"

#include "marlow/base/log.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"

TBusManager::TBusManager() = default;

TBusManager::~TBusManager() { ClearDevices(); }

void TBusManager::GetRecord(int32_t index, TDeviceRecord& record) const {
    if (index >= 0 && index < RecordCount()) record = Devices[static_cast<size_t>(index)];
}

void TBusManager::ClearDevices() {
    for (TDeviceRecord& r : Devices) delete r.Device;
    Devices.clear();
}

bool TBusManager::ShowMessage(const std::u16string& text) { return OnMessage ? OnMessage(text) : true; }

bool TBusManager::SameAddress(const TDeviceRecord& entry, const TDeviceRecord& record) {
    for (int i = 0; i < 4; ++i)
        if (entry.Address[i] != record.Address[i]) return false;
    return entry.Name == record.Name;
}

bool TBusManager::DeviceDiffers(const TDeviceRecord& entry, const TDeviceRecord& record) {
    // A missing device on either side counts as no difference, so the existing entry is kept.
    if (!entry.Device || !record.Device) return false;
    TDevice& a = *entry.Device;
    TDevice& b = *record.Device;
    return a.StorageName() != b.StorageName() || a.StorageType != b.StorageType ||
           a.StorageKind != b.StorageKind || a.SectorCount != b.SectorCount || !a.SameSources(b);
}

// Takes over record.Device. On -1 the passed copy may already be deleted, so the caller must not
// use it again.
int32_t TBusManager::AddDevice(const TDeviceRecord& record) {
    TDeviceRecord added = record;
    if (added.Name.size() > kDeviceNameLimit) added.Name.resize(kDeviceNameLimit);
    if (Rescanning) {
        for (TDeviceRecord& entry : Devices) {
            if (!SameAddress(entry, added)) continue;
            if (!DeviceDiffers(entry, added)) {
                entry.Marked = false;
                // The device found again is kept; the new copy is not needed.
                if (added.Device != entry.Device) delete added.Device;
                return -1;
            }
            // The device at this address has changed: the old entry keeps its mark for EndRescan
            // and the new one is appended.
            break;
        }
    }
    added.Marked = false;
    Devices.push_back(added);
    return static_cast<int32_t>(Devices.size()) - 1;
}

void TBusManager::BeginRescan() {
    Rescanning = true;
    for (TDeviceRecord& r : Devices)
        if (r.Rescannable) r.Marked = true;
}

void TBusManager::EndRescan() {
    Rescanning = false;
    size_t i = 0;
    while (i < Devices.size()) {
        TDeviceRecord& r = Devices[i];
        // Unmounted devices go even if they were found again or cannot be rescanned.
        if (r.Device && r.Device->Unmounted) r.Marked = true;
        if (!r.Marked) {
            ++i;
            continue;
        }
        if (r.Device)
            LogFormat("Device %s with size %llu deleted", WideToUtf8(r.Device->StorageName()).c_str(),
                      static_cast<unsigned long long>(r.Device->ByteSize));
        else
            LogFormat("Device NULL deleted. Addr %d %d %d %d", r.Address[0], r.Address[1], r.Address[2], r.Address[3]);
        delete r.Device;
        // The last entry takes the freed place and is examined next.
        Devices[i] = Devices.back();
        // Removing entry 1 of 4 moves entry 3 into its place, so indexes held from before the
        // rescan may no longer match.
        Devices.pop_back();
    }
}

bool TBusManager::DetachAll(TStorage* storage) {
    for (TDeviceRecord& r : Devices)
        if (r.Device) r.Device->Detach(storage);
    return true;
}
