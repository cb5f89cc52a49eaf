// The bus manager of dynamic disks: finds the LDM database on each disk (the
// last MiB of an MBR disk, or the metadata partition of a GPT disk), reads
// its volumes once per disk group and lists each as a RAID volume whose
// members are the disks' partitions.
#pragma once

#include <cstdint>
#include <string>

#include "marlow/storage/raid/raid_manager.h"

class TLdmManager : public TRaidManager {
public:
    TLdmManager(TBusManager* hddManager, TBusManager* raidManager);

    bool Detect() override;
    void EndRescan() override;
    void GetVolumeName(TPartition* partition, std::string& text) override;

    bool DetectLdmDisk(TDevice& device);
    bool AttachLdmDisk(TDevice& device, const std::string& diskId, const std::string& group, int64_t start);

    TBusManager* RaidManager = nullptr;

private:
    bool DetectOnPrivateHeader(TDevice& device, const std::vector<uint8_t>& region, int64_t first, int64_t sectors);
};

bool FindLdmMetadataPartition(TDevice& device, int64_t& start);
