// CUE sheets over one data file of raw 2352-byte sectors, read as an image of
// 2048-byte logical sectors: logical sector n is the user data of raw sector
// n. The chosen session's volume descriptors are kept in memory and served at
// logical sectors 16 onward. Also the base of the track-image files, which
// fill the same track list from their own descriptors.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "byteio/sector_geometry.h"
#include "common/array.h"
#include "containers/corvin_file.h"

struct _CUE_TRACK_INFO {
    uint32_t trackNumber;
    uint32_t session;
    uint32_t mode;  // 0 audio, 1 data of unknown mode (MODE0), 2 Mode 1, 3 Mode 2
    uint32_t hasVolume;
    char volumeDate[23];
    uint32_t sectorSize;  // in the data file: 2352, or 2336 for MODE2/2336
    uint8_t startM, startS, startF;
    uint32_t start;  // INDEX 01 in sectors
    uint32_t pregap;
    uint32_t postgap;
    uint32_t flags;  // 0x10 PRE, 0x20 DCP, 0x80 4CH
    // INDEX 00 in sectors of the data file: where the track's pregap held
    // in the file begins. Equal to start when the track has none.
    uint32_t index0;
};

enum CueTrackMode : uint32_t { kCueAudio = 0, kCueMode0 = 1, kCueMode1 = 2, kCueMode2 = 3 };

// The parsed sheet: its one data file and its tracks.
struct CueSheetTracks {
    std::string dataPath;
    // The file is a WAVE file: its samples lie in its data chunk.
    bool wave = false;
    std::vector<_CUE_TRACK_INFO> tracks;
    // Why the sheet failed when its data file is the reason (an engine
    // code: kErrCueDataMissing, kErrCueDataOutside, kErrCueManyDataFiles or
    // kErrCueDataKind); 0 otherwise.
    uint32_t error = 0;
};

// Parses a sheet's text (the sheet's own path gives the folder of its data
// file, see sheet_data_file.h). False for an invalid sheet, a sheet without
// data file or track, one that names more than one data file or a file of a
// kind other than BINARY or WAVE, or an INDEX 00 after its track's INDEX 01.
bool ParseCueSheetTracks(std::string_view text, const std::string& sheetPath, CueSheetTracks& out);
// Every track of the parsed sheet is stored as whole raw 2352-byte sectors;
// a sheet with MODE2/2336 tracks is not (its sectorSize says so).
bool StoresRawSectors(const CueSheetTracks& sheet);

// Where the sectors of a parsed sheet's data file lie in it: the whole file,
// or a WAVE file's data chunk. 0, or the engine code of the failure
// (kErrCueWaveFormat for a WAVE file that is not CD audio or is damaged).
struct SheetData {
    uint64_t offset = 0;
    uint64_t bytes = 0;
};
uint32_t LocateSheetData(const CueSheetTracks& sheet, CorvinRAWFile& file, SheetData& out);

class CorvinCUEFile : public CorvinFile {
public:
    CorvinCUEFile();
    ~CorvinCUEFile() override;

    bool Open(const char* path, const char* mode) override;
    // Opens a sheet given as text, as if read from sheetPath (whose folder
    // holds its data file).
    bool OpenSheetText(std::string_view text, const std::string& sheetPath);
    // Stops at the first sector that cannot be delivered and returns the bytes before it.
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    // Clamped to the logical size; returns 0 (1 for an unknown origin).
    int Seek(uint32_t low, int32_t high, int origin) override;
    uint64_t Tell() override;
    void Close() override;
    bool Create(const char* path) override;
    TrackDescriptorFormat DescriptorFormat() const override { return TrackDescriptorFormat::kCue; }

    // Index of the last track starting at or before the sector and its
    // user-data offset in the raw sector; -1 outside the tracks.
    int FindTrack(uint64_t sector, uint32_t& userDataOffset) const;
    // Keeps the volume descriptors of the session's first data track.
    bool BuildVolumeArea(uint32_t session);
    // Bytes of the raw 2352-byte sector stream (a track exported as it is
    // stored); false on a short read.
    bool ReadRawBytes(uint64_t offset, void* out, uint32_t bytes) { return ReadRawAt(offset, out, bytes); }

    std::string dataPath;
    // Where the sectors lie in the data file (past a WAVE file's header).
    SheetData data;
    _Array<_CUE_TRACK_INFO> tracks{28};
    uint8_t volumeAreaFlag = 0;
    std::vector<std::array<uint8_t, kUserDataSize>> volumeArea;
    uint64_t position = 0;
    uint64_t sectorCount = 0;

protected:
    // Marks tracks whose sector 16 holds a primary volume descriptor and
    // copies its creation date.
    void FindVolumes();
    // Asks for the session of a multi-session image (request 1) and keeps
    // its descriptors; false when the user cancelled.
    bool ChooseSession();
    // Reads `bytes` at a raw-stream offset; false on a short read.
    bool ReadRawAt(uint64_t offset, void* out, uint32_t bytes);
    // Whole sectors from sector on that one raw read can serve (0 or 1: none).
    uint32_t WholeSectorRun(uint64_t sector, int track, uint32_t wanted) const;
    virtual bool ReadUserRun(uint64_t sector, uint32_t count, uint32_t userDataOffset, uint8_t* out);
    uint64_t LogicalSize() const { return sectorCount * kUserDataSize; }

private:
    // The logical bytes from `at` on; the raw stream is only read, never placed.
    uint32_t ReadFrom(uint64_t at, uint8_t* out, uint32_t bytes);

    // The raw stream is the sheet's own data file, read positionally; readers
    // that put a stream of their own there read it through its Seek and Read.
    bool hostRaw_ = false;
};

// True when the track table holds at least one track and every track is
// audio: such an image has no data to give a plain ISO. False for null.
bool HasOnlyAudioTracks(const CorvinCUEFile* file);
