// The engine steps of the boot options dialog: its field parsers, the expert
// checks, the settings a boot image file implies, and OK's steps that set
// the open image's boot image (from a file, a floppy, or a multi-boot file).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "boot/floppy_reader.h"
#include "boot/multi_boot_apply.h"

class QuarnellControl;

// Message ids of the dialog, each with its English text (BootOptionText).
enum BootOptionText : int {
    kTextBadLoadSegment = 51,
    kTextBadSectorCount = 52,
    kTextNoBootFile = 53,
    kTextBootFileTooLarge = 54,
    kTextEmulationDoesNotFit = 50,
};
const char* BootOptionText(int textId);

// Hex digits, four bits each; decimal digits. Empty gives 0 and true; a
// value past 32 bits is refused rather than wrapped.
bool ParseHexDigits(std::string_view text, uint32_t& value);
bool ParseUnsignedDecimal(std::string_view text, uint32_t& value);

struct BootImageSettings {
    uint32_t mediaType = 0;  // 0 none, 1 1.2 MB, 2 1.44 MB, 3 2.88 MB, 4 hard disk
    uint32_t loadSegment = 0;
    uint32_t sectorCount = 1;
};

// The expert fields: 0, or the message id (51, 52) of the first bad one.
int CheckExpertSettings(std::string_view loadSegment, std::string_view sectorCount, uint32_t mediaType,
                        BootImageSettings& out);
// Whether a boot image file of `size` bytes, whose first bytes are `first`,
// can be emulated as the media type: floppies only at their own size, hard
// disks only with a partition table that ends inside the file (the BIOS
// would read past the image otherwise); any file without emulation. 0 or 50.
int CheckEmulationFits(uint32_t mediaType, uint64_t size, std::span<const uint8_t> first);
// What a boot image file implies without expert settings: 0, or 53 (no such
// file) or 54 (4 GiB or more).
int DeriveBootImageSettings(const char* path, BootImageSettings& out);

// The work file a floppy is read into.
inline constexpr const char* kFloppyWorkName = "tmpboot.img";

struct BootOptionRequest {
    bool fromFloppy = false;
    std::string imageFile;                          // when not from the floppy
    std::string floppyDevice = kDefaultFloppyDevice;
    bool expert = false;
    std::string loadSegment = "7C0";
    std::string sectorCount = "1";
    uint32_t mediaType = 2;
    FloppyReadProgress progress = nullptr;
    void* progressUser = nullptr;
    const std::atomic<bool>* cancel = nullptr;
};

// textId is a message id of the dialog (51 to 54), else code is the floppy
// reader's or SetBootImage's result; both 0 when the boot image was set.
struct BootOptionOutcome {
    int textId = 0;
    int code = 0;
};
// OK's steps short of setting the image's boot image: the fields checked,
// the floppy read into the work folder, the file and its settings.
BootOptionOutcome PrepareBootOption(const char* workFolder, const BootOptionRequest& request, std::string& path,
                                    BootImageSettings& settings);
BootOptionOutcome ApplyBootOption(QuarnellControl& image, const char* workFolder, const BootOptionRequest& request);

// Loads the project file and applies its menu; a load failure is the code
// with entry -1.
MultiBootApplyResult ApplyMultiBootFile(const char* mbiPath, QuarnellControl& image, const char* workFolder,
                                        MultiBootViews* views = nullptr);
