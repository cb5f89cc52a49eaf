/*
 * Builds one boot menu entry in steps that share the same item: first its kind, then its image
 * source, then its description and hot key. Each step makes its checks before it writes, so a
 * refused choice leaves the item as it was. A refusal comes back as a message id for WizardText or
 * as an engine code, with 0 for neither. FinishBootItem goes last, because it reads the source
 * fields that TakeImageSource sets to decide whether the node pointer stays.
 */
#include "document/boot_item_wizard.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "boot/boot_item_source.h"
#include "boot/multi_boot_script.h"
#include "byteio/engine_error.h"
#include "imagemodel/node_file.h"
#include "imagemodel/quarnell_control.h"

namespace {
constexpr int kFirstHardDiskItem = 2;
constexpr int kLastHardDiskItem = 5;
constexpr int kHardDiskItemBase = 126;  // item 2 is drive 0x80
}  // namespace

// An id outside the list gives an empty string rather than null. The texts are literals, so the
// caller frees nothing.
const char* WizardText(int textId) {
    switch (textId) {
        case kTextChooseBootType: return "You should choose one of boot-type at least";
        case kTextChooseImageFile: return "Please choose bootable image file!";
        case kTextImageNotBootable: return "The CD/DVD Image file isn't bootable!";
        case kTextEmptyDescription: return "The description can not be empty!";
        case kTextInvalidHotKey: return "The hot key is not valid, Please choose other hot key!";
        default: return "";
    }
}

int ChooseBootType(_CORVIN_BOOT_ITEM& item, BootTypeChoice choice) {
    switch (choice) {
        case BootTypeChoice::ImageFile: item.Kind = kBootItemImage; return 0;
        case BootTypeChoice::Floppy:
            item.Kind = kBootItemDrive;
            item.DriveNumber = 0;
            return 0;
        // The drive number stays as the item had it, since this choice alone does not say which of
        // the four hard disks is meant.
        case BootTypeChoice::HardDisk: item.Kind = kBootItemDrive; return 0;
        case BootTypeChoice::Reboot: item.Kind = kBootItemReboot; return 0;
        case BootTypeChoice::None: break;
    }
    return kTextChooseBootType;
}

uint8_t DriveNumberForItem(int itemIndex) {
    if (itemIndex >= kFirstHardDiskItem && itemIndex <= kLastHardDiskItem) return uint8_t(itemIndex + kHardDiskItemBase);
    return itemIndex == 1 ? 1 : 0;  // a typed text that is no item means A:
}

// The inverse of DriveNumberForItem for items 0 to 5: 0x82 is 130, and 130 - 126 gives item 4. A
// number without an item, such as 0x84, gives -1.
int DriveItemForNumber(uint8_t driveNumber) {
    if (driveNumber <= 1) return driveNumber;
    if (driveNumber >= 0x80 && driveNumber <= 0x83) return driveNumber - kHardDiskItemBase;
    return -1;
}

std::string BootImageFileName(const std::string& imagePath) {
    // Both separators: a path typed in the other system's style still names its file.
    const size_t slash = imagePath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
    // The dot is searched after the folders are cut off, so a dot in a folder name does no harm:
    // "/my.discs/boot" gives "boot.bif".
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name + ".bif";
}

namespace {

// Has three results: an engine code, 0 with textId set and exported untouched, or 0 with exported
// naming the new file. The caller must therefore test textId before it uses exported.
int ExportBootImage(const std::string& imagePath, const char* workFolder, std::string& exported, int& textId) {
    auto control = std::make_unique<QuarnellControl>();
    if (int rc = control->OpenImage(imagePath.c_str(), 0, nullptr, nullptr)) return rc;
    // A disc whose only boot images are further entries (UEFI) has no
    // initial image for a BIOS menu to start.
    if (!control->IsBootable() || !control->Boot().bootImageRun) {
        textId = kTextImageNotBootable;
        return 0;
    }
    exported = (std::filesystem::path(workFolder ? workFolder : ".") / BootImageFileName(imagePath)).string();
    // The save's code is kept before the image is closed, so the result of the close cannot
    // replace it.
    const int rc = control->SaveBootImage(exported.c_str(), 0);
    (void)control->CloseImage();
    return rc;
}

// A host file the menu could not start is refused when it is chosen; one
// that cannot be looked at is left to the open of the apply.
int CheckHostImage(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return kErrSuccess;
    return MenuCanStartImage(uint64_t(info.st_size)) ? kErrSuccess : kErrBootItemCannotStart;
}

// No node, or a node that is not a file, passes because there is no file size to judge. IsFile
// must be asked before the cast.
int CheckNodeImage(const QuarnellNodeObject* node) {
    if (!node || !node->IsFile()) return kErrSuccess;
    return MenuCanStartImage(static_cast<const QuarnellNodeFile*>(node)->size) ? kErrSuccess : kErrBootItemCannotStart;
}

// Flag, index and node change together with the path, so nothing of an earlier source inside an
// image remains beside the host file.
void TakeHostFile(_CORVIN_BOOT_ITEM& item, const std::string& path) {
    item.FromHostFile = 1;
    item.DataIndex = -1;
    item.SourceNode = nullptr;
    _CORVIN_BOOT_ITEM::SetText(item.ImagePath, path);
}

}  // namespace

WizardOutcome TakeImageSource(_CORVIN_BOOT_ITEM& item, const ImageSourceRequest& request, const char* workFolder) {
    // Stands before the test for an empty path, so keeping the present image needs no path.
    if (request.choice == ImageSourceChoice::NoChange) return {};
    if (request.path.empty()) return {kTextChooseImageFile, 0};
    switch (request.choice) {
        case ImageSourceChoice::OpenImageFile:
            // Judges the node the entry will end up with: the picked one, or its own when none was
            // picked.
            if (int rc = CheckNodeImage(request.node ? request.node : item.SourceNode)) return {0, rc};
            item.FromHostFile = 0;
            item.DataIndex = -1;
            if (request.node) item.SourceNode = request.node;
            _CORVIN_BOOT_ITEM::SetText(item.ImagePath, request.path);
            return {};
        case ImageSourceChoice::HostFile:
            if (int rc = CheckHostImage(request.path)) return {0, rc};
            TakeHostFile(item, request.path);
            return {};
        case ImageSourceChoice::ExportedFromImage: {
            std::string exported;
            int textId = 0;
            if (int rc = ExportBootImage(request.path, workFolder, exported, textId)) return {0, rc};
            if (textId) return {textId, 0};
            if (int rc = CheckHostImage(exported)) return {0, rc};
            TakeHostFile(item, exported);
            return {};
        }
        case ImageSourceChoice::Floppy: {
            // The size can be checked only once the floppy is in the file, so the item is changed
            // after both the read and the check succeed.
            if (int rc = ReadFloppyImageNT(request.floppyDevice, request.path, request.progress, request.progressUser,
                                           request.cancel))
                return {0, rc};
            if (int rc = CheckHostImage(request.path)) return {0, rc};
            TakeHostFile(item, request.path);
            return {};
        }
        case ImageSourceChoice::NoChange: break;
    }
    return {};
}

// Tries the keys in order and returns the first free one. With one entry that has no key and
// another whose key is named "b", A and B are taken and the result is 'C'.
uint16_t FreeHotKey(const CorvinMultiBootImage& model) {
    // The loader names a key by its letter or digit: a key with Shift held
    // is the same choice in the menu.
    const auto taken = [&](char key) {
        for (const auto& item : model.Items) {
            std::string name;
            // The menu script reads an entry without a key as "a".
            if (item && item->HotKey == 0 && key == 'A') return true;
            // The candidate is lowered before the comparison, so 'B' matches the name "b". Names
            // longer than one character cannot clash with a candidate.
            if (item && GetBootKeyName(item->HotKey, name) && name.size() == 1 &&
                name[0] == (key >= 'A' && key <= 'Z' ? char(key - 'A' + 'a') : key))
                return true;
        }
        return false;
    };
    for (const char* key = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"; *key; ++key)
        if (!taken(*key)) return uint16_t(uint8_t(*key));
    return uint16_t('A');
}

int FinishBootItem(_CORVIN_BOOT_ITEM& item, const std::string& description, uint16_t hotKey) {
    if (description.empty()) return kTextEmptyDescription;
    std::string name;
    if (!GetBootKeyName(hotKey, name)) return kTextInvalidHotKey;
    _CORVIN_BOOT_ITEM::SetText(item.Description, description);
    item.HotKey = hotKey;
    // The node stays only for an entry with neither a data index nor a host file. In the other
    // cases the pointer is cleared, so it cannot outlive the node unnoticed.
    if (item.DataIndex != -1 || item.FromHostFile == 1) item.SourceNode = nullptr;
    return 0;
}

std::string HotKeyCaption(uint16_t hotKey) {
    std::string name;
    if (!GetBootKeyName(hotKey, name)) {
        // The longest text, "0XFFFF", takes seven bytes with its end mark, so eight are enough.
        char code[8];
        std::snprintf(code, sizeof code, "0X%02X", unsigned(hotKey));
        return code;
    }
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return name;
}
