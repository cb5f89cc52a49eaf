#include "optical/cdc_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "optical/emulated/drive_spec.h"
#include "optical/emulated/emulated_drive.h"
#include "optical/sg_transport.h"

namespace {

constexpr uint32_t kInitialisedMarker = 256;
constexpr int kDriveListStep = 28;
constexpr int kHandleListStep = 512;
constexpr uint32_t kInquiryLength = 256;
constexpr uint32_t kInquiryIdentOffset = 8;
constexpr uint32_t kInquiryIdentLength = 24;

// The layer's process-wide state. The lock makes taking and giving back
// references safe from several threads; commands do not take it.
struct LayerState {
    std::mutex lock;
    _Array<_CDC_CDROM_INFO> drives{kDriveListStep};
    _Array<_CDC_HANDLE1*> handles{kHandleListStep};
    int references = 0;
    std::atomic<uint32_t> initialised{0};
    std::vector<std::string> problems;
};

LayerState& State() {
    static LayerState state;
    return state;
}

// Sends INQUIRY through send and names the drive from the answer: the vendor
// and product identification as the drive gives them, or the unknown-drive
// name when the command fails or the answer is too short to hold them; then
// the device in brackets.
void NameDrive(const std::function<bool(_CDC_REQUEST*)>& send, const char* device, char (&name)[64]) {
    uint8_t answer[kInquiryLength] = {};
    uint8_t sense[kCdcSenseLength] = {};
    _CDC_REQUEST request{};
    request.size = kCdcRequestSize;
    request.timeout = kCdcTimeoutSeconds;
    request.direction = kCdcDirectionIn;
    request.dataLength = kInquiryLength;
    request.data = answer;
    request.senseLength = kCdcSenseLength;
    request.sense = sense;
    request.cdbLength = 6;
    request.cdb[0] = 0x12;
    request.cdb[4] = 0xFF;
    const bool ok = send(&request) && sense[2] == 0 &&
                    uint32_t{answer[4]} + 5 >= kInquiryIdentOffset + kInquiryIdentLength;
    char ident[kInquiryIdentLength + 1] = {};
    if (ok)
        std::memcpy(ident, answer + kInquiryIdentOffset, kInquiryIdentLength);
    else
        std::snprintf(ident, sizeof(ident), "%s", kCdcUnknownDriveName);
    std::snprintf(name, sizeof(name), "%s (%s)", ident, device);
}

// Makes the handle record, keeps it in the handle list and adds the drive.
void CdcAddDevice(LayerState& state, int kind, uint32_t rawHandle, emulated::EmulatedDrive* drive,
                  _CDC_CDROM_INFO record) {
    _CDC_HANDLE1* handle = new _CDC_HANDLE1{kind, rawHandle, drive};
    state.handles.Append(handle);
    record.handle = handle;
    state.drives.Append(record);
}

void AddPassThroughDrives(LayerState& state) {
    const sgio::DeviceFolders folders = sgio::GetDeviceFolders();
    for (const sgio::DriveCandidate& candidate : sgio::FindOpticalDrives(folders.classBlock, folders.dev)) {
        const int fd = open(candidate.devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        _CDC_CDROM_INFO record{};
        record.maxTransfer = candidate.maxTransfer;
        NameDrive([fd](_CDC_REQUEST* r) { return sgio::Execute(fd, r); }, candidate.devicePath.c_str(), record.name);
        CdcAddDevice(state, kCdcTransportPassThrough, static_cast<uint32_t>(fd), nullptr, record);
    }
}

void AddEmulatedDrives(LayerState& state, const char* description) {
    uint32_t number = 0;
    for (const emulated::DriveSpec& spec : emulated::ParseDriveList(description)) {
        auto* drive = new emulated::EmulatedDrive(spec);
        if (const std::string why = drive->LoadError(); !why.empty())
            state.problems.push_back("emulated drive " + std::to_string(number) + ": " + why);
        _CDC_CDROM_INFO record{};
        record.maxTransfer = drive->MaxTransfer();
        char device[32];
        std::snprintf(device, sizeof(device), "emulated %u", number);
        NameDrive([drive](_CDC_REQUEST* r) { return drive->Execute(r); }, device, record.name);
        CdcAddDevice(state, kCdcTransportEmulated, number++, drive, record);
    }
}

void CloseHandle(_CDC_HANDLE1* handle) {
    if (handle->kind == kCdcTransportPassThrough) close(static_cast<int>(handle->handle));
    delete handle->emulated;
    delete handle;
}

// Closes every drive and empties both lists. The caller holds the lock.
void CloseAllDrives(LayerState& state) {
    for (_CDC_HANDLE1* handle : state.handles) CloseHandle(handle);
    state.handles.Clear();
    state.drives.Clear();
}

}  // namespace

void CdcInitialize() {
    LayerState& state = State();
    if (state.initialised.load() != 0) CdcShutdown();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.references = 0;
        state.initialised.store(kInitialisedMarker);
    }
    CdcScanDevices();
}

void CdcShutdown() {
    LayerState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.initialised.store(0);
    CloseAllDrives(state);
    state.references = 0;
}

bool CdcIsInitialized() { return State().initialised.load() == kInitialisedMarker; }

void CdcScanDevices() {
    LayerState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.references++ > 0) return;
    state.problems.clear();
    if (const char* emulatedDrives = std::getenv(emulated::kEmulatedDrivesVariable))
        AddEmulatedDrives(state, emulatedDrives);
    else
        AddPassThroughDrives(state);
}

void CdcReleaseDevices() {
    LayerState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.references == 0) return;  // unbalanced: must not leave the count below zero
    if (--state.references == 0) CloseAllDrives(state);
}

bool CdcGetDeviceList(_Array<_CDC_CDROM_INFO>& list) {
    LayerState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    list.Clear();
    for (const _CDC_CDROM_INFO& record : state.drives) list.Append(record);
    return true;
}

std::vector<std::string> CdcScanProblems() {
    LayerState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.problems;
}

bool CdcExecute(_CDC_HANDLE1* drive, _CDC_REQUEST* request) {
    if (drive == nullptr || request == nullptr) return false;
    switch (drive->kind) {
        case kCdcTransportPassThrough:
            return sgio::Execute(static_cast<int>(drive->handle), request);
        case kCdcTransportEmulated:
            return drive->emulated != nullptr && drive->emulated->Execute(request);
        default:  // the Windows driver and ASPI transports do not exist here
            return false;
    }
}
