#include "optical/cdc_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "containers/image_factory.h"
#include "optical/cdc_commands.h"
#include "optical/emulated/drive_spec.h"
#include "optical/emulated/emulated_drive.h"
#include "optical/raw_cd_image_file.h"
#include "optical/sg_transport.h"

namespace {

constexpr uint32_t kInitialisedMarker = 256;
constexpr int kDriveListStep = 28;
constexpr uint32_t kInquiryIdentOffset = 8;
constexpr uint32_t kInquiryIdentLength = 24;

// The layer's process-wide state. The lock makes taking and giving back
// references safe from several threads; commands do not take it.
struct LayerState {
    std::mutex lock;
    _Array<_CDC_CDROM_INFO> drives{kDriveListStep};
    std::vector<std::shared_ptr<_CDC_HANDLE1>> handles;
    int references = 0;
    // Counts the layer's starts: a reference is given back only to the start
    // it was taken from.
    uint64_t started = 0;
    std::atomic<uint32_t> initialised{0};
    std::vector<std::string> problems;
};

// Never destroyed: a scan still waiting on a drive when the program ends
// must not find the lists gone.
LayerState& State() {
    static LayerState* state = new LayerState;
    return *state;
}

// Makes the handle record, names the drive from INQUIRY (the vendor and
// product identification as the drive gives them, or the unknown-drive name
// when the command fails or the answer is too short to hold them; then the
// device in brackets), keeps the handle and adds the drive.
void CdcAddDevice(LayerState& state, int kind, uint32_t rawHandle, std::unique_ptr<CdcTransport> transport,
                  const char* device, uint32_t maxTransfer) {
    _CDC_HANDLE1* handle = new _CDC_HANDLE1{kind, rawHandle, std::move(transport)};
    state.handles.emplace_back(handle);
    _CDC_CDROM_INFO record{};
    record.handle = handle;
    record.maxTransfer = maxTransfer;
    uint8_t answer[kCdcInquiryMaxLength] = {};
    const bool ok = CdcInquiry(handle, answer, sizeof(answer)) &&
                    uint32_t{answer[4]} + 5 >= kInquiryIdentOffset + kInquiryIdentLength;
    char ident[kInquiryIdentLength + 1] = {};
    if (ok)
        std::memcpy(ident, answer + kInquiryIdentOffset, kInquiryIdentLength);
    else
        std::snprintf(ident, sizeof(ident), "%s", kCdcUnknownDriveName);
    std::snprintf(record.name, sizeof(record.name), "%s (%s)", ident, device);
    state.drives.Append(record);
}

void AddPassThroughDrives(LayerState& state) {
    const sgio::DeviceFolders folders = sgio::GetDeviceFolders();
    for (const sgio::DriveCandidate& candidate : sgio::FindOpticalDrives(folders.classBlock, folders.dev)) {
        const int fd = open(candidate.devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        CdcAddDevice(state, kCdcTransportPassThrough, static_cast<uint32_t>(fd),
                     std::make_unique<sgio::PassThroughTransport>(fd), candidate.devicePath.c_str(),
                     candidate.maxTransfer);
    }
}

void AddEmulatedDrives(LayerState& state, const char* description) {
    uint32_t number = 0;
    for (const emulated::DriveSpec& spec : emulated::ParseDriveList(description)) {
        auto drive = std::make_unique<emulated::EmulatedDrive>(spec);
        if (const std::string why = drive->LoadError(); !why.empty())
            state.problems.push_back("emulated drive " + std::to_string(number) + ": " + why);
        const uint32_t maxTransfer = drive->MaxTransfer();
        char device[32];
        std::snprintf(device, sizeof(device), "emulated %u", number);
        CdcAddDevice(state, kCdcTransportEmulated, number, std::move(drive), device, maxTransfer);
        ++number;
    }
}

// Lets go of every drive and empties both lists: a handle nobody else
// shares goes now (its transport closes the drive), one in use goes with its
// last owner and carries no further command. The caller holds the lock.
void CloseAllDrives(LayerState& state) {
    for (const std::shared_ptr<_CDC_HANDLE1>& handle : state.handles) handle->closed.store(true);
    state.handles.clear();
    state.drives.Clear();
}

std::shared_ptr<_CDC_HANDLE1> ShareLocked(const LayerState& state, const _CDC_HANDLE1* drive) {
    for (const std::shared_ptr<_CDC_HANDLE1>& handle : state.handles)
        if (handle.get() == drive) return handle;
    return nullptr;
}

}  // namespace

void CdcInitialize() {
    SetDriveImageFileMaker(&MakeRawCdImageFile);  // device paths open drives from now on
    LayerState& state = State();
    if (state.initialised.load() != 0) CdcShutdown();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.references = 0;
        ++state.started;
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
    // References still out belong to the layer that ended.
    ++state.started;
}

bool CdcIsInitialized() { return State().initialised.load() == kInitialisedMarker; }

uint64_t CdcScanDevices() {
    LayerState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.references++ > 0) return state.started;
    state.problems.clear();
    if (const char* emulatedDrives = std::getenv(emulated::kEmulatedDrivesVariable))
        AddEmulatedDrives(state, emulatedDrives);
    else
        AddPassThroughDrives(state);
    return state.started;
}

void CdcReleaseDevices() {
    LayerState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.references == 0) return;  // unbalanced: must not leave the count below zero
    if (--state.references == 0) CloseAllDrives(state);
}

void CdcReleaseDevices(uint64_t started) {
    LayerState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // A reference of a layer shut down since was dropped with it: taken off
    // the count of the layer started after, it would close that layer's
    // drives under their users.
    if (started != state.started || state.references == 0) return;
    if (--state.references == 0) CloseAllDrives(state);
}

bool CdcGetDeviceList(_Array<_CDC_CDROM_INFO>& list, CdcDriveOwners* owners) {
    LayerState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    list.Clear();
    if (owners) owners->clear();
    for (const _CDC_CDROM_INFO& record : state.drives) {
        list.Append(record);
        if (owners) owners->push_back(ShareLocked(state, record.handle));
    }
    return true;
}

std::shared_ptr<_CDC_HANDLE1> CdcShareDrive(const _CDC_HANDLE1* drive) {
    LayerState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return ShareLocked(state, drive);
}

std::vector<std::string> CdcScanProblems() {
    LayerState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.problems;
}

bool CdcDriveInUse(const _CDC_HANDLE1* drive) {
    return drive != nullptr && drive->transport && drive->transport->InUseElsewhere();
}

bool CdcExecute(_CDC_HANDLE1* drive, _CDC_REQUEST* request) {
    if (drive == nullptr || request == nullptr || !drive->transport) return false;
    // The layer shut down under this drive's user: whatever the user still
    // asks ends quietly as not carried.
    if (drive->closed.load()) return false;
    const bool carried = drive->transport->Execute(request);
    drive->lastSense = carried && request->sense != nullptr && request->senseLength != 0
                           ? CdcDecodeSense(request->sense, request->senseLength)
                           : CdcSense{};
    return carried;
}
