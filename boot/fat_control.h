// The disk-image document of FAT12, FAT16 and FAT32 volume images: floppy
// images and unpartitioned hard-disk volumes. Opens an image (checks its
// boot sector and layout, loads the whole FAT and the directory tree), makes
// the five new floppies, and saves the edited tree in place (through an undo
// journal, under the image's lock) or as a copy (under a temporary name,
// renamed when whole).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boot/disk_image.h"
#include "boot/fat_mem_mgr.h"
#include "platform/file_lock.h"
#include "platform/owned_fd.h"
#include "volumefs/update_journal.h"

class CorvinFATTreeObject;

// Test seams of a save.
struct FatSaveHooks {
    // Wraps the file every write of the save goes through.
    std::function<std::unique_ptr<CorvinFile>(CorvinFile* writer)> wrapWrites;
};

class CorvinFATControl : public CorvinDIControl {
public:
    // Directories nested deeper than this are refused as damage.
    static constexpr int kMaxFolderDepth = 64;
    // No folder of a FAT volume holds more slots than this.
    static constexpr uint32_t kMaxFolderSlots = 65536;
    // How long an open waits for another program's save to end.
    static constexpr int kLockWaitMs = 5000;

    CorvinFATControl();
    ~CorvinFATControl() override;

    int NewImage(int kind) override;
    int Open(const char* path) override;
    int SaveAs(const char* path, DiskSaveCallback callback, void* user) override;
    int Save(DiskSaveCallback callback, void* user) override;
    void Reset() override;
    int GetUsage(uint64_t* used, uint64_t* total) override;

    bool IsFat32() const { return FatType == 32; }
    static bool IsValidBootSector(const uint8_t* bootSector);
    // Sets the volume label (at most 11 characters are stored).
    void SetLabel(const std::string& label);
    // Where and why the last Open's look for the image's undo journal failed
    // (it then answered kErrJournalLookFailed); kept past that failure.
    const JournalLook& FailedJournalLook() const { return failedLook_; }

    // FAT access: entries of the first copy, chain walks, chain reads.
    uint32_t GetFatEntry(uint32_t n) const;
    void SetFatEntry(uint32_t n, uint32_t value);
    bool IsCluster(uint64_t n) const { return n >= 2 && n <= uint64_t(ClusterCount) + 1; }
    int WalkChain(uint32_t first, uint32_t links, uint32_t* out) const;
    int ClusterAtOffset(uint32_t first, uint64_t offset, uint32_t* out) const;
    // Bytes of a chain (first 0: the FAT12/16 root area); the bytes read.
    size_t ReadChain(uint32_t first, uint64_t offset, void* buffer, size_t count, uint32_t* next);
    uint64_t ClusterOffset(uint32_t cluster) const { return DataStart + uint64_t(cluster - 2) * ClusterBytes; }

    CorvinFATMemMgr* Allocator() { return Allocator_.get(); }
    CorvinFATTreeObject* FatRoot();

    uint8_t BootSector[90] = {};
    uint16_t BytesPerSector = 0;
    uint8_t SectorsPerCluster = 0;
    uint16_t ReservedSectors = 0;
    uint8_t FatCount = 0;
    uint16_t RootEntries = 0;
    uint16_t TotalSectors16 = 0;
    uint8_t MediaByte = 0;
    uint16_t FatSize16 = 0;
    uint16_t SectorsPerTrack = 0;
    uint16_t Heads = 0;
    uint32_t HiddenSectors = 0;
    uint32_t TotalSectors32 = 0;
    // The file ends before the volume its boot sector describes: its files
    // are read, but it is never saved (a save could not make it whole).
    bool ShortFile = false;
    uint32_t ClusterBytes = 512;
    uint32_t ClusterCount = 1;
    uint64_t DataStart = 0;
    uint64_t RootStart = 0;
    uint32_t RootBytes = 0;
    uint8_t ClusterShift = 0;
    int32_t LabelSlot = -1;
    uint32_t EndMark = 4080;
    uint32_t FatType = 12;
    uint32_t FatSize = 0;
    uint32_t RootCluster = 0;
    // The label was set since the image was opened.
    bool LabelChanged = false;
    // An add of a host folder left the open image file out of it; the
    // caller that reports the add clears it.
    bool SkippedOpenImage = false;
    // Host paths of items an added folder held whose names cannot join their
    // folder (no FAT name, or a sibling's name in another case); the rest
    // were added. The caller that reports the add takes them.
    std::vector<std::string> RefusedHostItems;
    FatSaveHooks saveHooks;

    // The first FAT copy as the image file holds it now: clusters free there
    // hold nothing an undo needs, so data written into them skip the journal.
    std::vector<uint8_t> OnDiskFat;
    bool FreeOnDisk(uint32_t cluster) const;

    // What a save changed on nodes, put back when it fails.
    struct NodeUndo {
        CorvinDIObject* node;
        uint64_t firstUnit;
        uint64_t size;
    };
    std::vector<NodeUndo> SaveUndo;
    // The old bytes of directory clusters a save wrote past the journal
    // (clusters free on the image before), put back when it fails.
    struct BytesUndo {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<BytesUndo> DirectoryUndo;

private:
    int OpenLocked(const char* path);
    // Locks, recovers and opens the image named (a name of the held file
    // itself when it was reached) whose journal lies beside real.
    int OpenHeld(const std::string& named, const std::string& real);
    int ReadLayout();
    int LoadTree();
    int WriteAll(CorvinDIOuputControl* sink);
    int WriteFats(CorvinDIOuputControl* sink);
    int WriteBootLabel(CorvinDIOuputControl* sink);
    int WriteInfoSector(CorvinDIOuputControl* sink);
    int CheckHostFiles();

    std::unique_ptr<CorvinFATMemMgr> Allocator_;
    platform::FileLock lock_;
    // The name the held image was reached by, with no link in it; empty when
    // it was reached through a link that is not followed for writing, which
    // linkRefused_ names (the image is then never saved in place).
    std::string heldPath_;
    // The folder the walk found the image in, held open, and its name there:
    // the undo journal is made and looked for in that folder.
    platform::OwnedFd heldFolder_;
    std::string heldName_;
    std::string linkRefused_;
    bool journalInTheWay_ = false;
    JournalLook failedLook_;
};

// Where NewImage makes its files; the main window sets its work folder once.
void SetFatImageTempFolder(const std::string& folder);
const std::string& FatImageTempFolder();
