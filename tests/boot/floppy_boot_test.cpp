// A new floppy boots in qemu: its banner shows, then it starts the first
// hard disk when that disk's sector 0 ends in 55 AA, else it asks for a
// system disk.
#include <gtest/gtest.h>

#include "boot/fat_control.h"
#include "tests/boot/fat_image_fixtures.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/boot_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBootSeconds = 30;
constexpr const char* kDiskMarker = "HARD-DISK-SECTOR-ZERO";

// One sector of 16-bit code that prints the marker through the BIOS and stops.
std::vector<uint8_t> MarkerDisk() {
    std::vector<uint8_t> disk(1024 * 1024, 0);
    const uint8_t code[] = {
        0x31, 0xC0,              // xor ax, ax
        0x8E, 0xD8,              // mov ds, ax
        0xBE, 0x40, 0x7C,        // mov si, 7C40h
        0xAC,                    // next: lodsb
        0x08, 0xC0,              // or al, al
        0x74, 0x09,              // jz done
        0xB4, 0x0E,              // mov ah, 0Eh
        0xBB, 0x07, 0x00,        // mov bx, 7
        0xCD, 0x10,              // int 10h
        0xEB, 0xF2,              // jmp next
        0xF4, 0xEB, 0xFD,        // done: hlt; jmp done
    };
    std::copy(std::begin(code), std::end(code), disk.begin());
    const std::string text = std::string("\r\n") + kDiskMarker + "\r\n";
    std::copy(text.begin(), text.end(), disk.begin() + 0x40);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    return disk;
}

TEST(FloppyBoot, BannerThenTheHardDiskOrTheSecondMessage) {
    REQUIRE_TOOL("qemu-system-x86_64");
    testsupport::ScratchDir dir;
    auto doc = fatimage::NewFloppy(dir.path(), 0);
    ASSERT_TRUE(doc);
    const fs::path floppy = doc->TempPath;
    doc.reset();
    const fs::path disk = dir / "disk.img";
    testsupport::WriteFileBytes(disk, MarkerDisk());

    std::string console;
    EXPECT_TRUE(bootfixtures::BootsInQemu({{}, floppy, disk}, kDiskMarker, kBootSeconds, console)) << console;
    EXPECT_NE(console.find("No Systemdisk. Booting from harddisk"), std::string::npos) << console;

    // A disk whose sector 0 does not end in 55 AA is not started.
    std::vector<uint8_t> blank = MarkerDisk();
    blank[510] = blank[511] = 0;
    testsupport::WriteFileBytes(disk, blank);
    EXPECT_TRUE(bootfixtures::BootsInQemu({{}, floppy, disk}, "Insert Systemdisk and press any key.", kBootSeconds,
                                          console))
        << console;
    EXPECT_EQ(console.find(kDiskMarker), std::string::npos);
}

}  // namespace
