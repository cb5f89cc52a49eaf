// The description of one RAID set or dynamic volume, as the metadata readers
// and the dynamic-disk reader fill it, and the texts of layouts and states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TStorage;

// Layout codes (Type).
inline constexpr uint8_t kRaidUnknown = 0;
inline constexpr uint8_t kRaidSimple = 1;
inline constexpr uint8_t kRaidSpan = 2;
inline constexpr uint8_t kRaidStripe = 3;
inline constexpr uint8_t kRaidMirror = 4;
inline constexpr uint8_t kRaid1E = 5;
inline constexpr uint8_t kRaid4 = 6;
inline constexpr uint8_t kRaid5 = 7;
inline constexpr uint8_t kRaid6 = 8;
inline constexpr uint8_t kRaid01 = 9;
inline constexpr uint8_t kRaid10 = 10;

// Metadata formats (Base).
inline constexpr uint8_t kBaseDdf = 1;
inline constexpr uint8_t kBaseIntel = 2;
inline constexpr uint8_t kBaseNvidia = 3;
inline constexpr uint8_t kBaseVia = 4;
inline constexpr uint8_t kBaseDynamic = 5;
inline constexpr uint8_t kBaseLinux = 6;
inline constexpr uint8_t kBaseVmfs = 7;
inline constexpr uint8_t kBaseSilicon = 8;

// Layout variants a reader may name when its metadata says where parity and
// copies lie (Variant); 0 lets Base decide.
inline constexpr uint8_t kVariantRaid1E = 10;          // copies in consecutive chunks
inline constexpr uint8_t kVariantRaid4Parity0 = 11;    // parity on member 0
inline constexpr uint8_t kVariantParity0 = 13;         // parity from member 0 forwards
inline constexpr uint8_t kVariantRaid5 = 14;           // parity backwards, data in member order
inline constexpr uint8_t kVariantRestart = 15;         // parity backwards, data after the parity

// States of an assembled set.
inline constexpr uint8_t kRaidBroken = 1;
inline constexpr uint8_t kRaidRecoverable = 2;
inline constexpr uint8_t kRaidOk = 3;

inline constexpr int32_t kRaidMaxMembers = 16;
inline constexpr int32_t kRaidMaxStripe = 4096;
inline constexpr size_t kRaidIdentSize = 64;
inline constexpr size_t kRaidArrayIdSize = 32;

struct TRaidMember {
    TStorage* Storage = nullptr;  // not owned unless it is a layout (sub-array)
    int64_t Offset = 0;
    int64_t Start = 0;
    int64_t LogicalStart = 0;
    int64_t Size = 0;
    uint8_t Order = 0;
    uint8_t Ident[kRaidIdentSize] = {};
};

// A member disk a reader met, with its own copy of the set's metadata: a
// set whose members may disagree (Linux md after a disk dropped out) is
// decided again from the newest copy each time a member is met, so the
// order in which the disks come changes nothing.
struct TRaidSeenMember {
    TStorage* Storage = nullptr;
    std::vector<uint8_t> Metadata;
    bool LeftOut = false;  // met, but not taken into the set
};

struct TRaidInfo {
    std::u16string Name;
    std::string Source;
    uint8_t Type = 0;
    uint8_t Base = 0;
    uint8_t Variant = 0;
    int32_t DiskCount = 0;
    int64_t SizeInSector = 0;
    int32_t SectorSize = 0;
    int32_t StripeSize = 0;
    uint8_t ArrayId[kRaidArrayIdSize] = {};
    std::vector<TRaidMember> Members;
    std::vector<TRaidSeenMember> Seen;
};

std::string RaidTypeName(uint8_t code, bool longText);
std::string RaidStateName(uint8_t state);
int32_t CountPresentMembers(const TRaidInfo& info);
// The state of a set from which of its members are present.
uint8_t ComputeRaidState(const TRaidInfo& info);
