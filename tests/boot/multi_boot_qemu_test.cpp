// A menu applied by the engine and saved boots in qemu into each kind of
// entry: a no-emulation program, a syslinux floppy, the first hard disk, and
// a reboot.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "boot/driver_resource.h"
#include "byteio/engine_error.h"
#include "boot/multi_boot_apply.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/boot/multi_boot_fixtures.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/boot_fixtures.h"

namespace fs = std::filesystem;
using mbitest::Add;

namespace {

constexpr int kBootSeconds = 25;
constexpr const char* kMenuShown = "Hit the key of choice:";
constexpr const char* kProgramMarker = "NO-EMULATION-ENTRY-REACHED";
constexpr const char* kFloppyMarker = "FLOPPY-ENTRY-SYSLINUX-CONFIG";
constexpr const char* kDiskMarker = "HARD-DISK-ENTRY-SECTOR-ZERO";

// A program that prints its text through the BIOS and stops: as a
// no-emulation image (origin 7C00) or as a disk's sector 0.
bool MakeMarkerProgram(const fs::path& dir, const std::string& name, const std::string& text, bool bootSector) {
    const fs::path source = dir / (name + ".asm");
    testsupport::WriteTextFile(source, "bits 16\norg 0x7C00\n xor ax, ax\n mov ds, ax\n mov si, msg\n"
                                       "next: lodsb\n or al, al\n jz done\n mov ah, 0x0E\n mov bx, 7\n int 0x10\n"
                                       " jmp next\ndone: hlt\n jmp done\nmsg db 13, 10, '" + text + "', 13, 10, 0\n" +
                                       (bootSector ? "times 510 - ($ - $$) db 0\ndw 0xAA55\n" : ""));
    return testsupport::RunCommand("nasm -f bin -o " + testsupport::ShellQuote((dir / name).string()) + " " +
                                   testsupport::ShellQuote(source.string()))
               .status == 0;
}

// A program of exactly `bytes` bytes whose text lies in its last 64 bytes, so
// that it prints only when it was loaded whole.
bool MakeLongProgram(const fs::path& dir, const std::string& name, const std::string& text, uint64_t bytes) {
    const fs::path source = dir / (name + ".asm");
    const std::string size = std::to_string(bytes);
    testsupport::WriteTextFile(source, "bits 16\norg 0x7C00\n mov ax, (0x7C00 + (msg - $$)) >> 4\n mov ds, ax\n"
                                       " mov si, (0x7C00 + (msg - $$)) & 0xF\n"
                                       "next: lodsb\n or al, al\n jz done\n mov ah, 0x0E\n mov bx, 7\n int 0x10\n"
                                       " jmp next\ndone: hlt\n jmp done\ntimes " + size + " - 64 - ($ - $$) db 0\n"
                                       "msg db 13, 10, '" + text + "', 13, 10, 0\ntimes " + size + " - ($ - $$) db 0\n");
    return testsupport::RunCommand("nasm -f bin -o " + testsupport::ShellQuote((dir / name).string()) + " " +
                                   testsupport::ShellQuote(source.string()))
               .status == 0;
}

// A 1.44 MB FAT floppy with syslinux on it, whose configuration says the marker.
bool MakeSyslinuxFloppy(const fs::path& dir, const fs::path& floppy) {
    const fs::path cfg = dir / "syslinux.cfg";
    testsupport::WriteTextFile(cfg, "SAY " + std::string(kFloppyMarker) + "\nPROMPT 0\n");
    const std::string f = testsupport::ShellQuote(floppy.string());
    return testsupport::RunCommand("mkfs.fat -C " + f + " 1440 >/dev/null && syslinux --install " + f +
                                   " && mcopy -i " + f + " " + testsupport::ShellQuote(cfg.string()) +
                                   " ::syslinux.cfg")
               .status == 0;
}

class MultiBootQemu : public ::testing::Test {
protected:
    // Entries: n the program (default), f the floppy, h the first hard disk,
    // r reboot. A timeout of 0 waits for a key.
    fs::path MakeDisc(int timeout) {
        for (const char* tool : {"nasm", "mkfs.fat", "syslinux", "mcopy"})
            if (!testsupport::RequireTool(tool)) return {};
        fs::create_directories(dir_ / "work");
        if (!MakeMarkerProgram(dir_.path(), "program.bin", kProgramMarker, false) ||
            !MakeMarkerProgram(dir_.path(), "disk.bin", kDiskMarker, true) ||
            !MakeSyslinuxFloppy(dir_.path(), dir_ / "floppy.img")) {
            ADD_FAILURE() << "fixture tools failed";
            return {};
        }
        fs::resize_file(dir_ / "disk.bin", 1024 * 1024);
        CorvinMultiBootImage model;
        model.ResetToDefault();
        model.TimeoutEnabled = timeout > 0;
        model.TimeoutSeconds = timeout;
        model.DefaultItem = Add(model, kBootItemImage, 'N', "program", dir_ / "program.bin");
        Add(model, kBootItemImage, 'F', "floppy", dir_ / "floppy.img");
        Add(model, kBootItemDrive, 'H', "disk", {}, 0x80);
        Add(model, kBootItemReboot, 'R', "reboot");
        QuarnellControl image;
        if (image.NewImage() != 0) return {};
        const MultiBootApplyResult applied = ApplyMultiBootToImage(model, image, (dir_ / "work").c_str());
        EXPECT_EQ(applied.code, 0) << applied.entry;
        const fs::path iso = dir_ / "menu.iso";
        EXPECT_EQ(image.WriteImage(iso.c_str(), nullptr, nullptr), 0);
        image.CloseImage();
        return iso;
    }
    // The disc with the test disk as the first hard disk, keys typed once
    // the menu shows.
    bool Boots(const fs::path& iso, const std::string& keys, const std::string& text, std::string& console) {
        return bootfixtures::BootsInQemu({iso, {}, dir_ / "disk.bin"}, {true, keys, kMenuShown}, text, kBootSeconds,
                                         console);
    }
    testsupport::ScratchDir dir_;
};

TEST_F(MultiBootQemu, MenuTimesOutIntoTheDefaultEntry) {
    const fs::path iso = MakeDisc(2);
    ASSERT_FALSE(iso.empty());
    std::string console;
    EXPECT_TRUE(Boots(iso, {}, kProgramMarker, console)) << console;
    EXPECT_NE(console.find(kMenuShown), std::string::npos);
    EXPECT_NE(console.find("* program"), std::string::npos);
}

TEST_F(MultiBootQemu, TypedKeysStartTheirEntries) {
    const fs::path iso = MakeDisc(0);
    ASSERT_FALSE(iso.empty());
    struct Case {
        const char* key;
        const char* marker;
    };
    for (const Case& c : {Case{"f", kFloppyMarker}, Case{"h", kDiskMarker}, Case{"n", kProgramMarker}}) {
        std::string console;
        EXPECT_TRUE(Boots(iso, c.key, c.marker, console))
            << c.key << "\n" << console;
    }
    // "reboot" resets the machine, which ends qemu (-no-reboot) long before
    // its time is up.
    std::string console;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Boots(iso, "r", "never shown", console));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kBootSeconds - 5)) << console;
    EXPECT_NE(console.find(kMenuShown), std::string::npos) << console;
}

// The menu reads whole 2,048-byte sectors below itself: the largest program
// the editor takes (240 sectors) is loaded whole and runs; one byte more is
// refused by the editor, and by the menu program itself when a script names
// it, instead of being read over the menu program.
TEST_F(MultiBootQemu, LargestProgramRunsAndLargerOnesAreRefused) {
    ASSERT_TRUE(testsupport::RequireTool("nasm"));
    ASSERT_TRUE(MakeLongProgram(dir_.path(), "largest.bin", "LARGEST-PROGRAM-RAN-WHOLE", 491520));
    fs::create_directories(dir_ / "work");
    for (uint64_t bytes : {491521u, 492544u}) {
        SCOPED_TRACE(bytes);
        const fs::path larger = dir_ / ("larger" + std::to_string(bytes) + ".bin");
        testsupport::WriteFileBytes(larger, std::vector<uint8_t>(bytes, 0x90));
        CorvinMultiBootImage model;
        model.ResetToDefault();
        Add(model, kBootItemImage, 'L', "larger", larger);
        QuarnellControl image;
        ASSERT_EQ(image.NewImage(), 0);
        EXPECT_EQ(ApplyMultiBootToImage(model, image, (dir_ / "work").c_str()).code, kErrBootItemCannotStart);
        EXPECT_FALSE(image.IsBootable());
    }

    CorvinMultiBootImage model;
    model.ResetToDefault();
    model.TimeoutEnabled = true;
    model.TimeoutSeconds = 1;
    model.DefaultItem = Add(model, kBootItemImage, 'N', "largest", dir_ / "largest.bin");
    QuarnellControl image;
    ASSERT_EQ(image.NewImage(), 0);
    ASSERT_EQ(ApplyMultiBootToImage(model, image, (dir_ / "work").c_str()).code, 0);
    const fs::path iso = dir_ / "largest.iso";
    ASSERT_EQ(image.WriteImage(iso.c_str(), nullptr, nullptr), 0);
    image.CloseImage();
    std::string console;
    EXPECT_TRUE(bootfixtures::BootsInQemu({iso, {}, {}}, {true, {}, {}}, "LARGEST-PROGRAM-RAN-WHOLE", kBootSeconds,
                                          console))
        << console;

    // A disc whose script runs a program one byte too large.
    fs::create_directories(dir_ / "disc");
    const fs::path script = dir_ / "disc" / "mboot.mbt", program = dir_ / "disc" / "mboot.bin",
                   loader = dir_ / "loader.bin", big = dir_ / "disc" / "big.bin";
    testsupport::WriteTextFile(script, std::string(":start\r\nrun big.bin\r\nprint AFTER-THE-REFUSAL\r\n") + '\0');
    testsupport::WriteFileBytes(big, std::vector<uint8_t>(491521, 0x90));
    ASSERT_EQ(ExtractDriverResource(program.c_str(), nullptr, kMenuProgramResourceId), 1);
    ASSERT_EQ(ExtractDriverResource(loader.c_str(), nullptr, kLoaderResourceId), 1);
    QuarnellControl scripted;
    ASSERT_EQ(scripted.NewImage(), 0);
    for (const fs::path& file : {script, program, big}) ASSERT_EQ(scripted.Root()->AddHostPath(file.c_str(), nullptr), 0);
    ASSERT_EQ(scripted.SetBootImage(loader.c_str(), 0, 0x7C0, 4), 0);
    const fs::path bigIso = dir_ / "big.iso";
    ASSERT_EQ(scripted.WriteImage(bigIso.c_str(), nullptr, nullptr), 0);
    scripted.CloseImage();
    EXPECT_TRUE(bootfixtures::BootsInQemu({bigIso, {}, {}}, {true, {}, {}}, "AFTER-THE-REFUSAL", kBootSeconds, console))
        << console;
    EXPECT_NE(console.find("The boot image is too large to load: big.bin"), std::string::npos) << console;
}

// What the menu program does with a script that goes wrong: unknown lines
// are skipped; a missing label, file or folder is named and the script
// starts again at ":start" (where the next typed key leads elsewhere).
TEST_F(MultiBootQemu, MissingLabelFileAndFolderGoBackToStart) {
    fs::create_directories(dir_ / "disc");
    const fs::path script = dir_ / "disc" / "mboot.mbt", program = dir_ / "disc" / "mboot.bin",
                   loader = dir_ / "loader.bin";
    testsupport::WriteTextFile(script, std::string(":start\r\nprint MENU-START\r\nfrobnicate this line\r\n"
                                                   "getkey\r\nonkey x goto nowhere\r\nonkey y goto second\r\n"
                                                   "cd nofolder\r\n:second\r\nrun missing.bin\r\n") +
                                           '\0' + "print NEVER-SHOWN\r\n");
    ASSERT_EQ(ExtractDriverResource(program.c_str(), nullptr, kMenuProgramResourceId), 1);
    ASSERT_EQ(ExtractDriverResource(loader.c_str(), nullptr, kLoaderResourceId), 1);
    QuarnellControl image;
    ASSERT_EQ(image.NewImage(), 0);
    ASSERT_EQ(image.Root()->AddHostPath(script.c_str(), nullptr), 0);
    ASSERT_EQ(image.Root()->AddHostPath(program.c_str(), nullptr), 0);
    ASSERT_EQ(image.SetBootImage(loader.c_str(), 0, 0x7C0, 4), 0);
    const fs::path iso = dir_ / "broken.iso";
    ASSERT_EQ(image.WriteImage(iso.c_str(), nullptr, nullptr), 0);
    image.CloseImage();

    std::string console;
    EXPECT_TRUE(bootfixtures::BootsInQemu({iso, {}, {}}, {true, "xyz", "MENU-START"}, "Folder not found: nofolder",
                                          kBootSeconds, console))
        << console;
    EXPECT_NE(console.find("Label not found: nowhere"), std::string::npos) << console;
    EXPECT_NE(console.find("Boot image not found: missing.bin"), std::string::npos) << console;
    EXPECT_EQ(console.find("NEVER-SHOWN"), std::string::npos);
    size_t starts = 0;
    for (size_t at = 0; (at = console.find("MENU-START", at)) != std::string::npos; ++at) ++starts;
    EXPECT_GE(starts, 3u) << console;
}

}  // namespace
