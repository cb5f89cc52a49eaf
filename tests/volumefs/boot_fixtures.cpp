/*
 * Builds small boot images and discs, reads back what xorriso and isoinfo report about them, and
 * boots them in qemu to look for a text on the console. The disc makers fill a directory tree and
 * hand it to MakeIso, which runs the mastering tool through the shell. Makers return false when a
 * needed file is missing or a command fails, so callers must check before using the output.
 * Helpers share no state in memory, but several leave working files beside the image they were
 * given.
 */
#include "tests/volumefs/boot_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace bootfixtures {

namespace {

// 4096 sectors of 512 bytes make a 2 MiB disk. The partition starts at sector 63 and takes the
// remaining 4033.
constexpr uint32_t kHardDiskSectors = 4096;
constexpr uint32_t kHardDiskPartitionStart = 63;

// Makes a disk with only a partition table: one active entry and the boot signature. The
// partition's contents are zeros, so there is no filesystem and no boot code.
std::vector<uint8_t> HardDiskImage() {
    std::vector<uint8_t> disk(size_t(kHardDiskSectors) * 512, 0);
    const uint32_t length = kHardDiskSectors - kHardDiskPartitionStart;
    // The first of the four 16-byte partition entries in an MBR starts at byte 446.
    uint8_t* part = disk.data() + 446;
    part[0] = 0x80;
    part[4] = 0x06;  // FAT16
    // Start and length are stored with the low byte first: 4033 is 0x0FC1 and becomes C1 0F 00 00.
    for (int i = 0; i < 4; ++i) {
        part[8 + i] = uint8_t(kHardDiskPartitionStart >> (8 * i));
        part[12 + i] = uint8_t(length >> (8 * i));
    }
    disk[510] = 0x55;
    disk[511] = 0xAA;
    return disk;
}

}  // namespace

// Fills `root` with an isolinux loader, its configuration and three further images for hard disk,
// floppy and EFI entries. `root` should be fresh: copy_file throws if its target exists, and
// mkfs.fat -C does not overwrite a file.
bool MakeBootTree(const fs::path& root) {
    if (!testsupport::RequireTool("mkfs.fat")) return false;
    for (const char* file : {kIsolinuxBin, kLdlinuxC32}) {
        if (!fs::exists(file)) {
            ADD_FAILURE() << file << " is missing: run scripts/deps.sh --test as root to install isolinux and syslinux-common";
            return false;
        }
    }
    fs::create_directories(root / "isolinux");
    fs::copy_file(kIsolinuxBin, root / "isolinux" / "isolinux.bin");
    fs::copy_file(kLdlinuxC32, root / "isolinux" / "ldlinux.c32");
    // SERIAL sends the loader's output to the first serial port as well, which is how the marker
    // reaches the console log.
    testsupport::WriteTextFile(root / "isolinux" / "isolinux.cfg",
                               "SERIAL 0 115200\nSAY " + std::string(kBootMarker) + "\nPROMPT 0\n");
    testsupport::WriteFileBytes(root / "hd.img", HardDiskImage());
    // The sizes are in KiB. 1440 makes a standard 1.44 MB floppy; 4000 matches no floppy format.
    const std::string floppy = "mkfs.fat -C " + ShellQuote((root / "floppy.img").string()) + " 1440 >/dev/null";
    const std::string efi = "mkfs.fat -C " + ShellQuote((root / "efi.img").string()) + " 4000 >/dev/null";
    return RunCommand(floppy).status == 0 && RunCommand(efi).status == 0;
}

// Makes a FAT image whose boot program prints `marker` when UEFI firmware starts it. The
// configuration and the program stay beside the image as .cfg and .efi.
bool MakeUefiFatImage(const fs::path& image, const std::string& marker) {
    for (const char* tool : {"grub-mkimage", "mkfs.fat", "mmd", "mcopy"})
        if (!testsupport::RequireTool(tool)) return false;
    // The grub-mkimage tool can be installed without the modules for this target, so one module
    // file is checked for separately.
    if (!fs::exists("/usr/lib/grub/x86_64-efi/echo.mod")) {
        ADD_FAILURE() << "GRUB's x86_64-efi modules are missing: run scripts/deps.sh --test as root to install "
                         "grub-efi-amd64-bin";
        return false;
    }
    const fs::path config = image.string() + ".cfg", program = image.string() + ".efi";
    // The configuration is built into the program and uses the echo command, so the echo module
    // has to be named in the command below.
    testsupport::WriteTextFile(config, "echo " + marker + "\n");
    const std::string f = ShellQuote(image.string());
    // The steps are joined with && and stop at the first failure, so one exit status covers them
    // all. The directories must exist before the copy, and BOOTX64.EFI in EFI/BOOT is the path
    // x86-64 firmware tries on removable media.
    const std::string command = "grub-mkimage -O x86_64-efi -o " + ShellQuote(program.string()) +
                                " -p /EFI/BOOT -c " + ShellQuote(config.string()) + " echo && mkfs.fat -C " + f +
                                " 1440 >/dev/null && mmd -i " + f + " ::EFI ::EFI/BOOT && mcopy -i " + f + " " +
                                ShellQuote(program.string()) + " ::EFI/BOOT/BOOTX64.EFI";
    const bool ok = RunCommand(command).status == 0;
    if (!ok) ADD_FAILURE() << "failed: " << command;
    return ok;
}

bool RequireGrubRescueCd() {
    if (fs::exists(kGrubRescueCd)) return true;
    ADD_FAILURE() << kGrubRescueCd << " is missing: run scripts/deps.sh --test as root to install grub-rescue-pc";
    return false;
}

// Checks the boot info table at bytes 8 to 23 of the first boot image against the disc itself.
// `length` is the loader's size in bytes. It returns nothing because the ASSERT macros need a void
// function, so after a failure here the caller runs on.
void ExpectTrueBootInfoTable(const fs::path& iso, uint32_t length) {
    const auto report = ReportElTorito(iso);
    ASSERT_FALSE(report.images.empty()) << iso;
    const uint32_t sector = report.images[0].lba;
    const auto loader = ReadBytes(iso, uint64_t(sector) * 2048, length);
    ASSERT_EQ(loader.size(), length);
    // Each byte is widened before its shift; shifting a promoted int by 24 could overflow into the
    // sign bit.
    auto le32 = [&](size_t at) {
        return uint32_t(loader[at]) | uint32_t(loader[at + 1]) << 8 | uint32_t(loader[at + 2]) << 16 |
               uint32_t(loader[at + 3]) << 24;
    };
    std::vector<uint8_t> padded(loader);
    // Rounds up to whole 32-bit words, so the sum cannot read past the end: 2049 bytes become
    // 2052, and 2048 stay 2048.
    padded.resize((padded.size() + 3) / 4 * 4, 0);
    uint32_t sum = 0;
    // The sum starts at byte 64 because the table lies before it and would otherwise change its
    // own checksum. Overflow wraps modulo 2^32, as the format expects.
    for (size_t i = 64; i < padded.size(); i += 4)
        sum += uint32_t(padded[i]) | uint32_t(padded[i + 1]) << 8 | uint32_t(padded[i + 2]) << 16 |
               uint32_t(padded[i + 3]) << 24;
    // 16 is the sector of the primary volume descriptor.
    EXPECT_EQ(le32(8), 16u);
    EXPECT_EQ(le32(12), sector);
    EXPECT_EQ(le32(16), length);
    EXPECT_EQ(le32(20), sum);
}

// `args` goes to the shell as it stands, so callers quote paths inside it; `out` and `root` are
// quoted here. The tool's own output is discarded, and a failure reports the whole command so it
// can be rerun by hand.
bool MakeIso(const std::string& tool, const std::string& args, const fs::path& root, const fs::path& out) {
    if (!testsupport::RequireTool(tool)) return false;
    // xorriso takes mkisofs options only in its emulation mode.
    const std::string program = tool == "xorriso" ? "xorriso -as mkisofs" : tool;
    const std::string command = program + " -quiet " + args + " -o " + ShellQuote(out.string()) + " " +
                                ShellQuote(root.string()) + " >/dev/null 2>&1";
    const bool ok = RunCommand(command).status == 0;
    if (!ok) ADD_FAILURE() << "failed: " << command;
    return ok;
}

// Makes a disc whose second boot entry is a hard disk image formatted whole as one filesystem,
// unlike the partitioned hd.img. The -hide options keep its name out of both directory trees, so
// no file record gives its length.
bool MakeUnsizableEntryDisc(const fs::path& root, const fs::path& out) {
    if (!MakeBootTree(root)) return false;
    const std::string bare = ShellQuote((root / "bare.img").string());
    if (RunCommand("mkfs.fat -C " + bare + " 2048 >/dev/null").status != 0) {
        ADD_FAILURE() << "mkfs.fat failed for " << bare;
        return false;
    }
    return MakeIso("xorriso",
                   "-r -J -b isolinux/isolinux.bin -c boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table "
                   "-eltorito-alt-boot -hard-disk-boot -b bare.img -hide bare.img -hide-joliet bare.img",
                   root, out);
}

// Here the hard disk image of unknown length is the first entry, and a UEFI image that prints
// `marker` follows it. Both are hidden from the directory trees, which leaves readme.txt as an
// ordinary file.
bool MakeUnsizableFirstEntryDisc(const fs::path& root, const fs::path& out, const std::string& marker) {
    fs::create_directories(root / "boot");
    testsupport::WriteTextFile(root / "readme.txt", "first entry unsizable\n");
    const std::string disk = ShellQuote((root / "hd.img").string());
    if (RunCommand("mkfs.fat -C -n HDBARE " + disk + " 4096 >/dev/null").status != 0) {
        ADD_FAILURE() << "mkfs.fat failed for " << disk;
        return false;
    }
    if (!MakeUefiFatImage(root / "boot" / "efi.img", marker)) return false;
    // Removes the working files MakeUefiFatImage left in the tree. This has to happen before
    // MakeIso, or they would end up on the disc.
    fs::remove(root / "boot" / "efi.img.cfg");
    fs::remove(root / "boot" / "efi.img.efi");
    return MakeIso("xorriso",
                   "-r -J -hard-disk-boot -b hd.img -c boot.cat -eltorito-alt-boot -e boot/efi.img -no-emul-boot "
                   "-hide hd.img -hide-joliet hd.img -hide boot/efi.img -hide-joliet boot/efi.img",
                   root, out);
}

// Parses xorriso's plain report line by line, splitting each at its first colon. The exit status
// is not looked at: if xorriso prints nothing, the report simply has no images.
ElToritoReport ReportElTorito(const fs::path& iso) {
    ElToritoReport report;
    const auto result =
        RunCommand("xorriso -indev " + ShellQuote(iso.string()) + " -report_el_torito plain 2>/dev/null");
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        std::istringstream fields(line.substr(colon + 1));
        if (key.rfind("El Torito catalog ", 0) == 0) {
            fields >> report.catalogSector;
        } else if (key.rfind("El Torito boot img ", 0) == 0) {
            ReportedImage image;
            std::string number, bootable, segment, hdpt;
            fields >> number >> image.platform >> bootable >> image.emulation >> segment >> hdpt >>
                image.loadSize >> image.lba;
            image.bootable = bootable == "y";
            // Base 16 also accepts the 0x prefix. stoul throws if the field is missing or is not a
            // number.
            image.loadSegment = uint32_t(std::stoul(segment, nullptr, 16));
            report.images.push_back(image);
        } else if (key.rfind("El Torito hdsiz/512", 0) == 0) {
            size_t number = 0;
            uint32_t sectors = 0;
            fields >> number >> sectors;
            // The report numbers images from 1 while the vector starts at 0. The size is kept only
            // if its image was already read, so the image lines have to come first.
            if (number >= 1 && number <= report.images.size()) report.images[number - 1].hdSectors = sectors;
        }
    }
    return report;
}

// Returns false only if isoinfo shows no El Torito descriptor. An output whose line is absent
// keeps the value the caller gave it, so callers should initialise all three.
bool IsoinfoDefaultEntry(const fs::path& iso, uint32_t& loadSector, uint32_t& sectorCount, uint32_t& mediaType) {
    const auto result = RunCommand("isoinfo -d -i " + ShellQuote(iso.string()) + " 2>/dev/null");
    if (result.output.find("El Torito VD version 1 found") == std::string::npos) return false;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        // isoinfo prints these numbers in hex, so "10" means 16; the media type below is read as
        // decimal.
        if (key == "Nsect") {
            std::string hex;
            fields >> hex;
            sectorCount = uint32_t(std::stoul(hex, nullptr, 16));
        } else if (key == "Bootoff") {
            std::string hex;
            fields >> hex;
            loadSector = uint32_t(std::stoul(hex, nullptr, 16));
        } else if (key == "Boot" && line.find("media") != std::string::npos) {
            std::string word;
            fields >> word >> mediaType;
        }
    }
    return true;
}

// The firmware mirrors the guest's screen onto the serial stream with cursor
// moves (ESC [ ... letter), and a carriage return before them, that can land
// in the middle of a printed word.
static std::string StripTerminalControls(const std::string& text) {
    // A word broken up by the firmware, such as "He", ESC [2;5H, "llo", comes out as "Hello". An
    // ESC without a following [ is kept.
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t j = i + 2;
            while (j < text.size() && (isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';' || text[j] == '?')) ++j;
            // The loop's own increment then steps over the letter. If the text ends inside a
            // sequence, j equals the size and the loop ends.
            i = j;  // skips the final letter too
            continue;
        }
        if (text[i] == '\r') continue;
        plain += text[i];
    }
    return plain;
}

bool BootsInQemu(const fs::path& iso, const std::string& text, int timeoutSeconds, std::string& console) {
    return BootsInQemu(BootMedia{iso, {}, {}}, text, timeoutSeconds, console);
}

bool BootsInQemu(const BootMedia& media, const std::string& text, int timeoutSeconds, std::string& console) {
    return BootsInQemu(media, BootConsole{}, text, timeoutSeconds, console);
}

// The other two overloads end up here. It starts qemu from a shell script, waits for `text`, then
// judges by the log and not by the script's status. Without `firmware` the machine boots by BIOS.
// `console` receives the raw output, control sequences included, for use in failure messages.
bool BootsInQemu(const BootMedia& media, const BootConsole& drive, const std::string& text, int timeoutSeconds,
                 std::string& console, const std::string& firmware) {
    if (!testsupport::RequireTool("qemu-system-x86_64")) return false;
    if (!firmware.empty() && !fs::exists(firmware)) {
        ADD_FAILURE() << firmware << " is missing: run scripts/deps.sh --test as root to install ovmf";
        return false;
    }
    // The medium booted from also names the log, port and key files, so two runs on the same image
    // must not overlap.
    const fs::path& first = !media.cdrom.empty() ? media.cdrom : !media.floppy.empty() ? media.floppy : media.hardDisk;
    const fs::path log = first.string() + ".console";
    std::string drives;
    // A disc that writes to the serial port itself needs no redirection: -nographic already joins
    // that port to the output. This form attaches the CD alone.
    if (!media.cdrom.empty() && !drive.cdScreenOnSerial) {
        drives = "-nographic -boot d -cdrom " + ShellQuote(media.cdrom.string());
    } else {
        // The BIOS screen goes to the serial port named in this file (0x3F8).
        const fs::path port = first.string() + ".sercon";
        // The port number is stored low byte first. The temporary stream closes at the end of this
        // statement, so the file is complete before qemu reads it.
        std::ofstream(port, std::ios::binary).write("\xF8\x03", 2);
        drives = "-display none -vga none -serial stdio -monitor none -fw_cfg name=etc/sercon-port,file=" +
                 ShellQuote(port.string());
        if (!media.cdrom.empty()) drives += " -boot d -cdrom " + ShellQuote(media.cdrom.string());
        else if (!media.floppy.empty())
            drives += " -boot a -drive file=" + ShellQuote(media.floppy.string()) + ",if=floppy,format=raw";
        if (!media.hardDisk.empty()) drives += " -drive file=" + ShellQuote(media.hardDisk.string()) + ",format=raw";
    }
    // qemu runs in the background under its own time limit; the loop stops
    // it as soon as the text shows, so a good boot takes a second or two.
    const std::string limit = std::to_string(timeoutSeconds);
    // Does in the shell what StripTerminalControls does below; otherwise a text split by cursor
    // moves would go unseen until the time limit. The two should stay in step.
    const std::string strip = "sed 's/\x1b\\[[0-9;?]*[A-Za-z]//g; s/\\r//g' " + ShellQuote(log.string());
    // Keys go through a pipe that stays open while qemu runs; they are
    // written once the console shows keysAfter.
    const fs::path keyPipe = first.string() + ".keys";
    std::string input = "</dev/null", typing;
    if (!drive.keys.empty()) {
        std::error_code ignored;
        // mkfifo fails if the name exists, so a pipe left by an earlier run is removed first.
        fs::remove(keyPipe, ignored);
        input = "<" + ShellQuote(keyPipe.string());
        typing = "mkfifo " + ShellQuote(keyPipe.string()) + "; ";
    }
    std::string script = typing +
        "timeout " + limit + " qemu-system-x86_64 -no-reboot " +
        // UEFI firmware needs more memory than a BIOS.
        (firmware.empty() ? std::string("-m 64 ") : "-m 256 -bios " + ShellQuote(firmware) + " ") +
        drives + " " + input + " >" +
        ShellQuote(log.string()) + " 2>&1 & pid=$!; " +
        "end=$(( $(date +%s) + " + limit + " )); ";
    if (!drive.keys.empty()) {
        // Opening a pipe blocks until its other end is opened too. qemu's side waits in the
        // background, so the writing end must be opened after it was started. The keys are sent
        // once, after a short pause, and printf '%s' passes percent signs and backslashes
        // unchanged.
        script += "exec 3>" + ShellQuote(keyPipe.string()) + "; " +
                  "while [ $(date +%s) -lt $end ] && kill -0 $pid 2>/dev/null; do " + strip + " | grep -qaF " +
                  ShellQuote(drive.keysAfter) + " && { sleep 0.3; printf '%s' " + ShellQuote(drive.keys) +
                  " >&3; break; }; sleep 0.2; done; ";
    }
    // The loop ends when the text shows, the time is up or qemu has exited. The wait after the
    // kill lets qemu finish before the log is read.
    script +=
        "while [ $(date +%s) -lt $end ] && kill -0 $pid 2>/dev/null; do " + strip + " | grep -qaF " + ShellQuote(text) +
        " && break; sleep 0.2; done; " +
        "kill $pid 2>/dev/null; wait $pid 2>/dev/null; exec 3>&-; true";
    RunCommand(script);
    std::ifstream in(log, std::ios::binary);
    console.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // This search decides the result, so a text that appeared just before the time limit still
    // counts.
    return StripTerminalControls(console).find(text) != std::string::npos;
}

// Returns fewer bytes than asked for when the range passes the end of the file, and none if the
// file cannot be opened. Callers that need them all must check the size.
std::vector<uint8_t> ReadBytes(const fs::path& file, uint64_t offset, size_t count) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::vector<uint8_t> bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

// Opening for reading and writing keeps the rest of the file, where output mode alone would
// truncate it. The file must already exist, since this mode does not create one.
void WriteBytes(const fs::path& file, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(std::streamoff(offset));
    io.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace bootfixtures
