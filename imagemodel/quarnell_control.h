// The in-memory image document: the node tree, the sector allocator, the
// opened image file, the volume descriptor texts, the boot settings and the
// switches that say which file systems the image has and which are written.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/array.h"
#include "common/buffer_ptr.h"
#include "containers/corvin_file.h"
#include "imagemodel/background_work.h"
#include "imagemodel/date_record.h"
#include "imagemodel/load_diagnostics.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/save_progress.h"
#include "platform/file_lock.h"

class CorvinOuputControl;
class QuarnellNodeObject;
class QuarnellNodeTree;

// Told of what an extraction left out or changed (an entry it skipped, a
// name it had to make unique), with the text that says so.
using ExtractWarningCallback = void (*)(void* user, QuarnellNodeObject* node, const char* text);

// Size of one stored set of descriptor texts (the properties dialog copies
// the record whole, so its layout is fixed).
inline constexpr int kVolumeTextsSize = 705;

// One slot of the text record: where it lies in the record and which field of
// the 2048-byte descriptor it mirrors. Each slot is the field plus two bytes
// that always stay zero.
struct VolumeTextSlot {
    int recordOffset;
    int size;
    int descriptorOffset;
    int fieldWidth;
};
inline constexpr VolumeTextSlot kVolumeTextSlots[] = {
    {0, 34, 40, 32},      // volume identifier
    {34, 34, 8, 32},      // system identifier
    {68, 130, 190, 128},  // volume set identifier
    {198, 130, 318, 128}, // publisher identifier
    {328, 130, 446, 128}, // data preparer identifier
    {458, 130, 574, 128}, // application identifier
    {588, 39, 702, 37},   // copyright file identifier
    {627, 39, 739, 37},   // abstract file identifier
    {666, 39, 776, 37},   // bibliographic file identifier
};
inline constexpr int kDataPreparerSlot = 4;

// Options of the volume identifiers kept by the properties dialog and read by
// the writers.
struct VolumeIdOptions {
    uint8_t jolietUsesIsoTexts = 1;
    uint8_t spare = 0;
    uint8_t correctPvdSerial = 0;
    uint8_t correctSvdSerial = 0;
    uint8_t keepPvdSerial = 1;
    uint8_t keepSvdSerial = 1;
    uint32_t pvdSerial = 0;
    uint32_t svdSerial = 0;
};
static_assert(sizeof(VolumeIdOptions) == 16);
// The options the properties dialog keeps and the writers read.
extern VolumeIdOptions g_VolumeIdOptions;

// UDF volume state kept while an image with UDF is open.
struct UdfTagFailure {
    uint32_t kind = 0;
    uint32_t location = 0;
    uint32_t expected = 0;
    uint32_t found = 0;
};

// Kinds of UDF partition maps.
enum UDFPartitionKind : uint32_t { kUdfPartitionUnknown = 0, kUdfPartitionPhysical = 1, kUdfPartitionVirtual = 2, kUdfPartitionSparable = 3 };

// Sparing information of a sparable partition: what the map says, then the
// remapped packets of the sparing table once it was read.
struct UDFSparingInfo {
    uint32_t entryCount = 0;
    uint32_t tableCount = 0;
    uint16_t packetLength = 0;
    uint32_t locations[4] = {};
    // Pairs of original block and mapped sector.
    std::vector<std::pair<uint32_t, uint32_t>> entries;
};

// One partition map of the opened UDF logical volume; its index is the
// partition reference number.
struct UDFPartition {
    uint32_t kind = kUdfPartitionUnknown;
    uint32_t number = 0;
    uint32_t start = 0;
    uint32_t length = 0;
    int32_t bitmapPosition = -1;
    uint32_t bitmapLength = 0;
    bool hasSparing = false;
    UDFSparingInfo sparing;
    // Block numbers of a virtual partition, one per virtual block.
    std::vector<uint32_t> vat;
    std::vector<uint8_t> bitmapCopy;
    std::vector<uint8_t> fullBitmap;
};

// Where the HFS or HFS+ volume of an opened image lies: the 512-byte block
// of the image where the volume (its partition) begins, 0 without a map.
struct HFSVolumeState {
    uint32_t partitionStart = 0;
    // The master directory block names an HFS+ volume inside this one.
    bool wrapsHfsPlus = false;
};
struct HFSPlusVolumeState {
    uint32_t partitionStart = 0;
};

class QuarnellControl {
public:
    static constexpr uint32_t kDefaultSectorSize = 2048;
    static constexpr uint32_t kSystemAreaSectors = 16;
    // A new image counts the system area and the descriptor set.
    static constexpr uint32_t kNewImageSectors = 20;
    static constexpr int kPathBufferSize = 1024;
    static constexpr int kVolumeLabelSize = 33;

    QuarnellControl();
    virtual ~QuarnellControl();
    QuarnellControl(const QuarnellControl&) = delete;
    QuarnellControl& operator=(const QuarnellControl&) = delete;

    // Kept for the derived documents; does nothing here.
    virtual void Idle() {}
    // Save as: lays the image out afresh into a new ISO or BIN file.
    virtual int WriteImage(const char* path, SaveProgressCallback callback, void* user);
    // Save: writes the changes back into the image file this document was
    // opened from (volumefs/inplace_update.cpp).
    virtual int UpdateImage(SaveProgressCallback callback, void* user);

    // Every field back to its default. It forgets the tree without freeing
    // it: CloseImage deletes the tree first.
    void Reset();
    bool HasImage() const { return root != nullptr; }
    int ResetAllocation();
    int NewImage();
    int CloseImage();

    // Opens an image file through the image-file factory, finds its volume
    // descriptors and loads the tree of its volume; closes a held image first.
    int OpenImage(const char* path, int forceGeneric, ImageQueryCallback queryCallback, void* queryOwner);

    // Sectors of the opened image: into a new private buffer of count x
    // sectorSize bytes, or into caller memory of that size.
    int ReadSectors(uint32_t first, uint32_t count, _bufferPtr<char>* out);
    int ReadSectorsTo(uint32_t first, uint32_t count, void* destination);

    void SetModified(bool on) { modified = on; }
    int AddUsedSectors(int32_t count);
    int AddUsedBytes(int64_t bytes);

    // Text of a node's place in the tree, "\" for the root.
    int GetNodePath(const QuarnellNodeObject* node, _bufferPtr<char>* out) const;

    bool IsNewDocument() const;

    // --- El Torito (volumefs/el_torito_control.cpp, el_torito_write.cpp) ---
    int LoadBootCatalog();

    // --- Apple partition map (volumefs/apple_partition_map_control.cpp) ---
    // Finds the HFS or HFS+ volume of an opened image file, at its start or
    // in an Apple partition, and records it; true when one was found.
    bool LoadApplePartitionMap(CorvinFile* file);

    bool IsBootable() const;
    int SetBootImage(const char* path, uint32_t mediaType, uint32_t loadSegment, uint32_t sectorCount);
    void RemoveBootImage();
    int SaveBootImage(const char* target, int mode);
    int WriteBootRecord(CorvinOuputControl* out, uint8_t* record);
    int MakeBootCatalogValidationEntry(uint8_t* entry);
    int MakeBootCatalogEntry(uint8_t* entry, uint32_t mediaType, uint32_t loadSector, uint32_t loadSegment,
                             uint32_t sectorCount, uint32_t systemType);
    int ReleaseBootCatalog();
    int CopyImageSectors(CorvinOuputControl* out, uint32_t target, uint32_t source, uint32_t count);

    // Loads the preferences, then sets the identifier options to defaults.
    static void InitEngineOptions(VolumeIdOptions* options);

    // Tear-downs off the caller's thread. The node form gives the node's
    // sectors back first; it is joined before this control resets or dies.
    template <typename T>
    static void DestroyInBackground(T* object) {
        if (!object) return;
        ProcessBackgroundWorkers().Start([object]() { delete object; });
    }
    void DestroyNodeInBackground(QuarnellNodeObject* node);
    // Waits for the node tear-downs this control started.
    void DrainBackgroundWork() { nodeWorkers_.Drain(); }

    static int FileTimeToDateRecord(uint64_t fileTime, DateRecord* out);
    static int DateRecordToFileTime(const DateRecord& date, uint64_t* fileTime);
    static uint16_t SwapBytes16(uint16_t value);
    static uint32_t SwapBytes32(uint32_t value);
    // A big-endian 64-bit field given as the two 32-bit words that lie in
    // memory, in memory order.
    static uint64_t SwapBytes64(uint32_t w0, uint32_t w1);

    // --- image state ---
    // Written also by the tear-down of removed folders on their own thread.
    std::atomic<bool> modified{false};
    std::atomic<uint32_t> imageSectors{kSystemAreaSectors};
    uint32_t writtenSectors = 0;
    QuarnellNodeTree* root = nullptr;
    QuarnellMemMgr memMgr;
    _bufferPtr<char> imagePath{kPathBufferSize};
    CorvinFile* imageFile = nullptr;
    // Held on the opened image file: shared while it is open, exclusive while
    // an in-place update runs, so other programs neither edit nor read it
    // half-written.
    platform::FileLock imageLock;
    // Set by OpenImage: an interrupted update of the image was undone first.
    bool interruptedUpdateUndone = false;
    // Damage the loaders stepped over while opening the image. An in-place
    // save of a tree that lost entries is refused: it would lose them for good.
    LoadDiagnostics loadDiagnostics;
    // The system's reason (an errno value) when the last save failed on a
    // write; 0 when it failed for another reason or did not fail.
    int lastSystemError = 0;
    // An added folder held the opened image file, which was left out.
    bool skippedOpenedImage = false;
    uint32_t volumeSpaceSize = 0;
    char volumeLabel[kVolumeLabelSize] = {};
    uint32_t sectorSize = kDefaultSectorSize;
    uint32_t sectorMask = kDefaultSectorSize - 1;
    uint32_t pvdSector = 0;
    uint32_t bootRecordSector = 0;
    uint32_t svdSector = 0;
    uint32_t terminatorSector = 0;
    uint32_t jolietOn = 0;
    uint32_t pvdSerial = 0;
    uint32_t svdSerial = 0;

    // --- El Torito ---
    SectorRun* bootCatalogRun = nullptr;
    uint32_t bootCatalogSector = 0;
    SectorRun* bootImageRun = nullptr;
    uint32_t bootImageSector = 0;
    uint32_t bootImageBytes = 0;
    _Array<void*> bootEntryRuns{512};
    _Array<unsigned int> bootEntrySectors{512};
    _Array<unsigned int> bootEntryBytes{512};
    _Array<unsigned int> bootEntryExtra{512};
    _bufferPtr<char> bootImagePath{kPathBufferSize};
    uint32_t bootImageFileBytes = 0;
    uint32_t bootMediaType = 2;
    uint32_t bootLoadSegment = 0;
    uint32_t bootSectorCount = 1;
    uint32_t bootSystemType = 6;

    // Set by the user-interface thread, polled by the extraction worker.
    std::atomic<bool> cancelRequested{false};
    // Extraction's warnings go here; none: they are not told.
    ExtractWarningCallback extractWarning = nullptr;
    void* extractWarningUser = nullptr;

    // --- descriptor texts and name rules ---
    uint8_t pvdTexts[kVolumeTextsSize] = {};
    uint8_t jolietTexts[kVolumeTextsSize] = {};  // UCS-2 big-endian
    uint32_t isoLevel = 0;
    uint32_t nameCase = 0;
    uint32_t jolietWanted = 0;
    bool binOutput = false;

    // --- file systems found and switched on ---
    bool rockRidgeFound = false;
    bool rockRidgeOn = false;
    bool allocOnce = false;
    bool pspFound = false;
    bool pspOn = false;
    bool xboxFound = false;
    bool xboxOn = false;
    bool udfFound = false;
    bool udfOn = false;
    bool iso9660On = true;
    uint32_t udfNsrSector = 0;
    uint32_t udfBoot2Sector = 0;
    uint32_t udfBea01Sector = 0;
    uint32_t udfTea01Sector = 0;

    // --- UDF volume state ---
    uint32_t udfMainSequenceLocation = 0;
    uint32_t udfMainSequenceLength = 0;
    uint32_t udfReserveSequenceLocation = 0;
    uint32_t udfReserveSequenceLength = 0;
    uint32_t udfNsrVersion = 0;
    bool udfVersionCheck = false;
    UdfTagFailure udfLastTagFailure;
    uint32_t udfBlockSize = kDefaultSectorSize;
    uint32_t udfBlockMask = kDefaultSectorSize - 1;
    uint32_t udfSectorsPerBlock = 1;
    uint8_t udfPrimaryDescriptor[512] = {};
    std::vector<UDFPartition> udfPartitions;

    bool hfsFound = false;
    bool hfsOn = false;
    HFSVolumeState hfsVolume;
    _bufferPtr<char> hfsBootBlock{0};
    bool hfsPlusFound = false;
    bool hfsPlusOn = false;
    HFSPlusVolumeState hfsPlusVolume;
    // The opened image's Apple partition map names an HFS partition, yet no
    // volume was found there (or one lies past the blocks these fields can
    // name): its structures may lie anywhere in the image.
    bool hfsMapWithoutVolume = false;

    // --- structures inside the volume that no tree names ---
    // Sectors of checksum tags over the descriptors and directories
    // (volumefs/structures_beside_trees.h).
    std::vector<uint32_t> checksumTagSectors;
    // A partition inside the volume starts a second ISO 9660 volume.
    bool isoVolumeInPartition = false;

private:
    BackgroundWorkers nodeWorkers_;
};
