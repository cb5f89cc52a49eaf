/*
 * Reads disks and image files as sectors through one descriptor, shared by nested Open and Close
 * calls that are counted. The constructor opens the source, finds its size, reads its properties,
 * builds the partitions and closes it again; Present tells the creator whether that worked, and
 * RefusalReason why not. Open also records the file's stat data, which ReadSize uses to tell a
 * disk from an image and SourceIdentity uses to identify the source. Sector reads need an open
 * descriptor and a size that is already known.
 */
#include "marlow/storage/hard_drive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "marlow/storage/disk_info.h"
#include "marlow/storage/hdd_manager.h"
#include "marlow/base/log.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"

THardDrive::THardDrive(THddManager* manager, const std::u16string& path, int32_t zero, int32_t subtype,
                       char16_t letter, int32_t driveNumber, const TDiskNode* node)
    : TStorageWithPartitions(manager, path, nullptr) {
    Address[0] = driveNumber;
    Address[1] = letter;
    Address[2] = subtype;
    Address[3] = zero;
    Owner = manager;
    DriveNumber = driveNumber;
    Path = path;
    if (node) Node = *node;
    Name = path.empty() ? Utf8ToWide(Node.Node.string()) : path;
    // True for whatever is opened by path, device nodes included; IsDevicePath then tells those
    // under /dev/ from image files.
    IsFileDevice = driveNumber == kDriveByPath;
    IsDevicePath = IsFileDevice && WideToUtf8(path).rfind("/dev/", 0) == 0;

    Present = Open(true, false, false);
    if (!Present) return;
    ReadSize();
    Present = SectorCount > 0;
    if (Present) {
        ReadProperties();
        StorageType = stHardDrive;
        if (BusTypeText == BusTypeName(kBusUsb)) LogFormat("USB DISK: %s", WideToUtf8(DisplayName).c_str());
        // The floppy test comes first, because a floppy is opened by path and its /dev/ name would
        // otherwise make it a physical disk.
        if (subtype == kSubtypeFloppy) {
            StorageKind = ssRemovable;
            StorageType = stFloppy;
        } else if (IsDevicePath) {
            StorageKind = ssPhysical;
        } else if (IsFileDevice) {
            StorageKind = ssImageFile;
        } else {
            StorageKind = RemovableMedia ? ssRemovable : ssPhysical;
        }
        // A floppy gets one volume over all its sectors, with no partition table looked for.
        if (StorageType == stFloppy) AddWholeVolume(letter);
        else ReadPartitionTable();
    }
    // Balances the Open above; the one inside ReadSize has its own Close.
    Close(false);
}

// The descriptor goes last, after the reader and the partitions, and is closed whatever OpenCount
// still says.
THardDrive::~THardDrive() {
    Reader.reset();
    ClearPartitions();
    if (Handle >= 0) ::close(Handle);
    Handle = -1;
}

// The order matters: a directory, for instance, opens without an error, so only FileType shows
// that it is no source. The missing size is what remains when neither of the first two applies.
std::string THardDrive::RefusalReason() const {
    if (OpenError != 0) return std::strerror(OpenError);
    if (StatKnown_ && FileType == 0) return "it is not a disk or a file";
    return "it gives no size";
}

std::string THardDrive::OpenPath() const { return Path.empty() ? Node.Node.string() : WideToUtf8(Path); }

// Only the first of nested calls opens anything; later ones just raise the count. A failed call
// leaves the count as it was and must not be matched by a Close.
bool THardDrive::Open(bool, bool, bool) {
    if (OpenCount <= 0) {
        // Sources are only read, whatever the caller asks for.
        const std::string path = OpenPath();
        // Non-blocking, so that a FIFO named as an image cannot stall the
        // open (and the window that asked for it) until a writer comes.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            OpenError = errno;
            // A path that does not exist is not logged, but OpenError still keeps the reason.
            if (errno != ENOENT) LogEvent(kLogIo, 0, errno, kLogDebug, path);
            return false;
        }
        StatKnown_ = ::fstat(fd, &Stat_) == 0;
        FileType = StatKnown_ && (S_ISREG(Stat_.st_mode) || S_ISBLK(Stat_.st_mode)) ? 1 : 0;
        // Only files and disks are read: anything else gives no sectors.
        if (FileType == 0) {
            ::close(fd);
            return false;
        }
        int opened = fd;
        if (S_ISBLK(Stat_.st_mode)) {
            // A disk is opened again as usual, so that the driver's check
            // for a medium (an empty card reader or drive) applies.
            ::close(fd);
            opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            if (opened < 0) {
                OpenError = errno;
                LogEvent(kLogIo, 0, errno, kLogDebug, path);
                return false;
            }
        } else {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
        Handle = opened;
        OpenCount = 0;
    }
    ++OpenCount;
    return true;
}

void THardDrive::Close(bool freeReader) {
    TStorage::Close(freeReader);
    // Only the Close that matches the first Open releases the descriptor. Surplus calls do not
    // take the count below zero, and ReadRaw refuses to work once Handle is -1.
    if (OpenCount == 1 && Handle >= 0) {
        ::close(Handle);
        Handle = -1;
    }
    if (OpenCount > 0) --OpenCount;
}

bool THardDrive::ReadRaw(void* buffer, int32_t n, int64_t first) {
    // Comparing n with SectorCount - first avoids a sum that could overflow. Of 100 sectors, first
    // 98 with n 2 passes and with n 3 fails.
    if (first < 0 || n <= 0 || first > SectorCount || n > SectorCount - first || Handle < 0) return false;
    const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(SectorSize);
    int64_t offset = 0;
    if (__builtin_mul_overflow(first, static_cast<int64_t>(SectorSize), &offset)) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < bytes) {
        // pread may return fewer bytes than asked, so the loop continues from where it stopped
        // until all have come, the file ends or an error occurs.
        const ssize_t got = ::pread(Handle, out + done, bytes - done, offset + static_cast<int64_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            SetStorageLastError(*this, errno);
            return false;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    if (done == bytes) return true;
    // An image whose length is not a whole number of sectors: its last sector
    // is completed with zeros.
    if (done > 0 && IsFileDevice && first + n == SectorCount) {
        // An image of 1000 bytes counts as 2 sectors of 512: reading both gets 1000 bytes and adds
        // 24 zeros. A read that got no byte at all fails instead.
        std::memset(out + done, 0, bytes - done);
        return true;
    }
    return false;
}

// Gives the first sector from the given one on that may hold data, so a caller can skip a hole.
// When holes cannot be told, the answer is the sector itself, which means it has to be read.
int64_t THardDrive::NextDataSector(int64_t sector) const {
    int64_t offset = 0;
    if (!IsFileDevice || Handle < 0 || sector < 0 || sector >= SectorCount ||
        __builtin_mul_overflow(sector, static_cast<int64_t>(SectorSize), &offset))
        return sector;
    // pread leaves the file offset unused, so moving it here disturbs no read.
    const off_t data = ::lseek(Handle, offset, SEEK_DATA);
    // ENXIO means that no data follows up to the end of the file; after other errors the sector is
    // treated as data.
    if (data < 0) return errno == ENXIO ? SectorCount : sector;
    // Rounded down, so that a sector with a hole only in its first part is kept: data at byte 5000
    // gives sector 9, which begins at 4608.
    return data / SectorSize;
}

namespace {
constexpr char kGptSignature[] = "EFI PART";
constexpr size_t kGptMyLba = 24;
constexpr int32_t kLargeSector = 4096;
}  // namespace

// An image file carries no sector size of its own: a GPT header that is not
// at byte 512 but at byte 4096, and says it is at sector 1, comes from a disk
// of 4 KiB sectors.
int32_t THardDrive::ImageSectorSize() {
    uint8_t header[512];
    const auto gptAt = [&](int64_t offset) {
        return ::pread(Handle, header, sizeof header, offset) == static_cast<ssize_t>(sizeof header) &&
               std::memcmp(header, kGptSignature, 8) == 0;
    };
    // The order of the two probes matters: once this line is passed, header holds the block from
    // byte 4096, whose sector number is read below. With 512-byte sectors that block would be
    // sector 8, not 1.
    if (gptAt(512) || !gptAt(kLargeSector)) return 512;
    uint64_t myLba = 0;
    // The field is little-endian, so it is put together from its highest byte down.
    for (int i = 7; i >= 0; --i) myLba = myLba << 8 | header[kGptMyLba + static_cast<size_t>(i)];
    return myLba == 1 ? kLargeSector : 512;
}

// Sets SectorSize, SectorCount and ByteSize together. A disk whose driver gives no information
// ends with zero sectors, which the constructor takes as not present.
uint64_t THardDrive::ReadSize() {
    const bool opened = Open(true, false, false);
    if (!opened) return 0;
    TDriveInfo info;
    if (StatKnown_ && S_ISBLK(Stat_.st_mode) && GetDriveInfoByHandle(Handle, info)) {
        SectorSize = static_cast<int32_t>(info.SectorSize);
        SectorCount = info.SectorCount;
        ByteSize = static_cast<uint64_t>(SectorCount) * info.SectorSize;
    } else if (StatKnown_ && S_ISREG(Stat_.st_mode)) {
        SectorSize = ImageSectorSize();
        ByteSize = static_cast<uint64_t>(Stat_.st_size);
        const uint64_t size = static_cast<uint64_t>(SectorSize);
        // A partial last sector counts as a whole one, while ByteSize keeps the exact length;
        // ReadRaw fills up the difference.
        SectorCount = static_cast<int64_t>(ByteSize / size + (ByteSize % size != 0 ? 1 : 0));
    } else {
        ByteSize = 0;
        SectorCount = 0;
    }
    Close(false);
    return ByteSize;
}

bool THardDrive::ReadProperties() {
    if (IsFileDevice) {
        DisplayName = Path;
        return true;
    }
    TDiskProperties props;
    const bool ok = ReadDiskProperties(Node.SysRoot, Node.SysName, props);
    if (ok) {
        Vendor = props.Vendor;
        DisplayName = Utf8ToWide(props.Model);
        Revision = props.Revision;
        if (props.Model.find("SAMSUNG") != std::string::npos) Vendor = "SAMSUNG";
        if (Vendor.empty()) {
            const size_t blank = props.Model.find(' ');
            // The model's first word stands in for a missing vendor if it has at least two
            // characters: "ACME X100" gives "ACME", while "X 100" gives none.
            if (blank != std::string::npos && blank >= 2) Vendor = props.Model.substr(0, blank);
        }
        Serial = props.Serial;
        RemovableMedia = props.Removable;
        BusType = props.BusType;
        BusTypeText = BusTypeName(BusType);
        LogText("");
        LogFormat("DEVICE %s: %s - %s, REVISION: %s, SERIAL: %s", BusTypeText.c_str(), Vendor.c_str(),
                  props.Model.c_str(), Revision.c_str(), Serial.c_str());
        // A loop device has no model: the image file attached to it is
        // what its user knows it by.
        if (DisplayName.empty() && !props.BackingFile.empty())
            DisplayName = Utf8ToWide(std::filesystem::path(props.BackingFile).filename().string());
    }
    // With neither a model nor a bus to name (virtual disks, device mapper)
    // the bus's "Unknown" would be all the name says.
    if (!ok || (DisplayName.empty() && BusType == kBusUnknown))
        DisplayName = Utf8ToWide(FormatStr("Physical disk %d", DriveNumber));
    // Reached without a name only when the bus is known but the model is not; the bus and the
    // drive number then make up the name.
    if (DisplayName.empty())
        DisplayName = Utf8ToWide(RemovableMedia ? FormatStr("Removable %s %u", BusTypeText.c_str(), DriveNumber)
                                                : FormatStr("%s %u", BusTypeText.c_str(), DriveNumber));
    return ok;
}

// Only marks the drive as unmounted when it is the storage meant; the descriptor and the
// partitions stay.
bool THardDrive::Detach(TStorage* storage) {
    if (storage == this) Unmounted = true;
    return storage == this;
}

TSourceIdentity THardDrive::SourceIdentity() const {
    struct stat st{};
    if (StatKnown_) st = Stat_;
    else if (::stat(OpenPath().c_str(), &st) != 0) return {};
    TSourceIdentity id;
    id.Dev = st.st_dev;
    id.Ino = st.st_ino;
    // A block device is known by the device number it stands for, so two nodes of one disk share
    // it; an image file has only Dev and Ino.
    id.RDev = S_ISBLK(st.st_mode) ? st.st_rdev : 0;
    id.Known = true;
    return id;
}

std::u16string THardDrive::AreaDeviceName() {
    if (Vendor.empty()) return StorageName();
    // The shift gives whole units of 2^30 bytes, rounded down: 500107862016 bytes from vendor
    // "ACME" give "ACME_465Gb".
    return Utf8ToWide(FormatStr("%s_%lluGb", Vendor.c_str(), static_cast<unsigned long long>(ByteSize >> 30)));
}

// Takes SectorCount as the volume's size, so ReadSize must have run before.
void THardDrive::AddWholeVolume(char16_t) {
    TPartitionInformation info;
    info.Kind = kPartWholeVolume;
    info.Start = 0;
    info.Size = SectorCount;
    info.Type = info.Type2 = 0x01;
    AddPartition(info);
}
