// The in-memory image document: the node tree and the sector allocator, over
// the parts it owns: the opened image file, the volume texts, the boot
// settings, the name rules, the set of file systems (found and switched on)
// and the UDF volume state. Functions that need one part take that part.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "byteio/sector_geometry.h"
#include "common/array.h"
#include "common/buffer_ptr.h"
#include "containers/corvin_file.h"
#include "imagemodel/background_work.h"
#include "imagemodel/control_parts.h"
#include "imagemodel/load_diagnostics.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/opened_image.h"
#include "imagemodel/record_arena.h"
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

// The fields of the control and of its parts are the image layers' own
// (imagemodel/, volumefs/): the other layers call the operations and read
// the parts through the const accessors. The control_fields check
// (tests/CMakeLists.txt) compiles those layers with the fields private, so a
// reach past the operations fails the build.
#ifdef QUARNELL_CONTROL_FIELDS_CHECK
#define QUARNELL_IMAGE_LAYERS private
#else
#define QUARNELL_IMAGE_LAYERS public
#endif

// Told the bytes of a boot image written so far, and its size.
using BootSaveProgress = std::function<void(uint64_t done, uint64_t total)>;

// The parts are bases so that their fields keep their names on the control;
// Image(), Texts(), Boot(), Names(), FileSystems(), Udf() and Saving() name
// each part to read, the Edit forms each part to change.
class QuarnellControl : QUARNELL_IMAGE_LAYERS OpenedImage,
                        QUARNELL_IMAGE_LAYERS VolumeTexts,
                        QUARNELL_IMAGE_LAYERS BootSettings,
                        QUARNELL_IMAGE_LAYERS NameRules,
                        QUARNELL_IMAGE_LAYERS FileSystemSet,
                        QUARNELL_IMAGE_LAYERS UdfVolumeState,
                        QUARNELL_IMAGE_LAYERS SaveOptions,
                        QUARNELL_IMAGE_LAYERS JobHooks {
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
    // A save as a new image (BIN sectors or not) copies the opened file
    // whole, because nothing about the output would differ from it.
    bool SaveAsCopiesOpenedFile(bool binOutput) const;

    // --- El Torito (imagemodel/el_torito_control.cpp, el_torito_write.cpp) ---
    [[nodiscard]] int LoadBootCatalog();

    // --- Apple partition map (imagemodel/apple_partition_map_control.cpp) ---
    // Finds the HFS or HFS+ volume of an opened image file, at its start or
    // in an Apple partition, and records it; true when one was found.
    bool LoadApplePartitionMap(CorvinFile* file);

    bool IsBootable() const;
    // The opened image's boot record could not be loaded and stands as it
    // was: an in-place save is refused until the boot image is cleared or
    // replaced.
    bool HasUnkeptBootRecord() const { return bootRecordUnkept; }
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

    // --- the document, for the layers above ---
    bool IsModified() const { return modified; }
    QuarnellNodeTree* Root() const { return root; }
    uint32_t UsedSectors() const { return imageSectors.load(); }
    uint32_t WrittenSectors() const { return writtenSectors; }
    const LoadDiagnostics& LoadWarnings() const { return loadDiagnostics; }
    // The opened image file and its path (null or empty for a new image).
    CorvinFile* ImageFile() const { return imageFile; }
    const char* ImagePath() const { return imagePath.Text(); }
    uint32_t SectorSize() const { return sectorSize; }
    // Whether the opened image file is still as it was opened or last saved
    // by us (true for a new image): another program's bytes at the tree's
    // addresses are not the tree's files.
    bool ImageUnchanged() const { return imageLock.HeldUnchanged(); }
    // A refused save in place sets the image's lock down so that the program
    // it met can finish; a document that stays open holds the file again
    // (waiting up to waitMs for a writer), judged still against its open.
    void HoldImageAgain(int waitMs) { (void)imageLock.ShareAgain(waitMs); }

    // What opening found of a save that was cut off (an update undone, a
    // journal left unused or set aside), taken over from a control whose
    // open failed: it may be why.
    void KeepJournalFindingsOf(const OpenedImage& failed);
    // A later open of the same file finds nothing left to undo; what an
    // earlier one undid is still told.
    void NoteUpdateUndone(bool undone) { interruptedUpdateUndone = interruptedUpdateUndone || undone; }

    // A new volume label: cut to its field and zero-filled, and set in each
    // descriptor's volume identifier, its own form and room; the Apple and
    // UDF volumes take it too.
    void SetVolumeLabel(std::string_view label);
    // The descriptor text records of texts (not its label).
    void SetDescriptorTexts(const VolumeTexts& texts);
    // Every on/off switch of wanted but Joliet's (SetJolietWanted).
    void SetFileSystemSwitches(const FileSystemSet& wanted);
    // The switches as change leaves a copy of them.
    template <typename Change>
    void SwitchFileSystems(Change change) {
        FileSystemSet wanted = FileSystems();
        change(wanted);
        SetFileSystemSwitches(wanted);
    }
    // Joliet wanted and switched on, or neither.
    void SetJolietWanted(uint32_t on) { jolietOn = jolietWanted = on; }
    // A layout writes Joliet as the user last asked for it.
    void ApplyJolietWish() { jolietOn = jolietWanted; }
    // UDF and ISO 9660 both written, as a DVD-Video disc holds them.
    void SetUdfBridge() { udfOn = iso9660On = true; }
    void SetIsoLevel(uint32_t level) { isoLevel = level; }
    void SetNameCase(uint32_t rule) { nameCase = rule; }
    void SetAllocOnce(bool on) { allocOnce = on; }
    void SetBinOutput(bool on) { binOutput = on; }
    void SetVolumeIdOptions(const VolumeIdOptions& options) { volumeIdOptions = options; }
    void ClearLastSystemError() {
        lastSystemError = 0;
        lastFailedHostPath.clear();
    }
    // The host path a save could not use, kept for its error text; the first
    // one met stands, as for the system's reason.
    void NoteFailedHostPath(const std::string& path) {
        if (lastFailedHostPath.empty()) lastFailedHostPath = path;
    }

    // The hooks of the job that runs on this document.
    bool CancelRequested() const { return cancelRequested.load(); }
    void SetCancelRequested(bool on) { cancelRequested = on; }
    void SetExtractWarning(ExtractWarningCallback warning, void* user) {
        extractWarning = warning;
        extractWarningUser = user;
    }
    // Told the count of entries an open has loaded (none: not told).
    void SetLoadWatcher(std::function<void(uint64_t entries)> watcher) { loadWatcher = std::move(watcher); }

    // The parts, each by its name; the layers above only read them.
    const OpenedImage& Image() const { return *this; }
    const VolumeTexts& Texts() const { return *this; }
    const BootSettings& Boot() const { return *this; }
    const NameRules& Names() const { return *this; }
    const FileSystemSet& FileSystems() const { return *this; }
    const UdfVolumeState& Udf() const { return *this; }
    const SaveOptions& Saving() const { return *this; }

QUARNELL_IMAGE_LAYERS:
    // The parts to change, for the image layers.
    OpenedImage& EditImage() { return *this; }
    VolumeTexts& EditTexts() { return *this; }
    BootSettings& EditBoot() { return *this; }
    NameRules& EditNames() { return *this; }
    FileSystemSet& EditFileSystems() { return *this; }
    UdfVolumeState& EditUdf() { return *this; }
    SaveOptions& EditSaving() { return *this; }
    JobHooks& EditHooks() { return *this; }

public:
    static int FileTimeToDateRecord(uint64_t fileTime, DateRecord* out);
    static int DateRecordToFileTime(const DateRecord& date, uint64_t* fileTime);
    static uint16_t SwapBytes16(uint16_t value);
    static uint32_t SwapBytes32(uint32_t value);
    // A big-endian 64-bit field given as the two 32-bit words that lie in
    // memory, in memory order.
    static uint64_t SwapBytes64(uint32_t w0, uint32_t w1);

QUARNELL_IMAGE_LAYERS:
    // --- the document ---
    // Written also by the tear-down of removed folders on their own thread.
    std::atomic<bool> modified{false};
    std::atomic<uint32_t> imageSectors{kSystemAreaSectors};
    uint32_t writtenSectors = 0;
    QuarnellNodeTree* root = nullptr;
    QuarnellMemMgr memMgr;
    // The ISO 9660 records the nodes of this document keep (IsoRecordBytes).
    RecordArena isoRecords;
    // Damage the loaders stepped over while opening the image. An in-place
    // save of a tree that lost entries is refused: it would lose them for good.
    LoadDiagnostics loadDiagnostics;
    // The loaders count each entry they make: every kLoadReportEntries of
    // them the load watcher (when set) is told the count, on the loading
    // thread. True when the open was asked to stop: the loader then gives up
    // with kErrCancelled, and the open leaves nothing behind.
    static constexpr uint64_t kLoadReportEntries = 512;
    bool LoadedEntryStops();

private:
    BackgroundWorkers nodeWorkers_;
    uint64_t entriesLoaded_ = 0;
};
