// Encrypted files as the raw backup stream that the platform's raw-import
// function reads: a header carrying the file's $EFS metadata, then every
// $DATA stream of the file in 64 KiB blocks. The data stay encrypted; the
// $EFS metadata also gives the list of users and recovery agents.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marlow/fs/block_file_stream.h"

// Raw stream layout.
constexpr uint32_t kEfsFileHeaderSize = 66;
constexpr uint32_t kEfsBlockHeaderSize = 512;
constexpr uint32_t kEfsBlockData = 65536;
constexpr uint32_t kEfsBlockSize = kEfsBlockHeaderSize + kEfsBlockData;
constexpr uint32_t kEfsMaxMetadata = 65536;
constexpr uint32_t kEfsLastUnnamed = 0x0F0F0000;
constexpr uint32_t kEfsLastNamed = 0x09090000;

// One $DATA stream of an encrypted file.
struct TADS {
    std::u16string Name;
    uint64_t Size = 0;
    std::unique_ptr<TBlockFileStreamStorage> Stream;
};
using TAdsStreams = std::vector<TADS>;

class TEncryptedFileRaw {
public:
    // Builds at once: reads the $EFS stream (at most 64 KiB) and keeps the
    // data streams, which it owns from now on.
    TEncryptedFileRaw(std::unique_ptr<TBlockFileStreamStorage> efsStream, TAdsStreams streams);

    // Bytes delivered; fewer at the end or where a data stream delivers less.
    int64_t Read(void* buffer, int64_t count);
    int64_t Seek(int64_t offset, int origin);

    struct Entry {
        std::vector<uint8_t> Header;  // stream header
        std::u16string Name;
        uint64_t RealSize = 0;    // the stream's own size
        uint64_t PaddedSize = 0;  // raw data as read (whole sectors)
        uint64_t Total = 0;       // header and encoded data
        bool Named = false;
        std::unique_ptr<TBlockFileStreamStorage> Stream;
    };

    std::vector<uint8_t> Header;
    uint32_t HeaderSize = 0;
    std::vector<Entry> Entries;
    int64_t Position = 0;
    int64_t Size = 0;

private:
    // Each stream builds its block headers here: two raw streams never
    // share one.
    std::array<uint8_t, 48> blockHeader_{};
    void BuildBlockHeader(const Entry& entry, uint64_t block);
};

// Encoded bytes of a stream of `padded` raw bytes: 66048 per full block, then
// 512 and the rest raised to a multiple of 512.
uint64_t EfsEncodedLength(uint64_t padded);

struct TEfsKeyItem {
    std::u16string UserName;
    bool HasUserName = false;
    std::array<uint8_t, 23> Sid{};  // revision, count, authority, five sub-authorities
    std::array<uint8_t, 16> ContainerGuid{};
    std::array<uint8_t, 20> Thumbprint{};
    std::vector<uint8_t> Key;
    bool GuidValid = false;
    bool SidValid = false;
    int Kind = 0;  // 0 user, 1 recovery agent
};

// The users (DDF) and recovery agents (DRF) of an $EFS value; false when it
// gives none. Every offset is checked against the data.
bool EfsParseUserList(const uint8_t* data, size_t size, std::vector<TEfsKeyItem>& list);
// "S-1-5-21-..." with all five sub-authority fields; empty for an empty SID.
std::u16string SidToText(const std::array<uint8_t, 23>& sid);
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces optional) as 16 bytes, the
// first three groups little-endian.
bool ParseGuidText(std::u16string_view text, std::array<uint8_t, 16>& guid);
