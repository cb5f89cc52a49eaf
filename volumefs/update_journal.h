// The undo journal of an in-place update. It lives beside the image (the
// image's path plus kJournalSuffix) so that whoever opens the image next finds
// it. Before a write first overwrites bytes of the image (within the image's
// length when the update began), those bytes are appended to the journal as a
// checked record and the journal is synced; only then does the write reach
// the image. Bytes written past the old end need no journal: cutting the file
// back to its old length undoes them.
//
// While the journal exists the image may hold a mix of old and new bytes; the
// update removes it only after the image itself is synced, which is the
// commit point. A journal found on opening (the update was killed, or the
// power failed) is replayed: every record goes back, the file gets its old
// length, and the old image is whole again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "containers/corvin_file.h"

class JournaledImageFile : public CorvinFile {
public:
    // Old bytes are saved in pieces of at most this size.
    static constexpr uint32_t kSavePiece = 1u << 20;

    // inner is the open image file; it is not owned.
    explicit JournaledImageFile(CorvinFile* inner);
    ~JournaledImageFile() override;

    // Takes the image's present length as the part to protect, creates the
    // journal at journalPath (never over an existing file) with its header and
    // syncs it. imageHostPath names the host file whose identity and length
    // the header records. 0, or an engine code (kErrOpenFile when the image's
    // length cannot be learned, kErrCreateTempFile when the journal cannot be
    // created and synced).
    int Begin(const std::string& journalPath, const std::string& imageHostPath);

    bool Open(const char* path, const char* mode) override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    // Saves and syncs what the write would overwrite, then writes. When the
    // old bytes cannot be saved nothing is written and 0 is answered.
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    int Seek(uint32_t low, int32_t high, int origin) override;
    uint64_t Tell() override;
    void Close() override;
    bool IsOpen() override;

    // Saves [from, to) of the image (clipped to the old length) before the
    // caller changes it other than by a write, e.g. by cutting the file.
    int Preserve(uint64_t from, uint64_t to);

    // Writes every saved piece back through the inner file, which must be
    // open for writing. 0, or kErrWriteImageFile when a piece could not be
    // restored (the journal is then kept for the next open to replay).
    int Rollback();
    // Closes and deletes the journal file, and syncs its folder: the update
    // (or its rollback) is final from here on.
    void Discard();

    uint64_t OriginalLength() const { return originalLength_; }
    uint64_t SavedBytes() const { return savedBytes_; }
    const std::string& JournalPath() const { return journalPath_; }

private:
    struct Piece {
        uint64_t imageOffset;
        uint64_t journalOffset;  // of the piece's data
        uint32_t length;
    };

    int SaveRange(uint64_t from, uint64_t to);
    int SavePiece(uint64_t offset, uint32_t length);
    bool SeekInner(uint64_t offset);
    void MarkSaved(uint64_t from, uint64_t to);

    CorvinFile* inner_;
    int journalFd_ = -1;
    std::string journalPath_;
    uint64_t originalLength_ = 0;
    uint64_t journalEnd_ = 0;
    uint64_t savedBytes_ = 0;
    std::vector<Piece> pieces_;
    // Saved byte ranges [start, end), merged, keyed by start.
    std::map<uint64_t, uint64_t> saved_;
    std::vector<uint8_t> buffer_;
};

// The journal an update of imagePath keeps.
constexpr const char* kJournalSuffix = ".quarnell-journal";
std::string UpdateJournalPath(const std::string& imagePath);

// What ReplayUpdateJournal found.
enum class JournalReplay {
    kNone,      // no journal: the image is as its last update left it
    kReplayed,  // an interrupted update was undone
    kDropped,   // a journal that never protected a write (or belongs to a
                // file no longer at this path) was removed
};

// Undoes an interrupted update of imagePath if its journal is there. The
// caller holds the image's exclusive lock, so no update is running. 0, or 31
// when the old bytes could not be put back (the journal stays for a later
// try; the image must not be edited meanwhile).
int ReplayUpdateJournal(const std::string& imagePath, JournalReplay* what);
