#include "imagemodel/update_session.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "byteio/sector_geometry.h"
#include "containers/corvin_file.h"
#include "byteio/engine_error.h"
#include "imagemodel/entry_point_guard.h"
#include "imagemodel/node_bounds.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "platform/nothing_there.h"
#include "byteio/raw_file.h"
#include "volumefs/free_space.h"
#include "volumefs/journal_index.h"
#include "volumefs/update_journal.h"
#include "platform/file_lock.h"

namespace {

bool HostLength(int fd, uint64_t* length) {
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *length = static_cast<uint64_t>(st.st_size);
    return true;
}

// Whether two descriptors are open on one file. A look the system refused
// is no answer: false with lookError set to its reason (else 0).
bool SameFile(int a, int b, int& lookError) {
    struct stat sa{}, sb{};
    lookError = 0;
    if (a < 0 || b < 0) return false;
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) {
        lookError = errno != 0 ? errno : EIO;
        return false;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A host file that the update will copy can be opened and still holds at
// least the bytes it had when it was added. error: the system's reason when
// it cannot be opened.
bool HostFileReadable(const char* path, uint32_t size, int& error) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    error = fd < 0 ? errno : 0;
    if (fd < 0) return false;
    struct stat st{};
    const bool looked = ::fstat(fd, &st) == 0;
    if (!looked) error = errno;
    const bool ok = looked && S_ISREG(st.st_mode) && uint64_t(st.st_size) >= size;
    ::close(fd);
    return ok;
}

}  // namespace

InPlaceUpdateSession::InPlaceUpdateSession(QuarnellControl* control, const InPlaceUpdateHooks* hooks)
    : control_(control), hooks_(hooks) {}

InPlaceUpdateSession::~InPlaceUpdateSession() {
    if (active_) Abort();
}

int InPlaceUpdateSession::CheckFreeSpace() {
    const uint64_t need = uint64_t(control_->imageSectors) * control_->sectorSize;
    // A length the system would not tell is no length of 0: the save would
    // be refused for want of room the disk has.
    struct stat held{};
    if (::fstat(HeldFd(), &held) != 0) return LookFailed(errno);
    const uint64_t existing = S_ISREG(held.st_mode) ? uint64_t(held.st_size) : 0;
    if (need <= existing) return kErrSuccess;
    // The held file's own file system is asked: the room the file already
    // has is not given back by an update in place, and a look by its name
    // could reach another file, or fail and count none.
    struct statvfs info{};
    if (::fstatvfs(HeldFd(), &info) != 0) return LookFailed(errno);
    const uint64_t freeBytes = uint64_t(info.f_bavail) * info.f_frsize;
    return freeBytes < need - existing + kFreeSpaceMargin ? kErrNoDiskSpace : kErrSuccess;
}

bool InPlaceUpdateSession::HoldsEntryNotKept(const QuarnellNodeTree* dir, int depth) const {
    // Deeper than the writers go, nothing can be ruled out.
    if (!dir || depth > kMaxCheckDepth) return dir != nullptr;
    for (const QuarnellNodeObject* child : dir->children) {
        if (!child) continue;
        if (child->flags & kNodeNotKeptInPlace) return true;
        if (child->IsDirectory() && HoldsEntryNotKept(static_cast<const QuarnellNodeTree*>(child), depth + 1))
            return true;
    }
    return false;
}

int InPlaceUpdateSession::CheckHostFiles(const QuarnellNodeTree* dir, int depth) const {
    if (!dir || depth > kMaxCheckDepth) return kErrSuccess;
    for (const QuarnellNodeObject* child : dir->children) {
        if (!child) continue;
        if (child->IsDirectory()) {
            if (int rc = CheckHostFiles(static_cast<const QuarnellNodeTree*>(child), depth + 1)) return rc;
            continue;
        }
        if (!child->IsFile() || !(child->flags & kNodeNew) || child->size == 0) continue;
        if (static_cast<const QuarnellNodeFile*>(child)->provider) continue;
        const char* host = child->hostPath.Text();
        int error = 0;
        if (host && *host && !HostFileReadable(host, child->size, error)) {
            control_->EditSaving().lastSystemError = error;
            control_->EditSaving().lastFailedHostPath = host;
            return kErrLoadFile;
        }
    }
    return kErrSuccess;
}

int InPlaceUpdateSession::CheckContainer() const {
    // A container whose data live in another file (a track sheet) or that
    // rebuilds the image from tables of its own has no host bytes of the
    // image's own path that an undo journal could protect.
    if (file_->readOnly || file_->DescriptorFormat() != TrackDescriptorFormat::kNone) return kErrNotSavedInPlace;
    if (control_->imageLock.HeldFileAttached()) return kErrImageAttached;
    // The undo journal lies beside one name of the file; a killed save opened
    // through another hard link would find none and show a half-written image.
    struct stat image{};
    if (::fstat(HeldFd(), &image) != 0) {
        control_->NoteSystemError(errno);
        return kErrWriteImageFile;
    }
    if (image.st_nlink > 1) return kErrImageHardLinked;
    // Whatever lies at the journal's place, it is not ours to replace or use.
    const ImagePlace place = Place();
    struct stat st{};
    const bool there = ::fstatat(place.folder, place.JournalName().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there && !platform::NothingThere(errno)) {
        // Not seen is not absent: a journal the next open must replay may be there.
        control_->EditSaving().lastSystemError = errno;
        return kErrJournalLookFailed;
    }
    if (there || !control_->journalInTheWay.empty()) {
        if (control_->journalInTheWay.empty()) control_->journalInTheWay = place.JournalPath();
        return kErrJournalInTheWay;
    }
    return kErrSuccess;
}

int InPlaceUpdateSession::Begin() {
    if (active_) return kErrFailed;
    file_ = control_->imageFile;
    const char* opened = control_->imagePath.Text();
    if (!file_ || !opened || !*opened) return kErrNoFileOpened;
    // Opened through a link another user placed or could swap: whatever it
    // leads to is not ours to write.
    if (!control_->imageLinkRefused.empty()) {
        control_->EditSaving().lastFailedHostPath = control_->imageLinkRefused;
        return kErrTargetLink;
    }
    // Every host operation goes to the file the open reached and holds,
    // never to whatever its name leads to by now; the name only places the
    // journal beside it.
    if (!control_->imageLock.Held() || control_->imageHostPath.empty() || control_->imageFolder.Get() < 0)
        return kErrWriteImageFile;
    path_ = control_->imageHostPath;
    if (int rc = CheckContainer()) return rc;
    // The tree was read from the file as it was opened; a file put under its
    // name since, or rewritten by another program, holds other data at the
    // sectors the tree names. So does a file the container read that is not
    // the one the open held.
    // A look that failed tells nothing of the file: the system's reason is
    // the answer, never "replaced".
    int lookError = 0;
    if (file_->raw && !SameFile(file_->raw->Descriptor(), HeldFd(), lookError))
        return lookError != 0 ? LookFailed(lookError) : kErrImageReplaced;
    // A refused save lets its lock go before it is reported, so a save it
    // met is not held up by the report.
    if (!control_->imageLock.StillNames(path_, &lookError))
        return Refused(lookError != 0 ? LookFailed(lookError) : kErrImageReplaced);
    // From here to the last sync no other program may read or change the
    // image: a reader would see a mix, a second editor would break it. A
    // reader, or another save, gets a few seconds to finish; a save that went
    // first changed the file, which the stamp then tells.
    // errno is cleared before each step whose failure may name its cause.
    errno = 0;
    switch (control_->imageLock.ExclusiveWaiting(kLockWaitMs, [this] { return control_->CancelRequested(); })) {
    case platform::FileLock::Result::kHeld:
    case platform::FileLock::Result::kUnsupported: break;
    case platform::FileLock::Result::kBusy:
        if (control_->CancelRequested()) return Refused(kErrCancelled);
        return Refused(control_->imageLock.HeldFileAttached() ? kErrImageAttached : kErrImageBusy);
    case platform::FileLock::Result::kFailed: return NoteSystemError(kErrWriteImageFile);
    }
    if (!control_->imageLock.StillNames(path_, &lookError))
        return Refused(lookError != 0 ? LookFailed(lookError) : kErrImageReplaced);
    // Whole-second times leave a rewrite within the open's second unseen;
    // what the tree was read from still tells.
    if (!TreeSourceUnchanged(control_->treeSource, file_, control_->sectorSize, &lookError))
        return Refused(lookError != 0 ? LookFailed(lookError) : kErrImageReplaced);
    if (int rc = BeginLocked()) {
        control_->imageLock.Downgrade();
        return rc;
    }
    return kErrSuccess;
}

int InPlaceUpdateSession::Refused(int code) {
    control_->imageLock.SetDown();
    return code;
}

int InPlaceUpdateSession::CheckLoadedExtents(const QuarnellNodeTree* dir, uint64_t imageBytes, int depth) const {
    if (!dir || depth > kMaxCheckDepth) return kErrSuccess;
    for (const QuarnellNodeObject* child : dir->children) {
        if (!child) continue;
        if (child->IsDirectory()) {
            if (int rc = CheckLoadedExtents(static_cast<const QuarnellNodeTree*>(child), imageBytes, depth + 1))
                return rc;
            continue;
        }
        if (child->flags & kNodeNew) continue;
        if (DataPastImageEnd(child, control_->sectorSize, imageBytes)) return kErrInvalidFileEntry;
    }
    return kErrSuccess;
}

int InPlaceUpdateSession::LookFailed(int error) {
    control_->NoteSystemError(error);
    return kErrWriteImageFile;
}

int InPlaceUpdateSession::NoteSystemError(int code) {
    // The system's own reason (a folder or file the user may not write)
    // says more than the code's text alone.
    control_->NoteSystemError(errno);
    return code;
}

int InPlaceUpdateSession::BeginLocked() {
    // A file whose recorded extent runs past the end of the image is damage:
    // saving around it would grow the image to hold data that was never there.
    // An end the system would not tell is no end: every file would lie past it.
    errno = 0;
    if (file_->Seek(0, 0, 2) != 0) return LookFailed(errno != 0 ? errno : EIO);
    const uint64_t imageBytes = file_->Tell();
    file_->Seek(0, 0, 0);
    // The tree lacks what the load left out; written back over the old
    // directories, it would make that loss final. Checked first, so that
    // damage the load listed is refused with the reason that says nothing was
    // written and how to save it after all. A sound image whose trees differ
    // in ways the load could not keep is not called damaged.
    // An entry the tree holds but a save in place cannot keep refuses the
    // save only while it is in the tree: deleted, nothing is lost.
    const LoadDiagnostics& lost = control_->loadDiagnostics;
    if (!lost.Empty()) {
        if (!lost.AllOfCode(kErrEntryNotKept)) return kErrDamagedImage;
        if (!lost.AllInTree() || HoldsEntryNotKept(control_->root, 0)) return kErrEntryNotKept;
    }
    if (CheckLoadedExtents(control_->root, imageBytes, 0) != kErrSuccess) return kErrDamagedImage;
    if (int rc = CheckFreeSpace()) return rc;
    if (int rc = CheckHostFiles(control_->root, 0)) return rc;
    errno = 0;
    if (!HostLength(HeldFd(), &originalHostLength_)) return NoteSystemError(kErrWriteImageFile);

    file_->Close();
    errno = 0;
    if (!file_->Open(control_->imageLock.HeldPath().c_str(), "rb+")) {
        const int rc = NoteSystemError(kErrWriteImageFile);
        file_->Open(control_->imageLock.HeldPath().c_str(), "rb");
        return rc;
    }
    const ImagePlace place = Place();
    journalPath_ = place.JournalPath();
    journal_ = std::make_unique<JournaledImageFile>(file_);
    errno = 0;
    if (int rc = journal_->Begin(place)) {
        // Journalled nothing: a file the container did not open itself at
        // this path cannot be protected.
        rc = NoteSystemError(rc);
        if (rc == kErrJournalIndex) control_->EditSaving().lastFailedHostPath = journalindex::FolderPath();
        journal_.reset();
        ReopenForReading();
        return rc;
    }
    guard_ = std::make_unique<EntryPointGuard>(journal_.get(), journal_.get(), control_->sectorSize);
    writer_ = guard_.get();
    if (hooks_ && hooks_->wrapWrites) {
        wrapper_ = hooks_->wrapWrites(guard_.get());
        if (wrapper_) writer_ = wrapper_.get();
    }
    control_->imageFile = writer_;
    active_ = true;
    if (int rc = guard_->Hide()) return Undo(rc);
    return kErrSuccess;
}

void InPlaceUpdateSession::RestoreControlFile() { control_->imageFile = file_; }

void InPlaceUpdateSession::ReopenForReading() {
    file_->Close();
    file_->Open(control_->imageLock.HeldPath().c_str(), "rb");
}

int InPlaceUpdateSession::HeldFd() const { return control_->imageLock.Descriptor(); }

ImagePlace InPlaceUpdateSession::Place() const {
    return {control_->imageFolder.Get(), control_->imageName, control_->imageHostPath};
}

void InPlaceUpdateSession::Finish() {
    active_ = false;
    RestoreControlFile();
    wrapper_.reset();
    guard_.reset();
    writer_ = nullptr;
}

void InPlaceUpdateSession::DropJournal() {
    journal_->Discard();
    journal_.reset();
    control_->imageLock.Downgrade();
}

int InPlaceUpdateSession::Commit(uint32_t finalSectors) {
    if (!active_) return kErrFailed;
    // A cancel that came after the writers' last look at it still wins: the
    // caller's rollback puts the old bytes back.
    if (control_->cancelRequested) return kErrFailed;
    // A partial last sector is filled up with zeros.
    const uint32_t sectorSize = control_->sectorSize;
    if (writer_->Seek(0, 0, 2) != 0) return Undo(kErrWriteImageFile);
    const uint32_t partial = static_cast<uint32_t>(writer_->Tell() & control_->sectorMask);
    if (partial != 0) {
        std::vector<uint8_t> zeros(sectorSize - partial, 0);
        if (writer_->Write(zeros.data(), uint32_t(zeros.size())) != zeros.size()) return Undo(kErrFailed);
    }
    writer_->Seek(0, 0, 0);

    // A plain image file holds exactly the image: its host length follows the
    // final size (it grows when claimed sectors at the end were never written).
    uint64_t dataOffset = 0;
    const bool plain = file_->HoldsSectorsAlone(&dataOffset);
    uint64_t hostLength = 0;
    if (plain) {
        const uint64_t imageBytes = uint64_t(finalSectors) * sectorSize;
        const uint64_t areaBytes = uint64_t(kSystemAreaSectors) * sectorSize;
        hostLength = imageBytes >= areaBytes ? dataOffset + (imageBytes - areaBytes) : dataOffset;
    }
    // Everything the entry points lead to is on disk before they come back.
    const uint64_t kept = plain ? uint64_t(finalSectors) * sectorSize : UINT64_MAX;
    if (int rc = guard_->Reveal(kept)) return Undo(rc);
    // Bytes a shorter file gives up are old bytes too: saved before the cut.
    if (plain && hostLength < originalHostLength_ && journal_->BeforeCut(hostLength) != kErrSuccess)
        return Undo(kErrCreateTempFile);
    // A container that completes itself on close writes through the journal too.
    file_->Close();
    int result = file_->closeError ? static_cast<int>(file_->closeError) : kErrSuccess;
    // The exclusive lock's own description is open for writing on the file.
    if (result == kErrSuccess && plain && ::ftruncate(HeldFd(), static_cast<off_t>(hostLength)) != 0)
        result = kErrWriteImageFile;
    if (result == kErrSuccess && ::fsync(HeldFd()) != 0) result = kErrWriteImageFile;
    if (result != kErrSuccess) return Undo(result);
    Finish();
    // The commit point: the new image is on disk, so the journal may go.
    DropJournal();
    // Our own writes changed what the tree was read from; the stamp the
    // downgrade took judges the next save.
    control_->treeSource = TreeSourceSum{};
    file_->Open(control_->imageLock.HeldPath().c_str(), "rb");
    return kErrSuccess;
}

bool InPlaceUpdateSession::KeepsLength() const {
    uint64_t dataOffset = 0;
    return !file_ || !file_->HoldsSectorsAlone(&dataOffset);
}

int InPlaceUpdateSession::WriteRefusal() const {
    if (refusal_ != 0) return refusal_;
    return file_ ? static_cast<int>(file_->writeError) : 0;
}

int InPlaceUpdateSession::Undo(int cause) {
    const int undone = Abort();
    return undone != kErrSuccess ? undone : cause;
}

int InPlaceUpdateSession::Abort() {
    if (!active_) return kErrSuccess;
    // A write the container refused (one a commit flushed among them) is
    // the cause the caller reports; the reopen below forgets it.
    if (file_->writeError != 0) refusal_ = static_cast<int>(file_->writeError);
    Finish();
    // The journal puts the host bytes back itself; a container still open
    // must not complete (reframe, pad) what is being undone when it closes.
    if (file_->IsOpen()) {
        file_->ForgetWrites();
        file_->Close();
    }
    const int result = journal_->Rollback();
    file_->Open(control_->imageLock.HeldPath().c_str(), "rb");
    if (result == kErrSuccess) {
        DropJournal();
        return kErrSuccess;
    }
    // The journal stays for the next open to finish the rollback; the lock
    // ends with this update.
    journal_->Keep();
    journal_.reset();
    control_->imageLock.Downgrade();
    return kErrRestoreAtNextOpen;
}
