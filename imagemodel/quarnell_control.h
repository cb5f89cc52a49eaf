// The in-memory image document: the node tree and the sector allocator, over
// the parts it owns: the opened image file, the volume texts, the boot
// settings, the name rules, the set of file systems (found and switched on)
// and the UDF volume state. Functions that need one part take that part.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "byteio/sector_geometry.h"
#include "common/array.h"
#include "common/buffer_ptr.h"
#include "containers/corvin_file.h"
#include "imagemodel/background_work.h"
#include "imagemodel/load_diagnostics.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/opened_image.h"
#include "imagemodel/save_progress.h"
#include "volumefs/boot_settings.h"
#include "volumefs/date_record.h"
#include "volumefs/file_system_set.h"
#include "volumefs/iso_layout.h"
#include "volumefs/name_rules.h"
#include "volumefs/udf_volume.h"
#include "volumefs/volume_texts.h"

class CorvinOuputControl;
class QuarnellNodeObject;
class QuarnellNodeTree;

// Told of what an extraction left out or changed (an entry it skipped, a
// name it had to make unique), with the text that says so.
using ExtractWarningCallback = void (*)(void* user, QuarnellNodeObject* node, const char* text);
// Told the bytes of a boot image written so far, and its size.
using BootSaveProgress = std::function<void(uint64_t done, uint64_t total)>;

// The parts are bases so that their fields keep their names on the control;
// Image(), Texts(), Boot(), Names(), FileSystems() and Udf() name each part.
class QuarnellControl : public OpenedImage,
                        public VolumeTexts,
                        public BootSettings,
                        public NameRules,
                        public FileSystemSet,
                        public UdfVolumeState {
public:
    // A new image counts the system area and the descriptor set.
    static constexpr uint32_t kNewImageSectors = 20;

    QuarnellControl();
    virtual ~QuarnellControl();
    QuarnellControl(const QuarnellControl&) = delete;
    QuarnellControl& operator=(const QuarnellControl&) = delete;

    // Kept for the derived documents; does nothing here.
    virtual void Idle() {}
    // Save as: lays the image out afresh into a new ISO or BIN file.
    [[nodiscard]] virtual int WriteImage(const char* path, SaveProgressCallback callback, void* user);
    // The same layout into a file the caller has made (a temporary file it
    // holds and removes), written where it is: no second temporary file.
    [[nodiscard]] int WriteImageInto(const char* madePath, SaveProgressCallback callback, void* user);
    // Save: writes the changes back into the image file this document was
    // opened from (imagemodel/inplace_update.cpp).
    [[nodiscard]] virtual int UpdateImage(SaveProgressCallback callback, void* user);
    // A burn lays the image out into a stream buffer through
    // LayOutToStream (optical/stream_layout.h), the layer that owns it.

    // Every field back to its default. It forgets the tree without freeing
    // it: CloseImage deletes the tree first.
    void Reset();
    // A document is held: an opened image file (its tree may still be
    // loading) or a new image.
    bool HasImage() const { return root != nullptr || imageFile != nullptr; }
    int ResetAllocation();
    [[nodiscard]] int NewImage();
    int CloseImage();

    // Opens an image file through the image-file factory, finds its volume
    // descriptors and loads the tree of its volume; closes a held image first.
    [[nodiscard]] int OpenImage(const char* path, int forceGeneric, ImageQueryCallback queryCallback, void* queryOwner);

    // Sectors of the opened image: into a new private buffer of count x
    // sectorSize bytes, or into caller memory of that size.
    [[nodiscard]] int ReadSectors(uint32_t first, uint32_t count, _bufferPtr<char>* out);
    [[nodiscard]] int ReadSectorsTo(uint32_t first, uint32_t count, void* destination);

    void SetModified(bool on) { modified = on; }
    int AddUsedSectors(int32_t count);
    int AddUsedBytes(int64_t bytes);

    // Text of a node's place in the tree, "\" for the root.
    int GetNodePath(const QuarnellNodeObject* node, _bufferPtr<char>* out) const;

    bool IsNewDocument() const;

    // --- El Torito (imagemodel/el_torito_control.cpp, el_torito_write.cpp) ---
    [[nodiscard]] int LoadBootCatalog();

    // --- Apple partition map (imagemodel/apple_partition_map_control.cpp) ---
    // Finds the HFS or HFS+ volume of an opened image file, at its start or
    // in an Apple partition, and records it; true when one was found.
    bool LoadApplePartitionMap(CorvinFile* file);

    bool IsBootable() const;
    [[nodiscard]] int SetBootImage(const char* path, uint32_t mediaType, uint32_t loadSegment, uint32_t sectorCount);
    void RemoveBootImage();
    // Writes the boot image into a file that appears under target only
    // when whole (progress told the bytes written); cancelRequested stops it
    // with kErrCancelled and target as it was.
    [[nodiscard]] int SaveBootImage(const char* target, int mode, const BootSaveProgress& progress = {});
    [[nodiscard]] int WriteBootRecord(CorvinOuputControl* out, uint8_t* record);
    // The boot step of a streamed layout (out has a stream): the same places
    // and bytes, with the images bound instead of copied.
    [[nodiscard]] int StreamBootRecord(CorvinOuputControl* out, uint8_t* record);
    int MakeBootCatalogValidationEntry(uint8_t* entry);
    int MakeBootCatalogEntry(uint8_t* entry, uint32_t mediaType, uint32_t loadSector, uint32_t loadSegment,
                             uint32_t sectorCount, uint32_t systemType);
    int ReleaseBootCatalog();
    [[nodiscard]] int CopyImageSectors(CorvinOuputControl* out, uint32_t target, uint32_t source, uint32_t count);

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

    // The parts, each by its name.
    OpenedImage& Image() { return *this; }
    const OpenedImage& Image() const { return *this; }
    VolumeTexts& Texts() { return *this; }
    const VolumeTexts& Texts() const { return *this; }
    BootSettings& Boot() { return *this; }
    const BootSettings& Boot() const { return *this; }
    NameRules& Names() { return *this; }
    const NameRules& Names() const { return *this; }
    FileSystemSet& FileSystems() { return *this; }
    const FileSystemSet& FileSystems() const { return *this; }
    UdfVolumeState& Udf() { return *this; }
    const UdfVolumeState& Udf() const { return *this; }

    static int FileTimeToDateRecord(uint64_t fileTime, DateRecord* out);
    static int DateRecordToFileTime(const DateRecord& date, uint64_t* fileTime);
    static uint16_t SwapBytes16(uint16_t value);
    static uint32_t SwapBytes32(uint32_t value);
    // A big-endian 64-bit field given as the two 32-bit words that lie in
    // memory, in memory order.
    static uint64_t SwapBytes64(uint32_t w0, uint32_t w1);

    // --- the document ---
    // Written also by the tear-down of removed folders on their own thread.
    std::atomic<bool> modified{false};
    std::atomic<uint32_t> imageSectors{kSystemAreaSectors};
    uint32_t writtenSectors = 0;
    QuarnellNodeTree* root = nullptr;
    QuarnellMemMgr memMgr;
    // Damage the loaders stepped over while opening the image. An in-place
    // save of a tree that lost entries is refused: it would lose them for good.
    LoadDiagnostics loadDiagnostics;
    // The system's reason (an errno value) when the last save failed on a
    // write; 0 when it failed for another reason or did not fail.
    int lastSystemError = 0;
    // An added folder held the opened image file, which was left out.
    bool skippedOpenedImage = false;
    // Save options: identical files stored once; Save As writes BIN.
    bool allocOnce = false;
    bool binOutput = false;
    // The identifier options the properties dialog keeps and a save follows;
    // kept while images are opened and closed.
    VolumeIdOptions volumeIdOptions;

    // Set by the user-interface thread, polled by the extraction worker,
    // the loaders of an open and the copy of a folder.
    std::atomic<bool> cancelRequested{false};
    // The loaders count each entry they make: every kLoadReportEntries of
    // them loadWatcher (when set) is told the count, on the loading thread.
    // True when the open was asked to stop: the loader then gives up with
    // kErrCancelled, and the open leaves nothing behind.
    static constexpr uint64_t kLoadReportEntries = 512;
    bool LoadedEntryStops();
    std::function<void(uint64_t entries)> loadWatcher;
    // Extraction's warnings go here; none: they are not told.
    ExtractWarningCallback extractWarning = nullptr;
    void* extractWarningUser = nullptr;

private:
    BackgroundWorkers nodeWorkers_;
    uint64_t entriesLoaded_ = 0;
};
