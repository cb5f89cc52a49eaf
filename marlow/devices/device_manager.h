// The reader program's one entry point to disks, partitions and file
// systems: it owns the bus managers, lists their devices as one list, puts a
// reader on a volume and wraps the readers' enumeration and file handles so
// that every record and handle carries its partition and reader.
//
// One recursive lock covers every call that reaches a reader or changes the
// device list: readers list folders lazily and a forced re-open destroys a
// reader, so two threads must never be inside them at once, and a file of a
// mounted image is read through the same lock on the same thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "marlow/devices/common_places.h"
#include "marlow/base/file_record.h"
#include "marlow/fs/handle_table.h"
#include "marlow/base/ads_list.h"
#include "marlow/storage/bus_manager.h"

class FileSystem;
class TCommonFolder;
class THddManager;
struct TReaderEntry;

// What the program asks or tells the user. Without a prompt handler a
// warning is logged and a question gets its refusing answer.
enum TPromptButtons : uint8_t { kPromptOk, kPromptOkCancel, kPromptYesNo };
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerCancel = 2;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

struct TPrompt {
    TPromptButtons Buttons = kPromptOk;
    std::string Title;
    std::string Text;
    int Refusal = kAnswerOk;  // the answer that stops what was asked
};
using TPromptCallback = std::function<int(const TPrompt& prompt)>;

// The scan view: shown when a rescan starts, given the bus managers' texts,
// closed when it ends.
enum class TScanEvent : uint8_t { Begin, Text, End };
using TScanViewCallback = std::function<void(TScanEvent event, const std::u16string& text)>;

inline constexpr int kManagerSlots = 10;
inline constexpr int kHddSlot = 0;
inline constexpr int kRaidSlot = 2;
inline constexpr int kLdmSlot = 3;
inline constexpr int kUserSlot = 4;  // names beginning "@@"

// Where a folder path of the user interface lies: the partition and the
// "\"-separated folder inside it.
struct TFolderItem {
    TStorage* Partition = nullptr;
    std::u16string Path;
};

class TDeviceManager {
public:
    explicit TDeviceManager(TProgressCallback onProgress);
    ~TDeviceManager();
    TDeviceManager(const TDeviceManager&) = delete;
    TDeviceManager& operator=(const TDeviceManager&) = delete;

    // Lists.
    int32_t DeviceCount();
    TDevice* Device(int32_t index);
    bool IsStorageListed(const TStorage* storage);
    // The listed device or partition whose Serial this is; null when it is
    // no longer listed.
    TStorage* FindStorageBySerial(uint32_t serial);
    TStorage* FindDevice(const std::u16string& name, int32_t slot = -1);
    int32_t RefreshManager(TBusManager* manager);
    void RefreshAll();
    void Rescan();
    bool ShowScanText(const std::u16string& text);
    bool ReportProgress(int32_t value, const std::string& text);
    bool ReleaseStorage(TStorage* storage);
    void GetPartitionName(TStorage* partition, bool shortName, std::u16string& text);
    void GetPartitionSizeText(TStorage* partition, std::string& text);
    int32_t CreateVirtualPartition(TStorage* volume, const std::string& name, int64_t firstSector,
                                   int64_t sectorCount, int32_t typeByte, bool secondKind);
    // Sectors of the storage into a file the caller made and holds open (it
    // is never opened by name here, so nothing put under that name meanwhile
    // is written); shownName is for progress and the log.
    bool SaveToImage(TStorage* storage, int fd, const std::string& shownName, int64_t firstSector,
                     int64_t sectorCount);
    // The name a volume's address begins with: its display name, and where
    // another listed volume shows the same name, where it lies as well
    // ("DATA (Physical disk 1, Partition 2)"), so that the address names it
    // alone. FindFolderItem takes it.
    void GetAddressName(TStorage* partition, std::u16string& text);
    void FindFolderItem(const std::u16string& path, TFolderItem& item);
    // The user's common folders, kept for the manager's life and looked up
    // again after every disk search; a folder that lies on no listed
    // partition has no partition.
    void SetCommonPlaces(const std::vector<TCommonPlace>& places);
    int32_t CommonFolderCount();
    TCommonFolder* CommonFolder(int32_t index);

    // Readers: the class is a row of the reader table, or nullptr to choose
    // by the partition type.
    bool OpenReader(TStorage* storage, bool force, const TReaderEntry* readerClass);
    bool OpenFileSystem(TStorage* storage, bool force, uint8_t mode);
    // True when the partition's reader is one that lists deleted entries.
    bool ListsDeleted(const TStorage* storage);

    // Enumeration: handles are the manager's own and name their reader.
    int32_t FindFirst(TStorage* partition, const std::u16string& folderPath, TFileRecord& record);
    int32_t FindFirstIn(TStorage* partition, const TFileRecord& folder, const std::u16string* text,
                        TFileRecord& record);
    bool FindNext(int32_t handle, TFileRecord& record);
    bool FindClose(int32_t handle);
    // True when the folder a find handle lists could not be read whole.
    bool FindIncomplete(int32_t handle);
    // The same for a folder of the partition named by its path.
    bool FolderIncomplete(TStorage* partition, const std::u16string& folderPath);

    // File data: handles are ids in the manager's table; -1 is none.
    int32_t OpenFile(const TFileRecord& record, int32_t streamKind);
    int32_t OpenStream(const TFileRecord& record, int32_t streamKind, int32_t streamIndex,
                       const std::u16string& streamName);
    uint32_t ReadFile(int32_t handle, void* buffer, uint32_t count);
    int64_t SeekFile(int32_t handle, int64_t offset, int origin);
    bool Eof(int32_t handle);
    int64_t FileSize(int32_t handle);
    // The reader's map of the data it holds (FileSystem::GetDataRuns).
    bool GetDataRuns(int32_t handle, std::vector<TDataRun>& runs);
    // Bytes of the handle's data the volume holds: what an export writes.
    int64_t StoredBytes(int32_t handle);
    FileSystem* GetHandleReader(int32_t handle);
    bool CloseFile(int32_t handle);
    bool HasStreams(const TFileRecord& record);
    bool GetStreams(const TFileRecord& record, TUSER_ADS_List& list);
    TItemTag* GetItemTag(const TFileRecord& record);
    void SetItemTag(const TFileRecord& record, std::unique_ptr<TItemTag> tag);

    // Boxes of the program through the prompt handler.
    int Ask(const TPrompt& prompt);

    THddManager* HddManager();
    // Where the machine's disks are looked for ("/" on a live system; tests
    // point it at a made-up tree), and whether floppy drives are left out.
    void SetDiskScanRoot(const std::filesystem::path& sysRoot);
    void LeaveOutFloppies();
    // Shows the image file of the record as one more disk; false when it is
    // mounted already or cannot be added.
    bool MountImage(const TFileRecord& record);
    // The machine's disks the last detection listed but could not read.
    std::vector<std::string> UnreadableDisks();
    // The image the last FindDevice could not open, as "path (reason)"; empty
    // when it added one or looked elsewhere.
    std::string RefusedImage();
    // Why the reader of the last OpenFileSystem refused its volume, as the
    // reader says it; empty when it opened or gave no reason.
    std::string LastOpenRefusal();
    std::recursive_mutex& Lock() { return lock_; }

    // The partition the windows show: records of readers that name no
    // storage of their own are stamped with it.
    TStorage* CurrentPartition() const { return currentPartition_; }
    void SetCurrentPartition(TStorage* partition) { currentPartition_ = partition; }
    // The handlers the windows install; an empty function removes one.
    void SetProgressHandler(TProgressCallback handler) { onProgress_ = std::move(handler); }
    void SetPromptHandler(TPromptCallback handler) { onPrompt_ = std::move(handler); }
    void SetScanViewHandler(TScanViewCallback handler) { onScanView_ = std::move(handler); }
    // Asked before a search by signatures: whether to go on, and whether
    // to scan the free space only. Without a handler the search does not run.
    using TPowerSearchQuestion = std::function<bool(TStorage* storage, bool& freeSpaceOnly)>;
    void SetPowerSearchQuestion(TPowerSearchQuestion question) { onAskPowerSearchParams_ = std::move(question); }

private:
    // Every partition of the listed devices, in list order, and the address
    // name of each (lock held).
    std::vector<TPartition*> ListedPartitions();
    std::vector<std::u16string> AddressNames(const std::vector<TPartition*>& partitions);
    // A handle of the manager: the partition and reader it was opened on, and
    // the number of that reader's opening.
    struct TBoundHandle {
        TStorage* Partition = nullptr;
        FileSystem* Reader = nullptr;
        uint64_t ReaderSerial = 0;
        int32_t ReaderHandle = -1;
    };

    TBusManager* Slot(int32_t slot) const;
    FileSystem* ListedReader(const TStorage* partition);
    // The reader of a handle while its partition is listed and carries the
    // reader that opened it; null otherwise.
    FileSystem* LiveReader(const TBoundHandle& bound);
    TBoundHandle Bind(TStorage* partition, FileSystem* reader, int32_t readerHandle);
    void StampEnumerated(const TBoundHandle& bound, TFileRecord& record);
    bool OpenReaderLocked(TStorage* storage, bool force, const TReaderEntry* readerClass);
    void ForgetUnlisted();

    std::recursive_mutex lock_;
    TStorage* currentPartition_ = nullptr;
    std::string lastRefusal_;
    TProgressCallback onProgress_;
    TPromptCallback onPrompt_;
    TScanViewCallback onScanView_;
    TPowerSearchQuestion onAskPowerSearchParams_;
    std::vector<std::unique_ptr<TCommonFolder>> commonFolders_;
    std::array<std::unique_ptr<TBusManager>, kManagerSlots> managers_;
    THandleTable<TBoundHandle> files_;
    THandleTable<TBoundHandle> finds_;
    std::map<const TStorage*, uint64_t> readerSerials_;
    // The reader serial of partitions opened with a deleted-files reader.
    std::map<const TStorage*, uint64_t> deletedSerials_;
    // Every reader address handed out: a new reader never takes the address
    // of a gone one, so a stale record's reader never matches a live one.
    std::set<const void*> issuedReaders_;
    uint64_t nextReaderSerial_ = 0;
    bool scanning_ = false;
    bool closing_ = false;
};
