// The undo journal of an in-place update. It lives in the folder the image
// file was found in, under the file's name plus kJournalSuffix, so whoever
// opens the image next, through any of its names, finds it. It is made,
// looked for, removed and set aside relative to that folder held open, never
// through a path that may lead elsewhere by now. It watches the
// image's host file below every container: before a write first overwrites
// bytes of the file (within the file's length when the update began), those
// bytes are appended to the journal as a checked record at their host offset,
// with a CRC of the new bytes for each check block, and the journal is
// synced; only then does the write reach the file. A later write over saved
// bytes first adds the CRCs of its new bytes. Bytes written past the old end
// need no journal: cutting the file back to its old length undoes them.
//
// While the journal exists the image may hold a mix of old and new bytes; the
// update removes it only after the image itself is synced, which is the
// commit point. A journal found on opening (the update was killed, or the
// power failed) is replayed when it can be trusted: every record goes back
// to its host offset, the file gets its old length, and the old image is
// whole again. Replay first checks that every saved range holds its old
// bytes or new bytes the update wrote: a file that holds anything else is not
// that image any more (another one was copied over it), and nothing is
// written into it. The journal is also named in the user's own index under
// the image file's device and inode, so that the image finds it after a move
// or a rename.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "byteio/raw_file.h"
#include "containers/corvin_file.h"

constexpr const char* kJournalSuffix = ".quarnell-journal";

// Where an image file lies: the folder it was found in, held open (an O_PATH
// descriptor will do; not owned), its name there, and the path the walk to it
// found, which is only recorded and shown.
struct ImagePlace {
    int folder = -1;
    std::string name;
    std::string path;
    std::string JournalName() const { return name + kJournalSuffix; }
    std::string JournalPath() const { return path + kJournalSuffix; }
};

class JournaledImageFile : public CorvinFile, private RawWriteGuard {
public:
    // Old bytes are saved in pieces of at most this size.
    static constexpr uint32_t kSavePiece = 1u << 20;

    // inner is the open image file; it is not owned.
    explicit JournaledImageFile(CorvinFile* inner);
    ~JournaledImageFile() override;

    // Takes the host file behind inner (which must be the file at place,
    // open for writing) and its present length as the part to protect,
    // creates the journal beside it in place's folder (never over an existing
    // file or through a link, mode 0600) with its header, which is synced
    // with the first records; from then on every write to the host file is
    // journalled first. 0, or an engine code (kErrWriteImageFile when inner
    // is not the file place names open for writing, kErrCreateTempFile when
    // the journal cannot be created and synced, kErrJournalIndex when its
    // entry in the user's index cannot be, kErrImageReplaced when the file
    // is no longer under its name in that folder).
    int Begin(const ImagePlace& place);

    bool Open(const char* path, const char* mode) override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    // Refused (0) before Begin; otherwise passed to inner, whose host writes
    // are journalled as they happen.
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    int Seek(uint32_t low, int32_t high, int origin) override;
    uint64_t Tell() override;
    void Close() override;
    bool IsOpen() override;

    // Before the caller cuts the host file to `length`: saves the old bytes
    // past it and notes the cut. 0 or kErrCreateTempFile.
    int BeforeCut(uint64_t length);
    // Makes everything written to the host file so far durable.
    int SyncImage();

    // Between these two, host writes are gathered instead of made; EndBatch
    // saves the old bytes of all of them with one sync of the journal, then
    // makes them in their order. 0, or the journal's or the write's code.
    // Bytes that lie inside one of the caller's `stable` buffers (which stay
    // as they are until EndBatch returns) are not copied.
    struct StableBytes {
        const uint8_t* data;
        size_t length;
    };
    void BeginBatch(std::vector<StableBytes> stable = {});
    int EndBatch();

    // Writes every saved piece back to its host offset, gives the file its
    // old length and syncs it; inner need not be open. 0, or
    // kErrWriteImageFile when the file could not be restored (the journal is
    // then kept for the next open to replay).
    int Rollback();
    // Stops watching, closes and deletes the journal file, and syncs its
    // folder: the update (or its rollback) is final from here on.
    void Discard();
    // Stops watching and closes the journal, which stays for the next open.
    void Keep();

    // The host file's length when the update began.
    uint64_t OriginalLength() const { return originalLength_; }
    uint64_t SavedBytes() const { return savedBytes_; }
    const std::string& JournalPath() const { return journalPath_; }

private:
    struct Piece {
        uint64_t hostOffset;
        uint64_t journalOffset;  // of the piece's data
        uint32_t length;
        bool zeros;              // the old bytes were zeros, not stored
    };

    struct GatheredWrite {
        uint64_t offset;  // in the host file
        const uint8_t* stable;  // its bytes in a caller's buffer, or null:
        size_t at;              // then at this offset in gatheredData_
        size_t length;
        const uint8_t* Bytes(const std::vector<uint8_t>& copied) const { return stable ? stable : &copied[at]; }
    };

    bool BeforeWrite(uint64_t offset, const void* data, size_t length) override;
    bool TakeWrite(uint64_t offset, const void* data, size_t length) override;
    // Journals host bytes [from, to) before `data` (the bytes of [from, to),
    // or none when they are only cut away) replaces them; with sync, the
    // journal is on disk when it returns.
    int Protect(uint64_t from, uint64_t to, const uint8_t* data, bool sync);
    // The host bytes at `at` as they are once the gathered writes before the
    // one being journalled are made.
    bool ReadCurrent(uint64_t at, uint8_t* out, size_t length);
    int SyncJournal(uint64_t endBefore);
    int DeclareRewrites(uint64_t from, uint64_t to, const uint8_t* data);
    int SaveRange(uint64_t from, uint64_t to, const uint8_t* data);
    int SavePiece(uint64_t offset, uint32_t length, const uint8_t* newBytes);
    int Append(const uint8_t* bytes, size_t length);
    void MarkSaved(uint64_t from, uint64_t to);
    void Unwatch();
    void CloseFiles();

    CorvinFile* inner_;
    CorvinRAWFile* watched_ = nullptr;
    int journalFd_ = -1;
    int imageFd_ = -1;  // the same host file, for saving and restoring
    // The folder the journal was made in (a descriptor of our own) and its
    // name there; the path is what the walk to the folder found.
    int folderFd_ = -1;
    std::string journalName_;
    std::string journalPath_;
    uint64_t originalLength_ = 0;
    uint64_t journalEnd_ = 0;
    uint64_t savedBytes_ = 0;
    bool failed_ = false;
    std::vector<Piece> pieces_;
    // Index into pieces_ by host offset.
    std::map<uint64_t, size_t> pieceAt_;
    uint64_t device_ = 0, inode_ = 0;
    bool indexed_ = false;
    // Saved byte ranges [start, end), merged, keyed by start.
    std::map<uint64_t, uint64_t> saved_;
    std::vector<uint8_t> buffer_;
    bool journalSynced_ = false;
    bool gathering_ = false;
    std::vector<GatheredWrite> gathered_;
    std::vector<uint8_t> gatheredData_;
    std::vector<StableBytes> stable_;
    // While EndBatch journals its writes: they, and how many of them
    // ReadCurrent counts as made.
    const std::vector<GatheredWrite>* endingBatch_ = nullptr;
    size_t madeBefore_ = 0;
};

// Where the journal of the image named imagePath would be, for showing and
// for a look that changes nothing: beside the file the path names once links
// are resolved (beside the path itself when it names nothing).
std::string UpdateJournalPath(const std::string& imagePath);
// What a look for an image's undo journal found. A look the system refused
// (an I/O error, a folder this user may not search) is not "none": a save
// cut off may be waiting there to be undone.
struct JournalLook {
    enum class Is { kNone, kThere, kFailed };
    Is is = Is::kNone;
    std::string path;  // where a failed look was made
    int error = 0;     // and the system's reason
};
// Whether something lies at the journal path of imagePath, or the user's
// index names a journal for the image file (it was moved since).
JournalLook LookForUpdateJournal(const std::string& imagePath);
// The same for the image file open at imageFd, found at place.
JournalLook LookForUpdateJournal(const ImagePlace& place, int imageFd);
// The path with every link resolved, or the path itself when it names nothing.
std::string RealImagePath(const std::string& imagePath);

// What ReplayUpdateJournal found.
enum class JournalReplay {
    kNone,       // no journal: the image is as its last update left it
    kReplayed,   // an interrupted update was undone
    kSetAside,   // a journal of ours whose saved ranges the file no longer
                 // holds (neither old nor new bytes), or of the first layout,
                 // which cannot be checked: nothing was written, and it was
                 // renamed (setAsidePath) so that it is never used
    kDropped,    // a journal of ours that never protected a write was removed
    kUntrusted,  // something at the journal's path that this program may not
                 // have made for this image: never used, never removed; the
                 // image must not be changed while it is there
    kBlocked,    // a journal of ours whose image cannot be written here (a
                 // read-only mount): kept for an open that can; the image may
                 // hold a mix of old and new bytes meanwhile
    kLookFailed, // the system answered the look for a journal with an error
                 // (reason): whether one waits is not known, so the image
                 // must be neither read nor changed
};

struct JournalFinding {
    JournalReplay what = JournalReplay::kNone;
    std::string journalPath;
    std::string reason;  // why it is untrusted, blocked, set aside or not looked at
    std::string setAsidePath;
    int lookError = 0;  // the errno of a failed look (kLookFailed)
};

// Undoes an interrupted update of the image file open at imageFd (found at
// place, through which it is written) if its journal is there (beside the
// image, or where the user's index names it for this image file) and can be
// trusted: a regular file with one link, owned by the image's owner (or
// by root), writable by nobody else, holding our header for this very file,
// whose saved ranges the file holds as old or new bytes.
// The caller holds the image's exclusive lock, so no update is running. 0,
// or 31 when the old bytes could not be put back (the journal stays for a
// later try; the image must not be edited meanwhile).
int ReplayUpdateJournal(const ImagePlace& place, int imageFd, JournalFinding* found);
