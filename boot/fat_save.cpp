// Saving a FAT image. In place: under the image's exclusive lock, every
// write that overwrites bytes an undo would need goes through the undo
// journal, the file is synced, and only then is the journal dropped; a
// failed write rolls everything back. As a copy: the image is copied under a
// temporary name beside the target, written, synced and renamed over it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "boot/fat_control.h"
#include "boot/fat_layout.h"
#include "boot/fat_nodes.h"
#include "byteio/engine_error.h"
#include "byteio/fd_copy.h"
#include "containers/corvin_file.h"
#include "byteio/staged_file.h"
#include "volumefs/update_journal.h"

namespace {

// FAT copies are compared and written in pieces of this size.
constexpr size_t kFatPiece = 64 * 1024;
constexpr int kMaxCheckDepth = CorvinFATControl::kMaxFolderDepth + 8;

struct Snapshot {
    CorvinFATMemMgr allocator;
    int32_t labelSlot;
};

int CheckTree(const CorvinDIObject* node, int depth) {
    if (depth > kMaxCheckDepth) return kDiFailed;
    for (const CorvinDIObject* child : node->Children) {
        if (child->IsFolder()) {
            if (int rc = CheckTree(child, depth + 1)) return rc;
            continue;
        }
        if (!(child->Attributes & kDiNew)) continue;
        const int fd = ::open(child->HostPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return kDiHostMissing;
        ::close(fd);
    }
    return kDiOk;
}

bool CopyWhole(const std::string& from, int to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const bool ok = CopyFileBytes(in, to);
    ::close(in);
    return ok;
}

}  // namespace

bool CorvinFATControl::FreeOnDisk(uint32_t cluster) const {
    uint32_t value = 1;
    return GetFatEntryIn(OnDiskFat.data(), OnDiskFat.size(), FatType, cluster, &value) &&
           (FatType == 32 ? (value & 0x0FFFFFFF) : value) == 0;
}

int CorvinFATControl::CheckHostFiles() { return Root ? CheckTree(Root, 0) : kDiFailed; }

int CorvinFATControl::WriteAll(CorvinDIOuputControl* sink) {
    SaveUndo.clear();
    DirectoryUndo.clear();
    if (int rc = Root->Write(sink)) return rc;
    if (int rc = WriteBootLabel(sink)) return rc;
    if (int rc = WriteFats(sink)) return rc;
    if (int rc = WriteInfoSector(sink)) return rc;
    return sink->Failed() ? kDiFailed : kDiOk;
}

int CorvinFATControl::WriteFats(CorvinDIOuputControl* sink) {
    const std::vector<uint8_t>& table = Allocator_->Table;
    std::vector<uint8_t> onDisk(kFatPiece);
    for (uint32_t copy = 0; copy < FatCount; ++copy) {
        const uint64_t base = (uint64_t(ReservedSectors) + uint64_t(copy) * FatSize) * BytesPerSector;
        for (size_t at = 0; at < table.size(); at += kFatPiece) {
            const size_t length = std::min(kFatPiece, table.size() - at);
            if (sink->Target->ReadAt(base + at, onDisk.data(), length) &&
                std::memcmp(onDisk.data(), table.data() + at, length) == 0)
                continue;
            if (sink->WriteAt(table.data() + at, base + at, length)) return kDiFailed;
        }
    }
    return kDiOk;
}

int CorvinFATControl::WriteBootLabel(CorvinDIOuputControl* sink) {
    if (!LabelChanged) return kDiOk;
    const size_t signature = FatType == 32 ? fatdisk::kBs32Signature : fatdisk::kBs16Signature;
    const size_t field = FatType == 32 ? fatdisk::kBs32Label : fatdisk::kBs16Label;
    if (BootSector[signature] != fatdisk::kExtendedSignature) return kDiOk;
    uint8_t label[fatdisk::kLabelBytes];
    std::memcpy(label, "NO NAME    ", fatdisk::kLabelBytes);
    if (!Label.empty()) {
        std::memset(label, ' ', fatdisk::kLabelBytes);
        for (size_t i = 0; i < Label.size() && i < fatdisk::kLabelBytes; ++i) label[i] = uint8_t(std::toupper(uint8_t(Label[i])));
    }
    if (sink->WriteAt(label, field, sizeof label)) return kDiFailed;
    // FAT32 keeps a backup boot sector that checkers compare with the first.
    if (FatType == 32) {
        const uint16_t backup = fatdisk::Le16(BootSector + 50);
        if (backup != 0 && backup != 0xFFFF && backup < ReservedSectors &&
            sink->WriteAt(label, uint64_t(backup) * BytesPerSector + field, sizeof label))
            return kDiFailed;
    }
    return kDiOk;
}

int CorvinFATControl::WriteInfoSector(CorvinDIOuputControl* sink) {
    if (FatType != 32) return kDiOk;
    const uint16_t sector = fatdisk::Le16(BootSector + fatdisk::kBsFat32InfoSector);
    if (sector == 0 || sector == 0xFFFF || sector >= ReservedSectors) return kDiOk;
    uint8_t info[fatdisk::kInfoBytes];
    const uint64_t at = uint64_t(sector) * BytesPerSector;
    if (BytesPerSector < fatdisk::kInfoBytes || !sink->Target->ReadAt(at, info, sizeof info)) return kDiOk;
    if (fatdisk::Le32(info + fatdisk::kInfoLead) != fatdisk::kInfoLeadSignature ||
        fatdisk::Le32(info + fatdisk::kInfoStruct) != fatdisk::kInfoStructSignature ||
        fatdisk::Le32(info + fatdisk::kInfoTrail) != fatdisk::kInfoTrailSignature)
        return kDiOk;
    fatdisk::Put32(info + fatdisk::kInfoFreeCount, Allocator_->FreeCount);
    fatdisk::Put32(info + fatdisk::kInfoNextFree, Allocator_->LowestFree < 0 ? 0xFFFFFFFFu : uint32_t(Allocator_->LowestFree));
    return sink->WriteAt(info, at, sizeof info) ? kDiFailed : kDiOk;
}

int CorvinFATControl::Save(DiskSaveCallback callback, void* user) {
    if (!IsOpen() || !Root || !Allocator_) return kDiFailed;
    if (journalInTheWay_) return kErrJournalInTheWay;
    if (ShortFile) return kErrImageTruncated;
    if (int rc = CheckHostFiles()) return rc;
    // Opened through a link another user placed or could swap: whatever it
    // leads to is not ours to write.
    if (!linkRefused_.empty()) return kErrTargetLink;
    // Every write goes to the file the open held, never to its name.
    if (!lock_.Held() || heldPath_.empty() || heldFolder_.Get() < 0) return kDiFailed;
    // The undo journal lies beside one name of the file; another hard link
    // would open a half-written image with no journal beside it.
    struct stat st{};
    if (::fstat(lock_.Descriptor(), &st) != 0) return kDiFailed;
    if (st.st_nlink > 1) return kErrImageHardLinked;
    if (lock_.Exclusive() == platform::FileLock::Result::kBusy) return kErrImageBusy;

    Snapshot before{*Allocator_, LabelSlot};
    JournaledImageFile journal(RawFile->Plain());
    if (int rc = journal.Begin(ImagePlace{heldFolder_.Get(), heldName_, heldPath_})) {
        lock_.Downgrade();
        return rc;
    }
    std::unique_ptr<CorvinFile> wrapper;
    CorvinFile* writer = &journal;
    if (saveHooks.wrapWrites && (wrapper = saveHooks.wrapWrites(&journal))) writer = wrapper.get();
    RawFile->SetWriter(writer);

    int rc = kDiOk;
    {
        CorvinDIOuputControl sink(this, callback, user);
        sink.DirectFd = ::open(lock_.HeldPath().c_str(), O_WRONLY | O_CLOEXEC);
        if (sink.DirectFd < 0) rc = kDiFailed;
        if (rc == kDiOk) rc = WriteAll(&sink);
        if (rc == kDiOk && sink.Failed()) rc = kDiFailed;
        if (rc == kDiOk && (::fsync(sink.DirectFd) != 0 || ::fsync(RawFile->Plain()->raw->Descriptor()) != 0))
            rc = kDiFailed;
        // Free clusters only: a put-back that fails leaves no fault behind.
        if (rc != kDiOk && sink.DirectFd >= 0)
            for (auto it = DirectoryUndo.rbegin(); it != DirectoryUndo.rend(); ++it)
                (void)sink.WriteUnguarded(it->bytes.data(), it->offset, it->bytes.size());
        if (sink.DirectFd >= 0) ::close(sink.DirectFd);
    }
    RawFile->SetWriter(nullptr);
    wrapper.reset();
    if (rc != kDiOk) {
        if (journal.Rollback() == 0) journal.Discard();
        else journal.Keep();
        *Allocator_ = before.allocator;
        LabelSlot = before.labelSlot;
        for (auto it = SaveUndo.rbegin(); it != SaveUndo.rend(); ++it) {
            it->node->FirstUnit = it->firstUnit;
            it->node->Size = it->size;
        }
        lock_.Downgrade();
        // A write the image did not take fails the save: 1, as every failure
        // the sink saw; other codes keep their meaning.
        return rc;
    }
    // The commit point: the image is synced, the journal may go.
    journal.Discard();
    OnDiskFat.assign(Allocator_->Table.begin(), Allocator_->Table.begin() + long(Allocator_->CopyBytes));
    LabelChanged = false;
    Modified = 0;
    lock_.Downgrade();
    return kDiOk;
}

int CorvinFATControl::SaveAs(const char* path, DiskSaveCallback callback, void* user) {
    if (!IsOpen() || !Root || !Allocator_ || !path || !*path) return kDiFailed;
    if (ShortFile) return kErrImageTruncated;
    if (RealImagePath(path) == RealImagePath(Path)) return Save(callback, user);
    if (int rc = CheckHostFiles()) return rc;
    StagedFile staged(path);
    if (!staged.Prepare()) return kDiFailed;
    const std::string temp = staged.DescriptorPath();
    const int fd = ::fcntl(staged.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return kDiFailed;
    const bool copied = CopyWhole(Path, fd);
    ::close(fd);
    if (!copied) return kDiFailed;
    Snapshot before{*Allocator_, LabelSlot};
    const bool labelChanged = LabelChanged;
    int rc = kDiOk;
    {
        CorvinDIOuputControl sink(this, callback, user);
        std::unique_ptr<CorvinFile> wrapper;
        if (sink.OpenTarget(temp.c_str()) != kDiOk) rc = kDiFailed;
        if (rc == kDiOk && saveHooks.wrapWrites && (wrapper = saveHooks.wrapWrites(sink.Target->Plain())))
            sink.Target->SetWriter(wrapper.get());
        // The copy's own reads must see what it holds, not the open image.
        std::unique_ptr<CorvinDIRawFile> own = std::move(RawFile);
        if (rc == kDiOk) {
            RawFile.reset(sink.Target);
            rc = WriteAll(&sink);
            RawFile.release();
        }
        RawFile = std::move(own);
        if (rc == kDiOk && sink.Failed()) rc = kDiFailed;
        if (rc == kDiOk && (!sink.Target->Plain() || ::fsync(sink.Target->Plain()->raw->Descriptor()) != 0))
            rc = kDiFailed;
        if (sink.Target) sink.Target->SetWriter(nullptr);
    }
    // Synced, renamed over the target, and the folder synced; a failure
    // removes the temporary file.
    if (rc == kDiOk && staged.Commit() != kErrSuccess) rc = kDiFailed;
    if (rc != kDiOk) {
        *Allocator_ = before.allocator;
        LabelSlot = before.labelSlot;
        LabelChanged = labelChanged;
        for (auto it = SaveUndo.rbegin(); it != SaveUndo.rend(); ++it) {
            it->node->FirstUnit = it->firstUnit;
            it->node->Size = it->size;
        }
        return rc;
    }
    return kDiOk;
}
