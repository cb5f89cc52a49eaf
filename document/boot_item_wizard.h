// The engine of the boot item wizard: the rules of its Next and Finish
// buttons that build one menu entry. The form keeps its pages and controls.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "boot/floppy_reader.h"
#include "boot/multi_boot_image.h"

class QuarnellNodeObject;

// Message ids of the wizard (WizardText gives the English texts).
enum BootWizardText : int {
    kTextChooseBootType = 83,
    kTextChooseImageFile = 84,
    kTextImageNotBootable = 85,
    kTextEmptyDescription = 181,
    kTextInvalidHotKey = 182,
};
const char* WizardText(int textId);

enum class BootTypeChoice { None, ImageFile, Floppy, HardDisk, Reboot };
// The first page's Next: sets the kind (and drive 0 for the floppy); 0 or 83.
int ChooseBootType(_CORVIN_BOOT_ITEM& item, BootTypeChoice choice);

// The drive box: items 0 and 1 are A: and B:, 2 to 5 the hard disks.
uint8_t DriveNumberForItem(int itemIndex);
int DriveItemForNumber(uint8_t driveNumber);

enum class ImageSourceChoice { NoChange, OpenImageFile, HostFile, ExportedFromImage, Floppy };
struct ImageSourceRequest {
    ImageSourceChoice choice = ImageSourceChoice::OpenImageFile;
    // The edit's text: the node's path, the host file, the image file, or
    // the floppy's target file.
    std::string path;
    // The file picked in the open image; none keeps the entry's own node.
    QuarnellNodeObject* node = nullptr;
    std::string floppyDevice = kDefaultFloppyDevice;
    FloppyReadProgress progress = nullptr;
    void* progressUser = nullptr;
    const std::atomic<bool>* cancel = nullptr;
};
struct WizardOutcome {
    int textId = 0;  // 84 or 85
    int code = 0;    // the engine's code of an open, export or floppy read
    bool Taken() const { return textId == 0 && code == 0; }
};
// The image page's Next: on success the entry takes the source; otherwise
// it keeps its previous image.
WizardOutcome TakeImageSource(_CORVIN_BOOT_ITEM& item, const ImageSourceRequest& request, const char* workFolder);

// "linux.cd.iso" gives "linux.cd.bif": the file name cut at its last '.'.
std::string BootImageFileName(const std::string& imagePath);

// The hot key a new entry starts with: the first of A-Z, then 1-9 and 0,
// that no entry of the menu has yet ('A' when all are taken).
uint16_t FreeHotKey(const CorvinMultiBootImage& model);

// Finish: 0, or 181 (no description) or 182 (a key without a name).
int FinishBootItem(_CORVIN_BOOT_ITEM& item, const std::string& description, uint16_t hotKey);

// What the hot key box shows for a key: the loader's name of it in capitals,
// or its code in hex ("0x2A") when the loader has no name for it.
std::string HotKeyCaption(uint16_t hotKey);
