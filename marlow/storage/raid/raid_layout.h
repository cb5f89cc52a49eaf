// Layout objects: a storage whose sectors are a RAID set's or a dynamic
// volume's, read from the member storages. CreateRaidLayout picks the class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marlow/storage/raid/raid_info.h"
#include "marlow/storage/storage.h"

class TAbstractRaid : public TStorage {
public:
    explicit TAbstractRaid(const TRaidInfo& info);
    ~TAbstractRaid() override;

    bool Open(bool read, bool write, bool exclusive) override;
    void Close(bool freeReader) override;
    void GetName(bool, std::u16string& text) override { text = Info.Name; }
    bool Detach(TStorage* storage) override;

    TRaidInfo Info;

protected:
    // Reads sectors [m, m+count) of member i's data; false when it is missing or the read fails.
    bool ReadMember(size_t i, uint8_t* buffer, int32_t count, int64_t m);
    bool MemberPresent(size_t i) const { return i < Info.Members.size() && Info.Members[i].Storage != nullptr; }
    size_t ByteCount(int32_t sectors) const { return static_cast<size_t>(sectors) * static_cast<size_t>(SectorSize); }
    // Sub-arrays this layout made and reads through (RAID 0+1, 1+0).
    std::vector<std::unique_ptr<TAbstractRaid>> Owned;

private:
    std::vector<bool> opened_;
};

class TRaidStorage_Simple : public TAbstractRaid {
public:
    using TAbstractRaid::TAbstractRaid;
    bool ReadRaw(void* buffer, int32_t count, int64_t first) override;
};

class TRaidStorage_Span : public TAbstractRaid {
public:
    explicit TRaidStorage_Span(const TRaidInfo& info);
    bool ReadRaw(void* buffer, int32_t count, int64_t first) override;
};

class TRaidStorage_Stripe : public TAbstractRaid {
public:
    using TAbstractRaid::TAbstractRaid;
    bool ReadRaw(void* buffer, int32_t count, int64_t first) override;
};

// A stripe over mirrored pairs.
class TRaidStorage_Raid10 : public TRaidStorage_Stripe {
public:
    explicit TRaidStorage_Raid10(const TRaidInfo& info);
};

class TRaidStorage_Raid1E : public TAbstractRaid {
public:
    using TAbstractRaid::TAbstractRaid;
    bool ReadRaw(void* buffer, int32_t count, int64_t first) override;

protected:
    // Member and member sector of copy (0 or 1) of a chunk.
    virtual void CopyPlace(int64_t chunk, int copy, size_t& member, int64_t& row) const;
};

class TRaidStorage_Raid1E_Restart : public TRaidStorage_Raid1E {
public:
    using TRaidStorage_Raid1E::TRaidStorage_Raid1E;

protected:
    void CopyPlace(int64_t chunk, int copy, size_t& member, int64_t& row) const override;
};

class TRaidStorage_Mirror : public TAbstractRaid {
public:
    using TAbstractRaid::TAbstractRaid;
    bool ReadRaw(void* buffer, int32_t count, int64_t first) override;
};

// A mirror of two stripes.
class TRaidStorage_Raid01 : public TRaidStorage_Mirror {
public:
    explicit TRaidStorage_Raid01(const TRaidInfo& info);
};

// Parity layouts: a chunk of a missing member is the exclusive-or of the
// same chunk row on every other member.
class TRaidStorage_RaidXor_Abstract : public TAbstractRaid {
public:
    using TAbstractRaid::TAbstractRaid;
    bool ReadRaw(void* buffer, int32_t count, int64_t first) override;
    virtual bool Reconstruct(size_t missing, uint8_t* buffer, int32_t count, int64_t memberSector) = 0;
    virtual void MapSector(int64_t rest, int64_t current, size_t& member, int64_t& memberSector,
                           int32_t& length) const = 0;

protected:
    std::vector<uint8_t> Scratch;
};

class TRaidStorage_RaidXor_4_5 : public TRaidStorage_RaidXor_Abstract {
public:
    explicit TRaidStorage_RaidXor_4_5(const TRaidInfo& info);
    bool Reconstruct(size_t missing, uint8_t* buffer, int32_t count, int64_t memberSector) override;
    void MapSector(int64_t rest, int64_t current, size_t& member, int64_t& memberSector,
                   int32_t& length) const override;
    // Parity member p and data index d of a chunk in its row.
    virtual void ParityPosition(int64_t n, int64_t chunk, int64_t row, int64_t& p, int64_t& d) const = 0;

    bool Recoverable = false;
};

class TRaidStorage_Raid4 : public TRaidStorage_RaidXor_4_5 {
public:
    using TRaidStorage_RaidXor_4_5::TRaidStorage_RaidXor_4_5;
    void ParityPosition(int64_t n, int64_t chunk, int64_t row, int64_t& p, int64_t& d) const override;
};

class TRaidStorage_Raid4_Parity0 : public TRaidStorage_RaidXor_4_5 {
public:
    using TRaidStorage_RaidXor_4_5::TRaidStorage_RaidXor_4_5;
    void ParityPosition(int64_t n, int64_t chunk, int64_t row, int64_t& p, int64_t& d) const override;
};

class TRaidStorage_Raid5 : public TRaidStorage_RaidXor_4_5 {
public:
    using TRaidStorage_RaidXor_4_5::TRaidStorage_RaidXor_4_5;
    void ParityPosition(int64_t n, int64_t chunk, int64_t row, int64_t& p, int64_t& d) const override;
};

class TRaidStorage_Raid5_Restart : public TRaidStorage_RaidXor_4_5 {
public:
    using TRaidStorage_RaidXor_4_5::TRaidStorage_RaidXor_4_5;
    void ParityPosition(int64_t n, int64_t chunk, int64_t row, int64_t& p, int64_t& d) const override;
};

class TRaidStorage_Raid5_Restart_Parity0 : public TRaidStorage_RaidXor_4_5 {
public:
    using TRaidStorage_RaidXor_4_5::TRaidStorage_RaidXor_4_5;
    void ParityPosition(int64_t n, int64_t chunk, int64_t row, int64_t& p, int64_t& d) const override;
};

// The layout for a description, or nullptr (logged) when none reads it safely.
std::unique_ptr<TAbstractRaid> CreateRaidLayout(const TRaidInfo& info);
