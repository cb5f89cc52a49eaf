// The undo journal of an in-place update. Every byte of the image that a write
// is about to overwrite for the first time (within the image's length when the
// update began) is first copied into a journal file; if the update fails, the
// saved bytes are written back so the image holds exactly its old content.
// Bytes written past the old end need no journal: cutting the file back to
// its old length undoes them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "containers/corvin_file.h"

class CorvinRAWFile;

class JournaledImageFile : public CorvinFile {
public:
    // Old bytes are saved in pieces of this size.
    static constexpr uint32_t kSavePiece = 1u << 20;

    // inner is the open image file; it is not owned.
    explicit JournaledImageFile(CorvinFile* inner);
    ~JournaledImageFile() override;

    // Takes the image's present length as the part to protect and creates the
    // journal at journalPath. 0, or an engine code (9 when the image's length
    // cannot be learned, 64 when the journal cannot be created).
    int Begin(const std::string& journalPath);

    bool Open(const char* path, const char* mode) override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    // Saves what the write would overwrite, then writes. When the old bytes
    // cannot be saved nothing is written and 0 is answered.
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    int Seek(uint32_t low, int32_t high, int origin) override;
    uint64_t Tell() override;
    void Close() override;
    bool IsOpen() override;

    // Writes every saved piece back through the inner file, which must be
    // open for writing. 0, or 31 when a piece could not be restored (the
    // journal file is then kept, see KeepJournal).
    int Rollback();
    // Closes and deletes the journal file (after success, or after a whole
    // rollback).
    void Discard();

    uint64_t OriginalLength() const { return originalLength_; }
    uint64_t SavedBytes() const { return savedBytes_; }
    const std::string& JournalPath() const { return journalPath_; }

private:
    struct Piece {
        uint64_t imageOffset;
        uint64_t journalOffset;
        uint32_t length;
    };

    int SaveRange(uint64_t from, uint64_t to);
    int SavePiece(uint64_t offset, uint32_t length);
    bool SeekInner(uint64_t offset);

    CorvinFile* inner_;
    CorvinRAWFile* journal_ = nullptr;
    std::string journalPath_;
    uint64_t originalLength_ = 0;
    uint64_t journalEnd_ = 0;
    uint64_t savedBytes_ = 0;
    std::vector<Piece> pieces_;
    // Saved byte ranges [start, end), merged, keyed by start.
    std::map<uint64_t, uint64_t> saved_;
    std::vector<uint8_t> buffer_;
};
