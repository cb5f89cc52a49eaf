// A bus manager finds devices, owns them through one record each and rebuilds
// its list on a rescan: entries found again are kept, entries not found again
// are deleted at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "marlow/storage/storage.h"

inline constexpr size_t kDeviceNameLimit = 259;  // characters of a record's name

struct TDeviceRecord {
    int32_t Address[4] = {0, 0, 0, 0};
    std::u16string Name;
    TDevice* Device = nullptr;  // owned by the bus manager
    bool Marked = false;
    bool Rescannable = false;
};

using TMessageCallback = std::function<bool(const std::u16string& text)>;
using TReleaseCallback = std::function<void(TStorage* storage)>;

class TBusManager {
public:
    TBusManager();
    virtual ~TBusManager();
    TBusManager(const TBusManager&) = delete;
    TBusManager& operator=(const TBusManager&) = delete;

    virtual int32_t AddDevice(const TDeviceRecord& record);
    virtual bool Detect() = 0;
    virtual bool Rescan() = 0;
    virtual void BeginRescan();
    virtual void EndRescan();
    virtual int32_t Count() = 0;
    virtual TDevice* Device(int32_t index) = 0;
    virtual TStorage* FindByName(const std::u16string& name) = 0;
    virtual void GetVolumeName(TPartition* partition, std::string& text) = 0;
    virtual bool DetachAll(TStorage* storage);

    int32_t RecordCount() const { return static_cast<int32_t>(Devices.size()); }
    void GetRecord(int32_t index, TDeviceRecord& record) const;
    void ClearDevices();
    void SetMessageCallback(TMessageCallback callback) { OnMessage = std::move(callback); }
    bool ShowMessage(const std::u16string& text);
    static bool SameAddress(const TDeviceRecord& entry, const TDeviceRecord& record);
    static bool DeviceDiffers(const TDeviceRecord& entry, const TDeviceRecord& record);

    std::vector<TDeviceRecord> Devices;
    TMessageCallback OnMessage;
    std::string Title;
    bool Rescanning = false;
    TProgressCallback Progress;
    TReleaseCallback OnRelease;
};
