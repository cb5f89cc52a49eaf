// Readers of RAID metadata: each recognises one on-disk format in the tail of
// a storage, makes the set's description the first time it meets the set
// and enters the storage as a member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "marlow/storage/raid/raid_info.h"

class TStorage;

using TRaidInfoArray = std::vector<TRaidInfo>;
inline constexpr size_t kRaidTailBytes = 131072;
using TTail = std::span<const uint8_t, kRaidTailBytes>;

bool ReadTailAndDetect(TStorage& storage, TRaidInfoArray& infos);
bool DetectRaidMetadata(TTail tail, TStorage* storage, TRaidInfoArray& infos);

bool DetectIntelMatrix(TTail tail, TStorage& storage, TRaidInfoArray& infos);
bool DetectNvidiaRaid(TTail tail, TStorage& storage, TRaidInfoArray& infos);
bool DetectViaRaid(TTail tail, TStorage& storage, TRaidInfoArray& infos);
bool DetectLinuxRaid(TTail tail, TStorage& storage, TRaidInfoArray& infos);
bool DetectDdfRaid(TTail tail, TStorage& storage, TRaidInfoArray& infos);
bool DetectSiliconRaid(TTail tail, TStorage& storage, TRaidInfoArray& infos);
bool DetectVmfsExtent(TStorage& storage, TRaidInfoArray& infos);

TRaidInfo* FindRaidInfo(const uint8_t* key, size_t length, TRaidInfoArray& infos);
// Appends a zero-filled description with the key and DiskCount empty members.
TRaidInfo& AddRaidInfo(TRaidInfoArray& infos, const uint8_t* key, size_t length, int32_t diskCount);
bool CheckLinuxRaidSuperblock(const uint8_t* superblock, size_t length, bool log);
uint8_t DDFLevelToType(uint8_t level);

uint8_t ByteSum8(const uint8_t* bytes, size_t n);
uint32_t DwordSum(const uint8_t* bytes, size_t words);
uint32_t DwordSumCarry(const uint8_t* bytes, size_t words);

// The tail's view of the sector `back` sectors before the storage's end; an
// empty span when that lies outside the tail.
std::span<const uint8_t> TailSector(TTail tail, int32_t sectorSize, int64_t back);
// ASCII/Latin text of up to `limit` bytes, ending at the first zero.
std::u16string RaidText(const uint8_t* bytes, size_t limit);
