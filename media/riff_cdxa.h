// RIFF/CDXA files: raw Mode 2 sectors behind a RIFF header whose "fmt "
// chunk carries the CD-XA attributes of the file, as a Video CD's track
// files are copied to a host.
#pragma once

#include <cstdint>

class CorvinRAWFile;

inline constexpr char kRiffId[4] = {'R', 'I', 'F', 'F'};
inline constexpr char kCdxaFormId[8] = {'C', 'D', 'X', 'A', 'f', 'm', 't', ' '};
inline constexpr char kRiffDataId[4] = {'d', 'a', 't', 'a'};
// The CD-XA attributes chunk: owner ids (4), attributes (2, big-endian),
// "XA", file number, 7 reserved bytes.
inline constexpr uint32_t kCdxaFmtBytes = 16;
inline constexpr uint32_t kCdxaMinFmtBytes = 14;
inline constexpr uint32_t kCdxaAttributesHigh = 4;
inline constexpr uint32_t kCdxaSignature = 6;
inline constexpr uint8_t kCdxaForm2Bit = 0x10;

struct CdxaLayout {
    uint64_t dataOffset = 0;   // first raw sector
    uint32_t sectorCount = 0;  // whole 2,352-byte sectors of the data chunk
};

// Reads the RIFF/CDXA header of the file (fileSize bytes long) from its
// start. False when it is not one, or its data chunk does not lie inside the
// file; every chunk is checked against the file's end before it is skipped.
bool ReadCdxaHeader(CorvinRAWFile* file, uint64_t fileSize, CdxaLayout& layout);
