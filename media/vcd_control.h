// The Video-CD / Super-VCD document: an image whose ISO 9660 tree is the
// fixed folder tree of the disc kind with generated structure files, plus an
// ordered list of MPEG tracks laid out behind the ISO part (track 1). Saved
// as a raw ".bin" file of Mode 2 sectors and a cue sheet.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "common/array.h"
#include "imagemodel/quarnell_control.h"
#include "media/mpeg_source.h"
#include "media/vcd_object.h"

class CorvinRAWFile;
class QuarnellNodeFile;
class QuarnellNodeTree;

enum VcdKind : uint8_t {
    kVcd11 = 1,
    kVcd20 = 2,
    kSvcd = 3,
};

// The request that hands an opened image's tracks to the caller:
// (file, 256, the document, std::vector<TCorvinMPEGSource*>*).
inline constexpr uint32_t kQueryVcdSources = 256;

// Track 1 is the ISO part, so a disc holds 98 MPEG tracks at most.
inline constexpr int kMaxVcdTracks = 98;
// Track 1 is padded to this many sectors.
inline constexpr uint32_t kMinIsoTrackSectors = 300;
// 80 minutes of sectors: no disc reaches it.
inline constexpr uint32_t kMaxVcdImageSectors = 360000;
// A track record: subheader twice, track, data offset, data length.
inline constexpr uint32_t kVcdSectorRecordBytes = 24;

// The kind of Video CD the opened image of control holds; false when it is
// none or its image file is not a BIN or CUE image. Any opened image is
// asked, so a general open can offer it as a Video CD.
bool DetectVideoCDKind(QuarnellControl* control, uint8_t& kind);

class TCorvinVCDControl : public TCorvinVCDObject, public QuarnellControl {
public:
    // A new document of kind 1-3 with its fixed tree.
    explicit TCorvinVCDControl(uint8_t discKind);
    // An empty document for OpenImage.
    TCorvinVCDControl();
    ~TCorvinVCDControl() override;

    // Saves the disc as a cue sheet at path and its ".bin" beside it.
    // 0 saved, 10 a file could not be created, 1 or 5 preparing failed or
    // was stopped; a failed write gives the engine's write code.
    int WriteImage(const char* path, SaveProgressCallback callback, void* user) override;

    // Opens a BIN/CUE image as a Video-CD document: 0, or 1 when it cannot
    // be opened or is no Video CD / Super-VCD. The tracks found are handed
    // to the query callback as request 256 (they are scanned there), else
    // scanned here; the scanned ones become the document's tracks.
    int OpenImage(const char* path, int forceGeneric, ImageQueryCallback query, void* user);

    // Scans the source when needed and appends it; the index it got, or -1
    // when it is refused with nothing changed: not scannable (scanResult
    // says why), the 99th track, or its track file does not fit.
    int AddSource(TCorvinMPEGSource* source);
    // Takes track index out and hands it to the caller; null for a bad index.
    TCorvinMPEGSource* RemoveSource(int index);
    int TrackCount() const { return sources.Count(); }
    TCorvinMPEGSource* Track(int index) const { return sources[index]; }
    // The disc's sectors as a save would lay them out now: track 1 (the
    // tree without the track files, whose packs are the later tracks'
    // sectors, and never shorter than track 1 can be), then the tracks.
    uint64_t DiscSectors() const;

    // Writes track 1 and the sector records into the work folder. 0 ready,
    // 1 failure, 5 stopped; lastSaveError then holds the engine's code.
    int PrepareTracks(const char* workFolder);
    // Finished sectors from first on: 2,336 bytes each (after sync and
    // header), or 2,332 without EDC. Returns the sectors delivered.
    uint32_t ReadSectorsRaw(uint32_t first, uint8_t* buffer, uint32_t count);
    uint32_t ReadSectorsNoEdc(uint32_t first, uint8_t* buffer, uint32_t count);
    void CloseTempFiles();

    // Disc sector of a position counted from the end of track 1.
    uint32_t DiscSector(uint32_t position) const { return isoTrackSectors + position; }

    uint32_t discImageSectors = 0;
    uint32_t recordsWritten = 0;
    CorvinRAWFile* isoTrackFile = nullptr;
    CorvinRAWFile* trackRecordFile = nullptr;
    uint8_t kind = 0;
    uint32_t pregapSectors = 152;
    uint32_t frontMarginSectors = 0;
    uint32_t rearMarginSectors = 0;
    uint32_t isoTrackSectors = 0;
    char albumId[17] = {};
    uint32_t volumeCount = 1;
    uint32_t volumeNumber = 1;
    uint32_t nextTrackSector = 0;
    _Array<TCorvinMPEGSource*> sources{512};
    _Array<QuarnellNodeFile*> generatedNodes{512};
    uint32_t totalPacks = 0;
    // The scan result of the last source AddSource refused.
    int scanResult = 0;
    // The engine's code behind the last failed save or prepare.
    int lastSaveError = 0;
    // Records not yet written to trackRecordFile.
    std::vector<uint8_t> pendingRecords;
    // Contents of the generated files a reader has open.
    std::map<const QuarnellNodeObject*, std::vector<uint8_t>> openContents;

private:
    void SetDiscKind(uint8_t discKind);
    int BuildTree();
    QuarnellNodeTree* TrackFolder() const;
    int AddGeneratedFile(QuarnellNodeTree* folder, const char* key, const char* name, uint32_t size,
                         uint8_t xaFileNumber);
    int RelinkTrackFiles();
    void UpdateGeneratedSizes();
    int WriteTrackRecords(int index);
    bool WriteRecord(const uint8_t subheader[4], uint32_t track, uint64_t offset, uint32_t length);
    bool FlushRecords();
    int WriteIsoTrack(const char* isoPath, bool sizing);
    bool MarkCdxaVolume(const char* isoPath, uint32_t writtenSectors);

    int CollectTracks(std::vector<TCorvinMPEGSource*>& found);

    friend uint32_t IsoTrackSaveCallback(CorvinOuputControl*, void*, uint32_t, uintptr_t, uintptr_t);
};
