/*
 * Questions a drive in stages and gathers the answers in a BurnerLook, whose defaults stand for
 * whatever was not answered. It also makes and recognises the paths that stand for a disc in a
 * drive. Such a path is a block with zero bytes inside, so it must travel as a std::string with
 * its length.
 */
#include "document/burner_look.h"

#include "common/array.h"
#include "containers/image_factory.h"
#include "document/optical_drives.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_commands.h"
#include "optical/raw_cd_image_file.h"

namespace {

constexpr uint16_t kDvdProfiles[] = {0x11, 0x13, 0x14, 0x15, 0x16, 0x17, 0x1A, 0x1B, 0x2A, 0x2B};

}  // namespace

bool BurnerLook::DvdProfile() const {
    for (uint16_t p : kDvdProfiles)
        if (p == profile) return true;
    return false;
}

BurnerLook LookAtBurner(_CDC_HANDLE1* drive) {
    BurnerLook look;
    if (drive == nullptr) return look;
    // Asked before the capabilities, so inUse is filled even when the drive does not answer them.
    look.inUse = DriveInUse(drive);
    _CDC_CAPABILITIES capabilities{};
    _Array<_CDC_WRITE_SPEED_DESC> speeds;
    if (!CdcGetWriteSpeeds(drive, capabilities, speeds)) return look;
    look.answered = true;
    look.writesCdR = capabilities.writesCdR != 0;
    look.writesCdRw = capabilities.writesCdRw != 0;
    look.testWrite = capabilities.testWrite != 0;
    look.maxWriteSpeed = capabilities.maxWriteSpeed;
    for (int i = 0; i < speeds.Count(); ++i) look.speeds.push_back(speeds[i].writeSpeed);
    _Array<_CDC_DEVICE_PROFILE> profiles;
    // A failed call may have left something in profile, so it is set back to 0, for which
    // DvdProfile gives false.
    if (!CdcGetProfiles(drive, profiles, &look.profile)) look.profile = 0;
    bool ready = false;
    _CDC_DISC_INFO info{};
    if (CdcTestUnitReady(drive, ready) && ready && CdcReadDiscInfo(drive, info)) {
        look.discReady = true;
        // Both the disc and its last session must report state 0.
        look.blank = info.discStatus == 0 && info.lastSessionState == 0;
        look.erasable = info.erasable != 0;
    }
    return look;
}

bool DiscReady(_CDC_HANDLE1* drive) {
    bool ready = false;
    return drive != nullptr && CdcTestUnitReady(drive, ready) && ready;
}

std::string DiscImagePath(uint32_t driveNumber, uint32_t maxTransfer) {
    const DevicePathBlock block = BuildDevicePathBlock(driveNumber, maxTransfer);
    return std::string(block.data(), block.size());
}

bool IsDiscImagePath(const std::string& path) { return IsDevicePath(path.c_str()); }

std::string ShownImagePath(const std::string& path) {
    if (!IsDiscImagePath(path)) return path;
    // The drive's number follows the name in the same block.
    const std::string name = path.substr(3);
    // Without a zero byte, find gives npos and the whole rest is kept.
    return name.substr(0, name.find('\0'));
}
