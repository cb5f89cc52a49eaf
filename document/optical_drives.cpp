/*
 * Lists the optical drives, looks at the disc in one of them and judges whether a burn can start.
 * A scan holds the device layer and shares ownership of the handles, which the other functions
 * take as plain pointers, so these must be called while the scan lives. The media code found by a
 * look is what the readiness check expects.
 */
#include "document/optical_drives.h"

#include <string.h>

#include "common/array.h"
#include "document/engine_start.h"
#include "optical/burn_job.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_commands.h"
#include "optical/cdc_device.h"

namespace {

constexpr int kDeviceListCapacity = 28;

// Both fields must be zero: an empty last session on a disc that is already begun does not make it
// blank.
bool IsBlank(const _CDC_DISC_INFO& info) { return info.discStatus == 0 && info.lastSessionState == 0; }

}  // namespace

// The header repeats these profile numbers without including the burn headers; a mismatch stops
// the build here.
static_assert(kMediaDvdMinusR == burnprofile::kDvdMinusR && kMediaDvdMinusRw == burnprofile::kDvdMinusRw &&
              kMediaDvdPlusRw == burnprofile::kDvdPlusRw && kMediaDvdPlusR == burnprofile::kDvdPlusR);

uint32_t DefaultMaxTransfer() { return kCdcDefaultMaxTransfer; }

OpticalDriveScan::OpticalDriveScan() {
    // The layer is held before the drives are listed, and the value returned is what the
    // destructor hands back.
    started_ = HoldOpticalDrives();
    _Array<_CDC_CDROM_INFO> found(kDeviceListCapacity);
    CdcGetDeviceList(found, &owners_);
    // strnlen bounds the name by its array, so a name that fills it without a terminating zero is
    // not read past its end.
    for (int i = 0; i < found.Count(); ++i)
        drives_.push_back({found[i].handle, found[i].maxTransfer,
                           std::string(found[i].name, strnlen(found[i].name, sizeof(found[i].name)))});
}

OpticalDriveScan::~OpticalDriveScan() {
    // Cleared by hand because members are destroyed only after this body, which would drop the
    // handles after the layer was let go.
    owners_.clear();
    LetGoOfOpticalDrives(started_);
}

bool DriveIsRecordable(_CDC_HANDLE1* drive) {
    // A recorder another burn holds answers as a reader until it is free; it
    // is still listed, so choosing it names that cause.
    if (DriveInUse(drive)) return true;
    _CDC_CAPABILITIES capabilities{};
    return CdcGetCapabilities(drive, capabilities) && (capabilities.writesCdR || capabilities.writesCdRw);
}

bool IsErasable(int media) { return media == kMediaCdRw || media == kMediaDvdMinusRw || media == kMediaDvdPlusRw; }

DiscLook LookAtDisc(_CDC_HANDLE1* drive) {
    DiscLook look;
    CdcRezeroUnit(drive);
    _CDC_CAPABILITIES capabilities{};
    _Array<_CDC_WRITE_SPEED_DESC> speeds;
    // A failure here returns the look as constructed: NoAnswer, no media.
    if (!CdcGetWriteSpeeds(drive, capabilities, speeds)) return look;
    if (!capabilities.writesCdR && !capabilities.writesCdRw) {
        look.state = DriveState::ReadOnly;
        return look;
    }
    bool ready = false;
    _CDC_DISC_INFO info{};
    if (!CdcTestUnitReady(drive, ready) || !ready || !CdcReadDiscInfo(drive, info)) {
        look.state = DriveState::NoDisc;
        return look;
    }
    look.state = DriveState::Disc;
    look.erasable = info.erasable;
    uint16_t profile = 0;
    _Array<_CDC_DEVICE_PROFILE> profiles;
    // Without a profile the disc is taken for a CD: CD-RW when erasable, else CD-R.
    if (!CdcGetProfiles(drive, profiles, &profile)) profile = 0;
    if (info.erasable) {
        look.kind = "CD-RW", look.media = kMediaCdRw;
        if (profile == burnprofile::kDvdMinusRw || profile == burnprofile::kDvdMinusRwSeq)
            look.kind = "DVD-RW", look.media = kMediaDvdMinusRw;
        else if (profile == burnprofile::kDvdPlusRw)
            look.kind = "DVD+RW", look.media = kMediaDvdPlusRw;
        return look;
    }
    look.kind = "CD-R", look.media = kMediaCdR;
    // Double-layer discs differ in kind only: a DVD+R DL is named so but gets kMediaDvdPlusR
    // (0x1B), as a DVD+R does.
    if (profile == burnprofile::kDvdPlusR)
        look.kind = "DVD+R", look.media = kMediaDvdPlusR;
    else if (profile == burnprofile::kDvdPlusRDl)
        look.kind = "DVD+R DL", look.media = kMediaDvdPlusR;
    else if (profile == burnprofile::kDvdMinusR)
        look.kind = "DVD-R", look.media = kMediaDvdMinusR;
    else if (profile == burnprofile::kDvdMinusRDl || profile == burnprofile::kDvdMinusRDlJump)
        look.kind = "DVD-R DL", look.media = kMediaDvdMinusR;
    return look;
}

bool DriveInUse(_CDC_HANDLE1* drive) { return CdcDriveInUse(drive); }

BurnReadiness CheckBurnReadiness(_CDC_HANDLE1* drive, int media) {
    // Such a drive shows no disc: the disc is not what keeps it from writing.
    if (DriveInUse(drive)) return BurnReadiness::InUse;
    _CDC_DISC_INFO info{};
    if (media == kMediaNone || !CdcReadDiscInfo(drive, info)) return BurnReadiness::Unreadable;
    // Tested before blankness, so even a blank DVD+RW reports Overwritable.
    if (media == kMediaDvdPlusRw) return BurnReadiness::Overwritable;
    if (IsBlank(info)) return BurnReadiness::Blank;
    return IsErasable(media) ? BurnReadiness::NotBlankRewritable : BurnReadiness::NotBlankWriteOnce;
}
