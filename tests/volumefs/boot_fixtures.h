// Bootable images made by xorriso and genisoimage for the El Torito tests,
// and what those tools report about them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bootfixtures {

// Where Debian's isolinux and syslinux-common packages put their files.
inline const char* kIsolinuxBin = "/usr/lib/ISOLINUX/isolinux.bin";
inline const char* kLdlinuxC32 = "/usr/lib/syslinux/modules/bios/ldlinux.c32";
// What isolinux.cfg has isolinux print once it has found its configuration
// file (and ldlinux.c32) in the image's directories.
inline const char* kBootMarker = "quarnell-boot-reached-config";

// Debian's grub-rescue-pc package: a CD made by grub-mkrescue, whose
// no-emulation loader boot/grub/i386-pc/eltorito.img reads the rest of itself
// through its boot information table.
inline const char* kGrubRescueCd = "/usr/lib/grub-rescue/grub-rescue-cdrom.iso";
inline const char* kGrubLoaderPath = "boot/grub/i386-pc/eltorito.img";
// What GRUB's menu shows (on the BIOS screen) once it has read its
// configuration from the disc.
inline const char* kGrubMenuMarker = "Press enter to boot the selected OS";
// False, with a test failure naming the package, when the CD is missing.
bool RequireGrubRescueCd();
// The boot information table of the initial boot image of an image, checked
// against the image itself: the primary descriptor at 16, the image's own
// sector (as xorriso reports it), its length and the checksum of its bytes.
void ExpectTrueBootInfoTable(const std::filesystem::path& iso, uint32_t length);

// Debian's ovmf package: UEFI firmware for qemu, which prints to the serial
// console.
inline const char* kOvmfFirmware = "/usr/share/ovmf/OVMF.fd";
// A 1.44 MB FAT image holding EFI/BOOT/BOOTX64.EFI, a GRUB that says
// `marker` on the console when UEFI firmware starts it (made with
// grub-efi-amd64-bin's modules); false with a test failure when a tool or
// the modules are missing.
bool MakeUefiFatImage(const std::filesystem::path& image, const std::string& marker);

// A tree with isolinux/isolinux.bin, ldlinux.c32 and an isolinux.cfg that
// talks on the first serial port, a 1.44 MB FAT floppy image floppy.img, a
// 4,000 KiB FAT image efi.img and a hard-disk image hd.img (one partition).
// Returns false (with a test failure) when a tool or file is missing.
bool MakeBootTree(const std::filesystem::path& root);

// Runs "tool ARGS -o out root" (xorriso through its mkisofs mode); false on
// failure.
bool MakeIso(const std::string& tool, const std::string& args, const std::filesystem::path& root,
             const std::filesystem::path& out);

// An ISOLINUX disc (the tree of MakeBootTree in root) whose second entry
// boots a FAT image without a partition table as a hard disk, hidden from
// both trees: an entry whose size its catalog cannot tell. False (with a
// test failure) when a tool fails.
bool MakeUnsizableEntryDisc(const std::filesystem::path& root, const std::filesystem::path& out);

// A disc whose initial entry boots a bare FAT volume (no partition table) as
// a hard disk and whose second entry is a UEFI FAT image holding a GRUB that
// says `marker` (MakeUefiFatImage), both hidden from the trees: its first
// entry's size cannot be told. False (with a test failure) when a tool fails.
bool MakeUnsizableFirstEntryDisc(const std::filesystem::path& root, const std::filesystem::path& out,
                                 const std::string& marker);

// One line "El Torito boot img" of xorriso -report_el_torito plain.
struct ReportedImage {
    std::string platform;   // BIOS, UEFI ...
    bool bootable = false;  // the entry's indicator: "y" or "n"
    std::string emulation;  // none, fd1.2, fd1.4, fd2.8, hd
    uint32_t loadSegment = 0;
    uint32_t loadSize = 0;
    uint32_t lba = 0;
    uint32_t hdSectors = 0;  // "hdsiz/512" line, 0 when none
};
struct ElToritoReport {
    uint32_t catalogSector = 0;
    std::vector<ReportedImage> images;
};
ElToritoReport ReportElTorito(const std::filesystem::path& iso);

// "Bootoff" and "Nsect" of isoinfo -d for the initial entry; false when
// isoinfo named no El Torito boot record.
bool IsoinfoDefaultEntry(const std::filesystem::path& iso, uint32_t& loadSector, uint32_t& sectorCount,
                         uint32_t& mediaType);

// Boots the image as a CD in qemu (no display, serial console on standard
// output) and waits up to timeoutSeconds for `text` on the console. The
// console output is returned in `console`.
bool BootsInQemu(const std::filesystem::path& iso, const std::string& text, int timeoutSeconds,
                 std::string& console);

// What the machine boots from: a CD, or a floppy (drive A:, booted first)
// with or without a hard disk beside it. Floppies and hard disks talk through
// the BIOS screen, which the firmware then copies to the serial console.
struct BootMedia {
    std::filesystem::path cdrom;
    std::filesystem::path floppy;
    std::filesystem::path hardDisk;
};
bool BootsInQemu(const BootMedia& media, const std::string& text, int timeoutSeconds, std::string& console);

// How the machine is watched and driven besides.
struct BootConsole {
    // A CD whose programs talk through the BIOS screen (as floppies do).
    bool cdScreenOnSerial = false;
    // Typed on the serial console, which the firmware takes as keys, once
    // keysAfter has shown on it.
    std::string keys;
    std::string keysAfter;
};
// firmware: the firmware's image (qemu -bios); empty: the BIOS qemu carries.
bool BootsInQemu(const BootMedia& media, const BootConsole& drive, const std::string& text, int timeoutSeconds,
                 std::string& console, const std::string& firmware = {});

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file, uint64_t offset, size_t count);
void WriteBytes(const std::filesystem::path& file, uint64_t offset, const std::vector<uint8_t>& bytes);

}  // namespace bootfixtures
