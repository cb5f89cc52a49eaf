// The user data of a run of raw Mode 2 Form 2 sectors (2,352 bytes each,
// 2,324 of them user data after sync, header and subheader) read as one
// continuous stream. The raw file belongs to the caller.
#pragma once

#include <cstdint>

#include "containers/corvin_file.h"

inline constexpr uint32_t kRawSectorBytes = 2352;
inline constexpr uint32_t kForm2UserBytes = 2324;
// Sync (12), header (4) and subheader (8) before the user data.
inline constexpr uint32_t kForm2UserOffset = 24;
inline constexpr uint32_t kSubheaderOffset = 16;
inline constexpr uint32_t kSubheaderBytes = 8;

class CorvinTrackMpegFile : public CorvinFile {
public:
    CorvinTrackMpegFile() = default;
    ~CorvinTrackMpegFile() override;

    // Readers are opened over a raw file with OpenAtOffset or OpenAtSector.
    bool Open(const char* path, const char* mode) override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    int Seek(uint32_t low, int32_t high, int origin) override;
    uint64_t Tell() override;
    void Close() override;

    // True when count sectors from the raw sector at byte offset (or from
    // sector first) lie inside the raw file.
    bool OpenAtOffset(CorvinRAWFile* rawFile, uint64_t offset, uint32_t count);
    bool OpenAtSector(CorvinRAWFile* rawFile, uint32_t first, uint32_t count);

    // Reads at position and stores the position after the bytes read back;
    // the raw file's own position is left where it was. Returns the bytes read.
    int ReadAt(uint64_t& at, void* buffer, int length);

    uint64_t dataOffset = 16ull * kRawSectorBytes + kForm2UserOffset;
    uint32_t userBytesPerSector = 2048;
    uint64_t position = 0;
    uint32_t sectorCount = 0;

private:
    // User bytes from at on, stopping at the track's end or a short read.
    uint32_t ReadUserBytes(uint64_t at, uint8_t* out, uint32_t length);
};
