// The device manager's readers, enumeration and file handles.
#include <cerrno>
#include <exception>
#include <vector>

#include "marlow/devices/device_manager.h"
#include "marlow/devices/raid_warning.h"
#include "marlow/devices/reader_modes.h"
#include "marlow/devices/reader_table.h"
#include "marlow/fs/file_system.h"
#include "marlow/storage/partition.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/log.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr int32_t kNtfsMainData = 128;
constexpr int32_t kNtfsKeepKind = 256;
constexpr int64_t kRecoveredFilesId = -2;
constexpr char16_t kRecoveredFilesName[] = u"Recovered files";

bool IsRecoveredFilesFolder(const TFileRecord& record) {
    return record.Id == kRecoveredFilesId && SameTextNoCase(RecordName(record), kRecoveredFilesName);
}

}  // namespace

bool TDeviceManager::OpenReader(TStorage* storage, bool force, const TReaderEntry* readerClass) {
    if (storage == nullptr) return false;
    std::lock_guard guard(lock_);
    try {
        return OpenReaderLocked(storage, force, readerClass);
    } catch (const std::exception& e) {
        LogText(std::string("TDeviceManager.OpenReader ") + e.what());
        readerSerials_.erase(storage);
        return false;
    }
}

bool TDeviceManager::OpenReaderLocked(TStorage* storage, bool force, const TReaderEntry* readerClass) {
    lastRefusal_.clear();
    // Such a partition holds its set's volumes, which read through the set
    // alone: no reader, not even one the user picks, opens it on its own.
    if (const auto* part = dynamic_cast<const TPartition*>(storage); part && part->SetPart != TSetPart::None) {
        lastRefusal_ = part->SetPart == TSetPart::DynamicDisk
                           ? "it is a partition of a dynamic disk: its volumes open from the dynamic volumes listed"
                           : "it is a member of a Linux RAID set: its volume opens from the set";
        return false;
    }
    if (storage->Reader) {
        if (!force) return true;
        readerSerials_.erase(storage);
        // The reader gives back the one open it held; a Close(true) of a
        // partition would also close its device once more.
        storage->Reader.reset();
    }
    storage->Flush();
    if (storage->StorageKind != ssNetwork && !storage->Open(true, false, false)) {
        FsLogText("Can't open storage: " + WideToUtf8(storage->StorageName()));
        return false;
    }
    // The reader keeps the storage open until it is destroyed; without one
    // the open is undone here.
    std::unique_ptr<FileSystem> reader;
    const auto undoOpen = [storage] {
        if (storage->StorageKind != ssNetwork) storage->Close(false);
        return false;
    };
    // A damaged set is read all the same, after the user was told.
    if (const std::string warning = DamagedRaidWarning(*storage); !warning.empty())
        Ask({kPromptOk, "Warning", warning, kAnswerOk});
    if (IsBitLockerVolume(*storage)) {
        const TPrompt question{kPromptYesNo, "Question",
                               "Drives encrypted with BitLocker are not supported. Stop opening this drive?",
                               kAnswerYes};
        if (Ask(question) == kAnswerYes) return undoOpen();
    }
    if (!storage->Progress)
        storage->Progress = [this](int32_t value, const std::string& text) { return ReportProgress(value, text); };
    if (readerClass == nullptr) {
        const TReaderChoice choice = AutomaticReader(storage->PartitionType);
        readerClass = FindReaderEntry(choice.FsCode, choice.Deleted);
    }
    if (readerClass == nullptr || readerClass->Create == nullptr) {
        LogEvent(kLogIo, kErrFsNotSupported, 0, kLogNotice, "");
        return undoOpen();
    }
    reader = readerClass->Create(storage);
    std::vector<std::unique_ptr<FileSystem>> colliding;
    while (issuedReaders_.count(reader.get()) != 0) {
        // Each reader closes the storage once when destroyed.
        storage->Open(true, false, false);
        colliding.push_back(std::move(reader));
        reader = readerClass->Create(storage);
    }
    colliding.clear();
    issuedReaders_.insert(reader.get());
    if (!reader->Mount()) {
        FsLogText(std::string("Can't mount ") + readerClass->ClassName + " on " + WideToUtf8(storage->StorageName()));
        lastRefusal_ = reader->RefusalReason;
        return false;  // the reader's destruction closes the storage
    }
    reader->SetProgressCallback([this](int32_t value, const std::string& text) { return ReportProgress(value, text); });
    // A scan the user stops keeps what it found.
    reader->Scan();
    storage->Reader = std::move(reader);
    readerSerials_[storage] = ++nextReaderSerial_;
    if (readerClass->Deleted) deletedSerials_[storage] = nextReaderSerial_;
    return true;
}

std::string TDeviceManager::LastOpenRefusal() {
    std::lock_guard guard(lock_);
    return lastRefusal_;
}

bool TDeviceManager::ListsDeleted(const TStorage* storage) {
    std::lock_guard guard(lock_);
    if (ListedReader(storage) == nullptr) return false;
    const auto serial = readerSerials_.find(storage);
    const auto deleted = deletedSerials_.find(storage);
    return serial != readerSerials_.end() && deleted != deletedSerials_.end() && serial->second == deleted->second;
}

bool TDeviceManager::OpenFileSystem(TStorage* storage, bool force, uint8_t mode) {
    if (storage == nullptr) return false;
    std::lock_guard guard(lock_);
    // A refusal met by an earlier open is not this one's.
    lastRefusal_.clear();
    TReaderChoice choice;
    if (!ReaderForMode(mode, storage->PartitionType, choice)) return OpenReader(storage, force, nullptr);
    const TReaderEntry* entry = FindReaderEntry(choice.FsCode, choice.Deleted);
    if (entry == nullptr) {
        LogEvent(kLogIo, kErrFsNotSupported, 0, kLogNotice, "");
        return false;
    }
    return OpenReader(storage, force, entry);
}

FileSystem* TDeviceManager::ListedReader(const TStorage* partition) {
    if (!IsStorageListed(partition) || !partition->Reader) return nullptr;
    return dynamic_cast<FileSystem*>(partition->Reader.get());
}

FileSystem* TDeviceManager::LiveReader(const TBoundHandle& bound) {
    if (!IsStorageListed(bound.Partition) || bound.Partition->Reader.get() != bound.Reader) return nullptr;
    const auto serial = readerSerials_.find(bound.Partition);
    if (serial == readerSerials_.end() || serial->second != bound.ReaderSerial) return nullptr;
    return bound.Reader;
}

TDeviceManager::TBoundHandle TDeviceManager::Bind(TStorage* partition, FileSystem* reader, int32_t readerHandle) {
    const auto serial = readerSerials_.find(partition);
    return {partition, reader, serial == readerSerials_.end() ? 0 : serial->second, readerHandle};
}

void TDeviceManager::ForgetUnlisted() {
    for (auto it = readerSerials_.begin(); it != readerSerials_.end();)
        it = IsStorageListed(it->first) ? std::next(it) : readerSerials_.erase(it);
}

void TDeviceManager::StampEnumerated(const TBoundHandle& bound, TFileRecord& record) {
    record.Reader = bound.Reader;
    record.Partition = bound.Reader->Storage != nullptr ? bound.Reader->Storage : currentPartition_;
}

int32_t TDeviceManager::FindFirst(TStorage* partition, const std::u16string& folderPath, TFileRecord& record) {
    std::lock_guard guard(lock_);
    FileSystem* reader = ListedReader(partition);
    if (reader == nullptr || readerSerials_.count(partition) == 0) return kNoHandle;
    const int32_t h = reader->FindFirst(folderPath, record);
    if (h == kNoHandle) return kNoHandle;
    const TBoundHandle bound = Bind(partition, reader, h);
    StampEnumerated(bound, record);
    record.Partition = partition;
    return finds_.Add(std::make_unique<TBoundHandle>(bound));
}

int32_t TDeviceManager::FindFirstIn(TStorage* partition, const TFileRecord& folder, const std::u16string* text,
                                    TFileRecord& record) {
    std::lock_guard guard(lock_);
    FileSystem* reader = ListedReader(partition);
    if (reader == nullptr || readerSerials_.count(partition) == 0) return kNoHandle;
    if (folder.Reader != reader) return kNoHandle;
    const int32_t h = reader->FindFirstIn(folder, record, text);
    if (h == kNoHandle) return kNoHandle;
    const TBoundHandle bound = Bind(partition, reader, h);
    StampEnumerated(bound, record);
    record.Partition = partition;
    return finds_.Add(std::make_unique<TBoundHandle>(bound));
}

bool TDeviceManager::FindIncomplete(int32_t handle) {
    std::lock_guard guard(lock_);
    const TBoundHandle* bound = finds_.Get(handle);
    FileSystem* reader = bound != nullptr ? LiveReader(*bound) : nullptr;
    return reader != nullptr && reader->IsListingIncomplete(bound->ReaderHandle);
}

bool TDeviceManager::FolderIncomplete(TStorage* partition, const std::u16string& folderPath) {
    std::lock_guard guard(lock_);
    TFileRecord first;
    const int32_t handle = FindFirst(partition, folderPath, first);
    if (handle == -1) return false;
    const bool incomplete = FindIncomplete(handle);
    FindClose(handle);
    return incomplete;
}

bool TDeviceManager::FindNext(int32_t handle, TFileRecord& record) {
    std::lock_guard guard(lock_);
    const TBoundHandle* bound = finds_.Get(handle);
    if (bound == nullptr) return false;
    FileSystem* reader = LiveReader(*bound);
    if (reader == nullptr) return false;
    try {
        if (!reader->FindNext(bound->ReaderHandle, record)) return false;
        StampEnumerated(*bound, record);
        return true;
    } catch (const std::exception& e) {
        LogEvent(kLogCdfs, kErrException, errno, kLogError, std::string("TGarnock.FindNext ") + e.what());
        return false;
    }
}

bool TDeviceManager::FindClose(int32_t handle) {
    std::lock_guard guard(lock_);
    const TBoundHandle* bound = finds_.Get(handle);
    if (bound == nullptr) return false;
    FileSystem* reader = LiveReader(*bound);
    try {
        if (reader != nullptr) reader->FindClose(bound->ReaderHandle);
    } catch (const std::exception&) {
        reader = nullptr;
    }
    finds_.Remove(handle);
    return reader != nullptr;
}

int32_t TDeviceManager::OpenFile(const TFileRecord& record, int32_t streamKind) {
    std::lock_guard guard(lock_);
    FileSystem* reader = ListedReader(record.Partition);
    // A record of an earlier reader of the partition points into a tree that
    // is gone.
    if (reader == nullptr || record.Reader != reader) return kNoHandle;
    if (reader->GetFsCode() == fsNtfs && streamKind != kNtfsKeepKind) streamKind = kNtfsMainData;
    const int32_t h = reader->OpenFile(record, streamKind);
    if (h == 0 || h == kNoHandle) return kNoHandle;
    return files_.Add(std::make_unique<TBoundHandle>(Bind(record.Partition, reader, h)));
}

int32_t TDeviceManager::OpenStream(const TFileRecord& record, int32_t streamKind, int32_t streamIndex,
                                   const std::u16string& streamName) {
    std::lock_guard guard(lock_);
    FileSystem* reader = ListedReader(record.Partition);
    if (reader == nullptr || record.Reader != reader || reader->GetFsCode() != fsNtfs) return kNoHandle;
    const int32_t h = reader->OpenStream(record, streamKind, streamIndex, streamName);
    if (h == 0 || h == kNoHandle) return kNoHandle;
    return files_.Add(std::make_unique<TBoundHandle>(Bind(record.Partition, reader, h)));
}

uint32_t TDeviceManager::ReadFile(int32_t handle, void* buffer, uint32_t count) {
    std::lock_guard guard(lock_);
    const TBoundHandle* bound = files_.Get(handle);
    FileSystem* reader = bound != nullptr ? LiveReader(*bound) : nullptr;
    return reader != nullptr ? reader->ReadFile(bound->ReaderHandle, buffer, count) : 0;
}

int64_t TDeviceManager::SeekFile(int32_t handle, int64_t offset, int origin) {
    std::lock_guard guard(lock_);
    const TBoundHandle* bound = files_.Get(handle);
    FileSystem* reader = bound != nullptr ? LiveReader(*bound) : nullptr;
    return reader != nullptr ? reader->SeekFile(bound->ReaderHandle, offset, origin) : 0;
}

bool TDeviceManager::Eof(int32_t handle) {
    std::lock_guard guard(lock_);
    const TBoundHandle* bound = files_.Get(handle);
    FileSystem* reader = bound != nullptr ? LiveReader(*bound) : nullptr;
    return reader == nullptr || reader->IsEof(bound->ReaderHandle);
}

int64_t TDeviceManager::FileSize(int32_t handle) {
    std::lock_guard guard(lock_);
    const TBoundHandle* bound = files_.Get(handle);
    FileSystem* reader = bound != nullptr ? LiveReader(*bound) : nullptr;
    return reader != nullptr ? reader->GetFileSize(bound->ReaderHandle) : 0;
}

bool TDeviceManager::GetDataRuns(int32_t handle, std::vector<TDataRun>& runs) {
    std::lock_guard guard(lock_);
    const TBoundHandle* bound = files_.Get(handle);
    FileSystem* reader = bound != nullptr ? LiveReader(*bound) : nullptr;
    return reader != nullptr && reader->GetDataRuns(bound->ReaderHandle, runs);
}

int64_t TDeviceManager::StoredBytes(int32_t handle) {
    std::vector<TDataRun> runs;
    if (!GetDataRuns(handle, runs)) return std::max<int64_t>(FileSize(handle), 0);
    return StoredBytesOf(runs);
}

FileSystem* TDeviceManager::GetHandleReader(int32_t handle) {
    std::lock_guard guard(lock_);
    const TBoundHandle* bound = files_.Get(handle);
    return bound != nullptr ? LiveReader(*bound) : nullptr;
}

bool TDeviceManager::CloseFile(int32_t handle) {
    std::lock_guard guard(lock_);
    const TBoundHandle* bound = files_.Get(handle);
    if (bound == nullptr) return false;
    bool closed = false;
    try {
        if (FileSystem* reader = LiveReader(*bound)) {
            int32_t h = bound->ReaderHandle;
            closed = reader->CloseFile(h);
        }
    } catch (const std::exception&) {
        closed = false;
    }
    files_.Remove(handle);
    return closed;
}

bool TDeviceManager::HasStreams(const TFileRecord& record) {
    std::lock_guard guard(lock_);
    FileSystem* reader = ListedReader(record.Partition);
    return reader != nullptr && record.Reader == reader && reader->HasStreams();
}

bool TDeviceManager::GetStreams(const TFileRecord& record, TUSER_ADS_List& list) {
    std::lock_guard guard(lock_);
    FileSystem* reader = ListedReader(record.Partition);
    if (reader == nullptr || record.Reader != reader || !reader->HasStreams()) return false;
    return reader->GetStreams(record, list);
}

TItemTag* TDeviceManager::GetItemTag(const TFileRecord& record) {
    if (IsDotEntry(record) || IsRecoveredFilesFolder(record)) return nullptr;
    std::lock_guard guard(lock_);
    FileSystem* reader = ListedReader(record.Partition);
    return reader != nullptr && record.Reader == reader ? reader->GetItemTag(record) : nullptr;
}

void TDeviceManager::SetItemTag(const TFileRecord& record, std::unique_ptr<TItemTag> tag) {
    if (IsDotEntry(record)) return;
    std::lock_guard guard(lock_);
    FileSystem* reader = ListedReader(record.Partition);
    if (reader != nullptr && record.Reader == reader) reader->SetItemTag(record, std::move(tag));
}
