// The bus manager of disks: whole disks from /sys/block (numbered in name
// order and opened as /dev/NAME), the floppy /dev/fd0, and any device or raw
// image file the user opens by path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "marlow/storage/bus_manager.h"

class THardDrive;

// Highest number of numbered drives.
inline constexpr int kMaxNumberedDrives = 256;

class THddManager : public TBusManager {
public:
    THddManager();
    ~THddManager() override;

    bool Detect() override;
    bool Rescan() override;
    int32_t Count() override { return RecordCount(); }
    TDevice* Device(int32_t index) override;
    // Opens a device or image file by path and adds it (it survives rescans);
    // nullptr when it cannot be opened or is empty.
    TStorage* FindByName(const std::u16string& name) override;
    void GetVolumeName(TPartition* partition, std::string& text) override;
    // Number of devices added.
    int DetectLinux();

    bool IncludeFloppy = true;
    // Root of the tree detection looks at: "/" on a live system; tests point
    // it at a made-up tree.
    std::filesystem::path SysRoot = "/";
    // The disks /sys/block lists that the last detection could not read,
    // each as "node (reason)"; udev is not needed to list or read a disk.
    std::vector<std::string> Unreadable;
    // The path and reason of the last FindByName that gave nothing, as
    // "path (reason)"; empty after one that added its file.
    std::string Refused;
};
