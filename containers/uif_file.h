// A UIF file read as a plain image: blocks are found in the block table,
// decoded (deciphered, decompressed) on demand, and the last one kept.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/buffer_ptr.h"
#include "containers/corvin_file.h"
#include "containers/uif_format.h"

class CorvinUIFFile : public CorvinFile {
public:
    CorvinUIFFile();
    ~CorvinUIFFile() override;

    bool Open(const char* path, const char* mode) override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    int Seek(uint32_t low, int32_t high, int origin) override;
    uint64_t Tell() override;
    void Close() override;

    // Keys DES from the pass phrase; tested first by the next Open.
    int SetPassword(const char* text);
    // The decoded data of the first "blms" or "blss" record with the tag
    // ("blss": the source kind as 4 bytes, then the data). True when found.
    [[nodiscard]] bool ReadSideRecord(const char* tag, _bufferPtr<char>& out);

    // What the check of the stored bytes against the trailer's digest found.
    enum class DigestCheck { kMatches, kDiffers, kUnread, kStopped };
    // Reads every byte of the open file before its trailer, through the file
    // the reader reads (whatever its name holds now), and compares their
    // digest with the one the trailer holds: the only check a stored
    // (uncompressed) block has. goOn is asked after each piece; false stops
    // the check (kStopped). kUnread: a read failed, errno its reason.
    DigestCheck CheckDigest(const std::function<bool()>& goOn);

    // The DES keys a right password set (for re-saving with the same
    // password); valid while passwordSet is 1.
    const DesKey& PasswordKeys() const { return desKeys_; }

    uint32_t sectorCount = 0;
    uint32_t sectorSize = 0;
    uint32_t flags = 0;
    uint8_t scheme = 0;
    uint8_t passwordSet = 0;
    uint32_t keyIndex = 0;
    uint8_t cascadeInUse = 0;
    uint64_t position = 0;

private:
    bool ReadTrailer(UIFTrailer& trailer, uint8_t raw[kUifTrailerSize]);
    bool TailIsValid(const UIFTrailer& trailer) const;
    bool ReadHostAt(uint64_t offset, void* buffer, size_t bytes);
    bool CheckPassword(const uint8_t check[kUifPasswordCheckSize], const uint8_t trailer[kUifTrailerSize]);
    bool AskForPassword(const uint8_t check[kUifPasswordCheckSize], const uint8_t trailer[kUifTrailerSize]);
    bool SetUpKeys(const UIFTrailer& trailer, const uint8_t rawTrailer[kUifTrailerSize], UifCipher& tableCipher);
    bool LoadBlockTable(uint64_t recordStart, const UifCipher& tableCipher);
    bool AddTableRecord(uint64_t payloadAt, uint32_t payloadLength, const UifCipher& tableCipher);
    bool TableIsSound(const UIFTrailer& trailer);
    bool FirstPackedBlockFits();
    int FindBlock(uint32_t sector) const;
    bool DecodeBlock(int index);
    void ClearKeys();

    std::vector<_ISO_COMPRESS_BLOCK_ITEM> table_;
    int cachedBlock_ = -1;
    std::vector<uint8_t> cache_;
    std::vector<uint8_t> stored_;
    uint64_t fileSize_ = 0;
    uint64_t recordAreaOffset_ = 0;
    uint64_t imageSize_ = 0;
    uint8_t digest_[16] = {};
    // The last Open asked for a password and none that was given fit.
    bool wrongPassword_ = false;
    DesKey desKeys_{};
    UifCipher dataCipher_;
};

// True when the file ends in a trailer that passes the format's checks;
// version and revision are stored when asked for.
bool IsUIFImage(const char* path, uint32_t* version, uint32_t* revision);
// Files of this revision or later are of a newer format than this build reads.
inline constexpr uint32_t kNewestUifRevision = 5;
