/*
 * Finds dynamic disks among the devices of the disk manager and the RAID manager and lists their
 * volumes as RAID sets. On each device the last MiB and, on GPT disks, the metadata partition are
 * candidates, accepted when the region's last sector begins with PRIVHEAD. That header's disk
 * identifier is first matched against the members already in Infos. When none matches, the path
 * runs from the header through TOCBLOCK and VMDB to the VBLK records, and TLdmTree appends their
 * volumes to Infos.
 */
#include "marlow/storage/ldm/ldm_manager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <vector>

#include "marlow/storage/byte_read.h"
#include "marlow/storage/ldm/ldm_tree.h"
#include "marlow/base/log.h"
#include "marlow/storage/partition.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr int64_t kRegionBytes = 1 << 20;
constexpr size_t kPrivDiskId = 0x30;
constexpr size_t kPrivDiskIdLength = 64;
constexpr size_t kPrivGroup = 0xF0;
constexpr size_t kPrivGroupLength = 32;
constexpr size_t kPrivLogicalStart = 0x11B;
constexpr size_t kPrivConfigStart = 0x12B;
constexpr size_t kTocConfigStart = 0x2E;
constexpr size_t kVmdbLastSequence = 4;
constexpr size_t kVmdbVblkOffset = 12;
// The metadata partition of a GPT dynamic disk, as stored on disk.
constexpr uint8_t kLdmMetadataGuid[16] = {0xAA, 0xC8, 0x08, 0x58, 0x8F, 0x7E, 0xE0, 0x42,
                                          0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3};

// strnlen stops at the first NUL or at n, so a field that fills its whole width needs no
// terminator.
std::string Text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n)); }

bool Begins(const uint8_t* p, const char* signature) { return std::memcmp(p, signature, std::strlen(signature)) == 0; }

std::string DeviceText(TDevice& device) { return WideToUtf8(device.StorageName()); }

// Identifier texts in either case name the same disk.
bool SameIdentifier(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

}  // namespace

TLdmManager::TLdmManager(TBusManager* hddManager, TBusManager* raidManager)
    : TRaidManager(hddManager), RaidManager(raidManager) {
    Title = "LDM Manager";
}

void TLdmManager::GetVolumeName(TPartition*, std::string& text) { text = "ldm"; }

bool TLdmManager::Detect() {
    ClearRaidInfos();
    // Disks come before RAID sets: AttachLdmDisk overwrites a member's storage, so a RAID set
    // carrying the same disk identifier as one of its disks replaces that disk.
    for (TBusManager* manager : {HddManager, RaidManager}) {
        if (!manager) continue;
        for (int32_t d = 0, n = manager->Count(); d < n; ++d)
            if (TDevice* device = manager->Device(d)) DetectLdmDisk(*device);
    }
    // A volume without a drive hint would have no name, and nothing opens a
    // nameless set: it is numbered like an unnamed RAID set.
    NameArrays();
    // Sets become devices after both managers are scanned, since a later disk can still fill in a
    // member of a set found earlier.
    for (size_t i = 0; i < Infos.size(); ++i) AddInfoDevice(i, true);
    return RecordCount() > 0;
}

void TLdmManager::EndRescan() {
    TRaidManager::EndRescan();
    if (RaidManager) HideMirroredPartitions(*this, *RaidManager);
}

bool FindLdmMetadataPartition(TDevice& device, int64_t& start) {
    auto* disk = dynamic_cast<TStorageWithPartitions*>(&device);
    if (!disk) return false;
    for (const TPartitionInformation& p : disk->Partitions) {
        if (p.Kind != kPartGpt) break;
        if (std::memcmp(p.GptEntry, kLdmMetadataGuid, 16) == 0) {
            start = p.Start;
            return true;
        }
    }
    return false;
}

// True when a database was parsed from this device. A disk that was merely matched to known
// members gives false, though it is attached.
bool TLdmManager::DetectLdmDisk(TDevice& device) {
    const int32_t s = device.SectorSize;
    // The region must be a whole number of sectors: 520-byte sectors leave a remainder of 256 and
    // are refused.
    if (s <= 0 || kRegionBytes % s != 0) return false;
    const int64_t len = kRegionBytes / s;
    if (device.SectorCount < len) return false;
    if (!device.Open(true, false, false)) {
        LogFormat("uLdmManager.Detect: Dont open Storage: %s, size=%llu", DeviceText(device).c_str(),
                  static_cast<unsigned long long>(device.ByteSize));
        return false;
    }
    bool parsed = false;
    // An exception ends the work on this device but is swallowed here, so Close is reached and the
    // scan goes on with the next one.
    try {
        std::vector<uint8_t> sector(static_cast<size_t>(s));
        std::vector<int64_t> regions;
        const auto readLast = [&](int64_t at) {
            if (device.ReadSectors(sector.data(), 1, at)) return true;
            LogFormat("uLdmManager.Detect: Dont read last sector from Storage: %s, offset=%lld, size=%d",
                      DeviceText(device).c_str(), static_cast<long long>(at), s);
            return false;
        };
        bool ok = readLast(device.SectorCount - 1);
        if (ok && Begins(sector.data(), "PRIVHEAD")) regions.push_back(device.SectorCount - len);
        int64_t metadata = 0;
        if (ok && FindLdmMetadataPartition(device, metadata) && metadata >= 0 && metadata <= device.SectorCount - len) {
            ok = readLast(metadata + len - 1);
            if (ok && Begins(sector.data(), "PRIVHEAD")) regions.push_back(metadata);
        }
        std::vector<uint8_t> region(static_cast<size_t>(kRegionBytes));
        for (size_t i = 0; ok && i < regions.size(); ++i) {
            if (!device.ReadSectors(region.data(), static_cast<int32_t>(len), regions[i])) {
                LogFormat(i == 0 && regions[i] == device.SectorCount - len
                              ? "uLdmManager.Detect: Dont read last 1Mb from Storage: %s, offset=%lld, size=%lld"
                              : "uLdmManager.Detect: Dont read 1Mb from Storage: %s, offset=%lld, size=%lld",
                          DeviceText(device).c_str(), static_cast<long long>(regions[i]),
                          static_cast<long long>(kRegionBytes));
                break;
            }
            // The call stands left of || so that it runs even when an earlier region has already
            // succeeded.
            parsed = DetectOnPrivateHeader(device, region, regions[i], len) || parsed;
        }
    } catch (const std::exception&) {
    }
    device.Close(false);
    return parsed;
}

// Takes a region whose last sector is the private header; first is the region's starting sector on
// the device and sectors its length. Positions read from disk are turned into sectors within the
// region and checked before use.
bool TLdmManager::DetectOnPrivateHeader(TDevice& device, const std::vector<uint8_t>& region, int64_t first,
                                        int64_t sectors) {
    const size_t s = static_cast<size_t>(device.SectorSize);
    const uint8_t* ph = region.data() + (static_cast<size_t>(sectors) - 1) * s;
    if (s < kPrivConfigStart + 8) return false;
    const int64_t logicalStart = static_cast<int64_t>(std::min<uint64_t>(Be64(ph + kPrivLogicalStart), uint64_t{1} << 48));
    const std::string group = Text(ph + kPrivGroup, kPrivGroupLength);
    const std::string diskId = Text(ph + kPrivDiskId, kPrivDiskIdLength);
    // A match means a database naming this disk was already read, so it is not parsed again.
    if (AttachLdmDisk(device, diskId, group, logicalStart)) return false;

    // A device sector becomes a region sector: with first = 997952, a stored 997969 gives c = 17.
    const int64_t c = static_cast<int64_t>(Be64(ph + kPrivConfigStart) & 0xFFFFFFFFu) - first;
    const std::string name = DeviceText(device);
    if (c < 0 || c >= sectors) {
        LogText("uLdmManager.Detect: TocBlock не попадает в буфер, Storage: " + name);
        return false;
    }
    const auto at = [&](int64_t sector) { return region.data() + static_cast<size_t>(sector) * s; };
    int64_t toc = -1;
    for (int64_t candidate : {c + 1, c + 2, sectors - 1})
        if (candidate < sectors && Begins(at(candidate), "TOCBLOCK")) {
            toc = candidate;
            break;
        }
    if (toc < 0) {
        LogText("uLdmManager.Detect: TocBlock wrong signature, Storage: " + name);
        return false;
    }
    const uint64_t configRegion = Be64(at(toc) + kTocConfigStart);
    // Compared unsigned and before the addition, so a huge stored value cannot wrap; afterwards
    // vmdb is below sectors.
    if (configRegion >= static_cast<uint64_t>(sectors - c)) {
        LogText("uLdmManager.Detect: VMDB не попадает в буфер, Storage: " + name);
        return false;
    }
    const int64_t vmdb = c + static_cast<int64_t>(configRegion);
    if (!Begins(at(vmdb), "VMDB")) {
        LogText("uLdmManager.Detect: VMDB wrong signature, Storage: " + name);
        return false;
    }
    // The records follow the database header: their offset and the last
    // record's number count from it.
    const int64_t v = vmdb + Be32(at(vmdb) + kVmdbVblkOffset) / static_cast<uint32_t>(s);
    if (v < 0 || v >= sectors) {
        LogText("uLdmManager.Detect: начало VBLK не попадает в буфер, Storage: " + name);
        return false;
    }
    // Records are 128 bytes and numbered from the VMDB sector, so the extra 128 takes in the last
    // one. With 512-byte sectors, vmdb = 17, v = 18 and last number 100, end is 8704 + 12800 + 128
    // = 21632 and length is 21632 - 9216 = 12416, or 97 records.
    const int64_t end = std::min<int64_t>(vmdb * static_cast<int64_t>(s) + int64_t{Be32(at(vmdb) + kVmdbLastSequence)} * 128 + 128,
                                          sectors * static_cast<int64_t>(s));
    const int64_t length = std::max<int64_t>(end - v * static_cast<int64_t>(s), 0);
    TLdmTree tree;
    tree.Parse(std::span<const uint8_t>(at(v), static_cast<size_t>(length)));
    tree.AddVolumes(Infos);
    // The first attempt found no member; now that the volumes are in Infos, the same disk can be
    // attached to its own.
    AttachLdmDisk(device, diskId, group, logicalStart);
    return true;
}

// Points each member with this disk identifier at the device. One disk can hold members of several
// sets, so the search goes on after a match.
bool TLdmManager::AttachLdmDisk(TDevice& device, const std::string& diskId, const std::string& group, int64_t start) {
    bool attached = false;
    for (TRaidInfo& info : Infos) {
        for (TRaidMember& m : info.Members) {
            if (!SameIdentifier(Text(m.Ident, kRaidIdentSize), diskId.substr(0, kRaidIdentSize))) continue;
            // For a group G, Source becomes G (Dynamic Disk); the search keeps a second disk from
            // adding the group again.
            if (info.Source.find(group) == std::string::npos) info.Source = group + " (" + info.Source + ")";
            m.Storage = &device;
            m.Offset = start;
            attached = true;
        }
    }
    return attached;
}
