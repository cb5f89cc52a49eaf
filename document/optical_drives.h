// The machine's optical drives and the disc in one of them, as the front ends
// see them: the drive list and which drives record, and one look at a
// drive that says whether it answers, can write, holds a disc and of which
// kind. A front end that waits for a disc polls Look and shows the states.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _CDC_HANDLE1;

// Media codes: CD-R, CD-RW, else the disc's DVD profile (double-layer discs
// are burned as their single-layer kin).
inline constexpr int kMediaNone = 0;
inline constexpr int kMediaCdR = 1;
inline constexpr int kMediaCdRw = 2;
inline constexpr int kMediaDvdMinusR = 0x11;
inline constexpr int kMediaDvdMinusRw = 0x13;
inline constexpr int kMediaDvdPlusRw = 0x1A;
inline constexpr int kMediaDvdPlusR = 0x1B;

// The largest transfer a drive that names none takes.
uint32_t DefaultMaxTransfer();

struct OpticalDrive {
    _CDC_HANDLE1* handle = nullptr;
    uint32_t maxTransfer = 0;
    std::string name;
};

// Whether the drive writes CD-R or CD-RW (asked of the drive each time); a
// recorder another program or burn holds counts as one (DriveInUse).
bool DriveIsRecordable(_CDC_HANDLE1* drive);

// The drives of the machine while the scan lives: the device layer is held
// from the constructor to the destructor, and the handles are valid only as
// long. The constructor first waits for a start of the layer still running
// (StartOpticalDrivesBeside), so it belongs off a window's thread; while a
// scan lives, the layer is neither started anew nor shut down.
class OpticalDriveScan {
public:
    OpticalDriveScan();
    ~OpticalDriveScan();
    OpticalDriveScan(const OpticalDriveScan&) = delete;
    OpticalDriveScan& operator=(const OpticalDriveScan&) = delete;
    const std::vector<OpticalDrive>& Drives() const { return drives_; }

private:
    std::vector<OpticalDrive> drives_;
    // The handles are shared for the scan's life: a drive stays alive until
    // the last read through it returned, also when the layer shuts down
    // meanwhile (a program that ends under a read that hangs).
    std::vector<std::shared_ptr<_CDC_HANDLE1>> owners_;
    uint64_t started_ = 0;
};

enum class DriveState {
    NoAnswer,  // the drive gave no write capabilities (no disc, or still spinning up)
    ReadOnly,  // the drive writes no CD
    NoDisc,    // not ready, or no disc information
    Disc,      // a disc: media, erasable and kind say which
};

struct DiscLook {
    DriveState state = DriveState::NoAnswer;
    int media = kMediaNone;
    bool erasable = false;
    const char* kind = "";  // "CD-RW", "DVD+R DL", ...
};

// One look at the drive (it is rezeroed first, as a disc just inserted needs).
DiscLook LookAtDisc(_CDC_HANDLE1* drive);
bool IsErasable(int media);

// What a burn finds on the disc before it writes.
enum class BurnReadiness {
    Unreadable,          // the disc information does not come
    Blank,               // ready to be written
    Overwritable,        // a DVD+RW: written over as it stands
    NotBlankWriteOnce,   // holds data and cannot be erased
    NotBlankRewritable,  // holds data; an erase makes it blank
    InUse,               // another program or burn holds the recorder
};
BurnReadiness CheckBurnReadiness(_CDC_HANDLE1* drive, int media);
// Another program or burn holds the recorder (an emulated recorder's store
// locked by another drive): it writes nothing until that ends.
bool DriveInUse(_CDC_HANDLE1* drive);
