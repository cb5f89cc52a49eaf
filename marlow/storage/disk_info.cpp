/*
 * Gathers the size and identity of disks from three sources: ioctl calls on an open block device,
 * attribute files in sysfs and the udev database. The sysfs and udev functions take a root
 * directory, so the same lookups work on a tree kept elsewhere. They read through ReadLine and
 * Trim, where an absent file simply becomes an empty string. No state is kept between calls.
 */
#include "marlow/storage/disk_info.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {

std::string ReadLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string Trim(const std::string& text) {
    const size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    // The test above found a character to keep, so the search from the end finds one too.
    return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

fs::path Under(const fs::path& root, const std::string& path) {
    if (root.empty() || root == "/") return path;
    // Joining an absolute path would discard the root, so its leading slash is dropped first:
    // "/mnt/x" and "/sys/block" give "/mnt/x/sys/block".
    return root / fs::path(path).relative_path();
}

}  // namespace

bool GetDriveInfoByHandle(int fd, TDriveInfo& info) {
    uint64_t bytes = 0;
    int sectorSize = 0;
    // The sector size is a divisor below, so zero must be refused here.
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0 || ::ioctl(fd, BLKSSZGET, &sectorSize) != 0 || sectorSize <= 0)
        return false;
    info.SectorSize = static_cast<uint32_t>(sectorSize);
    info.SectorCount = static_cast<int64_t>(bytes / static_cast<uint64_t>(sectorSize));
    return info.SectorCount > 0;
}

bool GetDriveInfoByPath(const std::string& path, TDriveInfo& info) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = GetDriveInfoByHandle(fd, info);
    ::close(fd);
    return ok;
}

void BusTypeName(uint8_t code, std::string& text) {
    static const char* const kNames[] = {"Unknown", "Scsi", "Atapi", "Ata", "1394", "Ssa", "Fibre", "Usb",
                                         "RAID", "iScsi", "Sas", "Sata", "Sd", "Mmc", "Max"};
    // The code is the index into the table, so the names must stay in code order: 11 gives "Sata".
    // Codes from 15 up get the fallback text.
    text = code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "unknow but type";
}

std::string BusTypeName(uint8_t code) {
    std::string text;
    BusTypeName(code, text);
    return text;
}

void KeepIfPrintable(const std::string& text, std::string& out) {
    out.clear();
    // The loop stops before the last character, so a text of one character passes whatever it is.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const char c = text[i];
        const bool ok = c == ' ' || c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                        (c >= 'a' && c <= 'z');
        if (!ok) return;
    }
    out = text;
}

uint64_t SysfsDiskBytes(const fs::path& root, const std::string& name) {
    const std::string size = Trim(ReadLine(Under(root, "/sys/block") / name / "size"));
    uint64_t sectors = 0;
    for (char c : size) {
        // Anything but digits makes the size 0, the same answer as for a missing file. "2048"
        // gives 2048 * 512 = 1048576 bytes.
        if (c < '0' || c > '9' || sectors > UINT64_MAX / 5120) return 0;
        sectors = sectors * 10 + static_cast<uint64_t>(c - '0');
    }
    return sectors * 512;
}

std::string SysfsDeviceNumber(const fs::path& root, const std::string& name, int64_t startByte) {
    // A slash would lead the path out of the disk's own directory.
    if (name.empty() || name.find('/') != std::string::npos) return {};
    const fs::path sys = Under(root, "/sys/block") / name;
    if (startByte < 0) return Trim(ReadLine(sys / "dev"));
    // The kernel counts partition starts in 512-byte units whatever the
    // sector size.
    if (startByte % 512 != 0) return {};
    // Compared as text with the kernel's "start" file: a partition at byte 1048576 is looked up as
    // "2048".
    const std::string wanted = std::to_string(startByte / 512);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sys, ec)) {
        const fs::path part = entry.path();
        // The disk's directory also holds entries that are not partitions; only those with a
        // "partition" file count.
        if (!fs::exists(part / "partition", ec)) continue;
        if (Trim(ReadLine(part / "start")) == wanted) return Trim(ReadLine(part / "dev"));
    }
    return {};
}

bool IsListedDisk(const fs::path& root, const std::string& name) {
    if (StartsWith(name, "ram") || StartsWith(name, "zram") || StartsWith(name, "sr") || StartsWith(name, "fd"))
        return false;
    const fs::path sys = Under(root, "/sys/block") / name;
    if (ReadLine(sys / "device" / "type") == "5") return false;  // optical drive
    const std::string size = Trim(ReadLine(sys / "size"));
    // A disk without a readable size is left out as well.
    return !size.empty() && size != "0";
}

bool ReadDiskProperties(const fs::path& root, const std::string& name, TDiskProperties& props) {
    const fs::path sys = Under(root, "/sys/block") / name;
    std::error_code ec;
    if (!fs::exists(sys, ec)) return false;
    props.Vendor = Trim(ReadLine(sys / "device" / "vendor"));
    // A virtio disk's "vendor" is its bus's number for the maker (0x1af4),
    // which names no one to the user.
    if (std::regex_match(props.Vendor, std::regex("0x[0-9a-fA-F]+"))) props.Vendor.clear();
    props.Model = Trim(ReadLine(sys / "device" / "model"));
    props.Revision = Trim(ReadLine(sys / "device" / "rev"));
    // Some drivers, NVMe among them, publish the revision under this other name.
    if (props.Revision.empty()) props.Revision = Trim(ReadLine(sys / "device" / "firmware_rev"));
    props.BackingFile = Trim(ReadLine(sys / "loop" / "backing_file"));
    props.Removable = Trim(ReadLine(sys / "removable")) == "1";
    // A first guess from the kernel's name, which the udev bus below may replace. If neither
    // decides, BusType keeps the value the caller passed in.
    if (StartsWith(name, "nvme")) props.BusType = kBusNvme;
    else if (StartsWith(name, "mmcblk")) props.BusType = kBusMmc;
    // The udev database names the bus and the serial.
    const std::string dev = Trim(ReadLine(sys / "dev"));
    // Block device records are named "b" and the device number, such as "b8:0". Without the file
    // the loop reads nothing, and bus and serial stay empty.
    std::ifstream db(Under(root, "/run/udev/data") / ("b" + dev));
    bool sata = false;
    std::string bus, serial;
    for (std::string line; std::getline(db, line);) {
        if (StartsWith(line, "E:ID_BUS=")) bus = line.substr(9);
        else if (StartsWith(line, "E:ID_SERIAL_SHORT=")) serial = line.substr(18);
        else if (line == "E:ID_ATA_SATA=1") sata = true;
    }
    // Decided after the loop because the SATA line may come before or after the bus line.
    if (bus == "ata") props.BusType = sata ? kBusSata : kBusAta;
    else if (bus == "usb") props.BusType = kBusUsb;
    else if (bus == "scsi") props.BusType = kBusScsi;
    else if (bus == "ieee1394") props.BusType = kBus1394;
    // A serial with an unexpected character, such as a dot in the middle, is dropped whole rather
    // than shown in part.
    KeepIfPrintable(Trim(serial), props.Serial);
    if (props.Serial.empty() && !serial.empty()) props.Serial.clear();
    return true;
}
