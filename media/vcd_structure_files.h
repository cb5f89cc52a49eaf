// The structure files of a Video CD 2.0 / Super Video CD, built from the
// document's track list whenever a file is opened: INFO, ENTRIES, LOT, PSD,
// TRACKS.SVD, SEARCH.DAT and SCANDATA.DAT. All numbers are big-endian.
#pragma once

#include <cstdint>
#include <vector>

class QuarnellNodeObject;
class TCorvinVCDControl;

inline constexpr uint32_t kVcdSectorBytes = 2048;
inline constexpr uint32_t kLotBytes = 65536;
inline constexpr uint32_t kPsdListBytes = 16;
inline constexpr uint32_t kPsdEndListBytes = 8;
// Fixed sectors players read the files from.
inline constexpr uint32_t kInfoSector = 150;
inline constexpr uint32_t kEntriesSector = 151;
inline constexpr uint32_t kLotSector = 152;
inline constexpr uint32_t kPsdSector = 184;
// The two-second lead-in before sector 0 in a disc time.
inline constexpr uint32_t kMsfOffset = 150;

// Keys that select a generator; a node's key points at one of these texts.
extern const char kKeyInfo[], kKeyEntries[], kKeyLot[], kKeyLotX[], kKeyPsd[], kKeyPsdX[], kKeyTracks[],
    kKeySearch[], kKeyScanData[];

uint32_t PsdSize(const TCorvinVCDControl& doc);
uint32_t ScanPointCount(const TCorvinVCDControl& doc);
uint32_t SearchSize(const TCorvinVCDControl& doc);
uint32_t ScanDataSize(const TCorvinVCDControl& doc);

// The whole contents of the file a key selects; false for an unknown key.
bool BuildStructureFile(const TCorvinVCDControl& doc, const char* key, std::vector<uint8_t>& out);

// Three packed-BCD bytes: minute, second, frame of sector (no lead-in added).
void SectorToMSF(uint32_t sector, uint8_t* out);

// The provider of every generated node (imagemodel's NodeDataProvider).
uint32_t VideoCDFileProvider(QuarnellNodeObject* node, uint32_t offsetOrRequest, void* buffer, uint32_t count,
                             uint32_t* state);
