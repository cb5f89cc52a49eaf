// Helpers of the device-layer tests: emulated drives set up through the
// environment, raw commands with their sense data, fixture discs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "common/array.h"
#include "optical/cdc_device.h"
#include "optical/drive_in_use.h"
#include "optical/emulated/drive_spec.h"
#include "optical/emulated/emulated_drive.h"
#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"

namespace opticaltest {

// Starts the layer with QUARNELL_EMULATED_DRIVES set to a value and holds the
// reference CdcInitialize takes; shuts the layer down at the end.
class EmulatedLayer {
public:
    explicit EmulatedLayer(const std::string& drives);
    ~EmulatedLayer();
    EmulatedLayer(const EmulatedLayer&) = delete;
    EmulatedLayer& operator=(const EmulatedLayer&) = delete;

    const _Array<_CDC_CDROM_INFO>& Drives() const { return drives_; }
    _CDC_HANDLE1* Handle(int index) const { return drives_[index].handle; }
    emulated::EmulatedDrive& Drive(int index) const {
        return dynamic_cast<emulated::EmulatedDrive&>(*drives_[index].handle->transport);
    }

private:
    _Array<_CDC_CDROM_INFO> drives_{28};
};

// Whether an emulated drive given "holdread=" mark holds a read now: the
// sign it keeps beside the mark while a read waits.
inline bool ReadHeld(const std::filesystem::path& mark) {
    std::error_code ec;
    return std::filesystem::exists(mark.string() + emulated::kHeldReadSuffix, ec);
}

// Waits until the next user of the layer's drive `index` waits for it, or
// sends it a command after the `commands` it had: a user that does not wait
// shows at once in the drive's count.
inline bool WaitForNextDriveUser(const EmulatedLayer& layer, int index, uint64_t commands) {
    const std::string name = layer.Drives()[index].name;
    return testsupport::WaitUntil(
        [&] { return DriveWaiters(name) > 0 || layer.Drive(index).CommandCount() != commands; });
}

// One command sent as built here, with what came back.
struct RawResult {
    bool carried = false;
    uint32_t status = 0;
    uint8_t sense[18] = {};
    std::vector<uint8_t> data;

    uint8_t Key() const { return sense[2] & 0x0F; }
    uint8_t Asc() const { return sense[12]; }
    uint8_t Ascq() const { return sense[13]; }
};

RawResult RunRaw(_CDC_HANDLE1* drive, const std::vector<uint8_t>& cdb, uint32_t dataLength,
                 uint32_t direction = kCdcDirectionIn);

// An ISO made by xorriso from a few files of pseudo-random bytes.
std::filesystem::path MakeIso(const testsupport::ScratchDir& scratch, const std::string& name);

// Pseudo-random bytes, the same for the same seed.
std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed);

// An ECMA-130 checker written apart from the engine's encoder: the EDC as a
// bit-by-bit CRC and the P and Q parity through their syndromes.
uint32_t EdcBitwise(const uint8_t* data, size_t length);
bool EccSyndromesZero(const uint8_t* raw);

}  // namespace opticaltest
