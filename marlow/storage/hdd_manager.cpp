/*
 * Finds the machine's disks under /sys/block, adds disks or images the user names, and gives names
 * to their partitions. DetectLinux and FindByName both build a THardDrive, whose constructor does
 * the reading, and then look at Present: a usable drive goes into the device list, a failed one is
 * deleted and its reason kept in Unreadable or Refused. Detected disks also get mount paths, and
 * GetVolumeName numbers the partitions that have none.
 */
#include "marlow/storage/hdd_manager.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "marlow/storage/disk_info.h"
#include "marlow/storage/fs_detect.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/hard_drive.h"
#include "marlow/base/log.h"
#include "marlow/storage/partition_types.h"
#include "marlow/base/text_format.h"
#include "marlow/storage/volume_table.h"
#include "marlow/base/wide_text.h"

namespace fs = std::filesystem;

namespace {

fs::path Under(const fs::path& root, const std::string& path) {
    if (root.empty() || root == "/") return path;
    // The path loses its leading slash first, because joining an absolute path would replace the
    // root: "/tmp/t" and "/dev/fd0" give "/tmp/t/dev/fd0".
    return root / fs::path(path).relative_path();
}

// A machine disk's partitions take their mount paths from the kernel's
// partition of the same start: neither udev nor a volume serial is needed.
void AssignMountPaths(THardDrive& drive, const fs::path& root) {
    for (TPartitionInformation& p : drive.Partitions) {
        // A partition that already has a TypeText keeps it.
        if (!p.Partition || p.Kind == kPartUnallocated || !p.Partition->Info.TypeText.empty()) continue;
        const bool whole = p.Kind == kPartWholeDevice || p.Kind == kPartWholeDevicePath;
        // The start is passed in bytes: sector 2048 of 512 bytes gives 1048576. The whole device
        // passes -1 instead, which no partition's start can equal.
        const int64_t start = whole ? -1 : p.Start * drive.SectorSize;
        std::string path;
        GetVolumePathByDeviceNumber(SysfsDeviceNumber(root, drive.Node.SysName, start), path);
        if (path.empty()) continue;
        // The drive's list and the partition object each hold this information, so both are set;
        // GetVolumeName reads the object's.
        p.VolumePath = p.Partition->Info.VolumePath = path;
        p.TypeText = p.Partition->Info.TypeText = ReplaceColonBackslash(path);
    }
}

}  // namespace

THddManager::THddManager() { Title = "Hard Disk Manager"; }

THddManager::~THddManager() {
    ClearDevices();
    ClearVolumeTable();
}

TDevice* THddManager::Device(int32_t index) {
    if (index < 0 || index >= RecordCount()) return nullptr;
    return Devices[static_cast<size_t>(index)].Device;
}

bool THddManager::Detect() { return DetectLinux() > 0; }

// The result is held until EndRescan has run, so the rescan is closed even when no disk was found.
bool THddManager::Rescan() {
    BeginRescan();
    const bool found = Detect();
    EndRescan();
    return found;
}

int THddManager::DetectLinux() {
    EnumerateVolumes(SysRoot);
    int added = 0;
    if (IncludeFloppy) {
        const fs::path floppy = Under(SysRoot, "/dev/fd0");
        std::error_code ec;
        if (fs::exists(floppy, ec)) {
            ShowMessage(Utf8ToWide(floppy.string()));
            auto* drive = new THardDrive(this, Utf8ToWide(floppy.string()), 0, kSubtypeFloppy, u'A', kDriveByPath);
            if (drive->Present) {
                TDeviceRecord r;
                r.Address[0] = kDriveByPath;
                r.Address[1] = u'A';
                r.Address[2] = kSubtypeFloppy;
                r.Name = drive->Path;
                r.Device = drive;
                r.Rescannable = true;
                AddDevice(r);
                ++added;
            } else {
                delete drive;
            }
        }
    }
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code passed in, a missing /sys/block gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(Under(SysRoot, "/sys/block"), ec)) {
        const std::string name = entry.path().filename().string();
        if (IsListedDisk(SysRoot, name)) names.push_back(name);
    }
    // Directory order is not fixed, and the place in this list becomes the drive's number and
    // address. The order is that of text, so "sdaa" comes before "sdb".
    std::sort(names.begin(), names.end());
    if (names.size() > kMaxNumberedDrives) names.resize(kMaxNumberedDrives);
    Unreadable.clear();
    for (size_t n = 0; n < names.size(); ++n) {
        TDiskNode node{names[n], Under(SysRoot, "/dev/" + names[n]), SysRoot};
        ShowMessage(Utf8ToWide(FormatStr("Disk %zu, Size %s", n, SizeToText(SysfsDiskBytes(SysRoot, names[n])).c_str())));
        auto* drive = new THardDrive(this, u"", 0, 0, 0, static_cast<int32_t>(n), &node);
        // The number of an unreadable disk is not given to the next one: if disk 1 fails, disks 0
        // and 2 are listed. RefusalReason must be asked before the drive is deleted.
        if (!drive->Present) {
            // Listed with nothing in it, it would look like an empty disk.
            Unreadable.push_back("/dev/" + names[n] + " (" + drive->RefusalReason() + ")");
            LogText("Can't read disk " + Unreadable.back());
            delete drive;
            continue;
        }
        AssignMountPaths(*drive, SysRoot);
        ShowMessage(Utf8ToWide(FormatStr("%s, Size %s", WideToUtf8(drive->DisplayName).c_str(),
                                         SizeToText(drive->ByteSize).c_str())));
        std::this_thread::yield();
        TDeviceRecord r;
        r.Address[0] = static_cast<int32_t>(n);
        r.Name = Utf8ToWide(node.Node.string());
        r.Device = drive;
        r.Rescannable = true;
        AddDevice(r);
        ++added;
    }
    return added;
}

// Returns the new drive, or null with the reason in Refused, which a successful call leaves empty.
// The drive and its partitions are marked as added by the user before they are listed.
TStorage* THddManager::FindByName(const std::u16string& name) {
    auto* drive = new THardDrive(this, name, 0, 0, 0, kDriveByPath);
    drive->Flags |= kStorageAddedByUser;
    for (TPartitionInformation& p : drive->Partitions)
        if (p.Partition) p.Partition->Flags |= kStorageAddedByUser;
    Refused.clear();
    if (!drive->Present) {
        Refused = WideToUtf8(name) + " (" + drive->RefusalReason() + ")";
        LogText("Can't open disk image " + Refused);
        delete drive;
        return nullptr;
    }
    TDeviceRecord r;
    r.Address[0] = kDriveByPath;
    r.Name = name;
    r.Device = drive;
    // Unlike the detected disks, which are listed as rescannable, since the user named this one
    // and DetectLinux would not look for it by that path.
    r.Rescannable = false;
    AddDevice(r);
    return drive;
}

// Counts the partitions of the same type without a TypeText through all devices, in list order, up
// to the one asked for: the third gets its type name followed by "Volume 3". The number can
// therefore change when devices or mounts do.
void THddManager::GetVolumeName(TPartition* partition, std::string& text) {
    text.clear();
    if (!partition || partition->Info.Kind == kPartUnallocated) return;
    const uint8_t t = partition->Info.Type;
    int count = 0;
    for (const TDeviceRecord& r : Devices) {
        auto* device = dynamic_cast<TStorageWithPartitions*>(r.Device);
        if (!device) continue;
        for (const TPartitionInformation& p : device->Partitions) {
            if (!p.Partition || p.Partition->Info.Type != t || !p.Partition->Info.TypeText.empty()) continue;
            ++count;
            if (p.Partition == partition) {
                text = FormatStr("%s %s %d", PartitionTypeName(t).c_str(), "Volume", count);
                return;
            }
        }
    }
    // Reached when the partition was not counted, for example because it has a TypeText; the name
    // then carries no number.
    text = FormatStr("%s %s", PartitionTypeName(t).c_str(), "Volume");
}
