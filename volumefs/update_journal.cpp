#include "volumefs/update_journal.h"

#include <unistd.h>

#include <algorithm>

#include "imagemodel/engine_error.h"
#include "imagemodel/raw_file.h"

JournaledImageFile::JournaledImageFile(CorvinFile* inner) : inner_(inner) {}

JournaledImageFile::~JournaledImageFile() {
    if (journal_) RawFileClose(journal_);
}

int JournaledImageFile::Begin(const std::string& journalPath) {
    if (!inner_ || !inner_->IsOpen()) return kErrOpenFile;
    const uint64_t here = inner_->Tell();
    if (inner_->Seek(0, 0, 2) != 0) return kErrOpenFile;
    originalLength_ = inner_->Tell();
    if (!SeekInner(here)) return kErrOpenFile;
    journal_ = RawFileOpen(journalPath.c_str(), "wb");
    if (!journal_) return kErrCreateTempFile;
    journalPath_ = journalPath;
    return kErrSuccess;
}

bool JournaledImageFile::SeekInner(uint64_t offset) {
    if (offset > uint64_t(INT64_MAX)) return false;
    const int64_t at = static_cast<int64_t>(offset);
    return inner_->Seek(SeekLow(at), SeekHigh(at), 0) == 0;
}

bool JournaledImageFile::Open(const char* path, const char* mode) { return inner_ && inner_->Open(path, mode); }
uint32_t JournaledImageFile::Read(void* buffer, uint32_t bytes) { return inner_ ? inner_->Read(buffer, bytes) : 0; }
int JournaledImageFile::Seek(uint32_t low, int32_t high, int origin) { return inner_ ? inner_->Seek(low, high, origin) : 1; }
uint64_t JournaledImageFile::Tell() { return inner_ ? inner_->Tell() : 0; }
void JournaledImageFile::Close() {
    if (inner_) inner_->Close();
}
bool JournaledImageFile::IsOpen() { return inner_ && inner_->IsOpen(); }

uint32_t JournaledImageFile::Write(const void* buffer, uint32_t bytes) {
    if (!inner_ || !journal_) return 0;
    const uint64_t at = inner_->Tell();
    const uint64_t end = std::min(at + bytes, originalLength_);
    if (at < end && SaveRange(at, end) != kErrSuccess) return 0;
    if (!SeekInner(at)) return 0;
    return inner_->Write(buffer, bytes);
}

// Saves the parts of [from, to) not saved before.
int JournaledImageFile::SaveRange(uint64_t from, uint64_t to) {
    uint64_t at = from;
    auto next = saved_.upper_bound(at);
    if (next != saved_.begin()) {
        auto before = std::prev(next);
        if (before->second > at) at = before->second;
    }
    while (at < to) {
        const uint64_t gapEnd = (next != saved_.end() && next->first < to) ? next->first : to;
        for (uint64_t piece = at; piece < gapEnd;) {
            const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kSavePiece, gapEnd - piece));
            if (int rc = SavePiece(piece, length)) return rc;
            piece += length;
        }
        if (next == saved_.end() || next->first >= to) break;
        at = std::max(at, next->second);
        ++next;
    }
    // Merge [from, to) into the saved ranges.
    uint64_t start = from, stop = to;
    auto it = saved_.upper_bound(start);
    if (it != saved_.begin()) {
        auto before = std::prev(it);
        if (before->second >= start) {
            start = before->first;
            stop = std::max(stop, before->second);
            it = saved_.erase(before);
        }
    }
    while (it != saved_.end() && it->first <= stop) {
        stop = std::max(stop, it->second);
        it = saved_.erase(it);
    }
    saved_[start] = stop;
    return kErrSuccess;
}

int JournaledImageFile::SavePiece(uint64_t offset, uint32_t length) {
    if (buffer_.size() < length) buffer_.resize(kSavePiece);
    if (!SeekInner(offset) || inner_->Read(buffer_.data(), length) != length) return kErrReadImageFile;
    if (RawFileSeek(journal_, SeekLow(static_cast<int64_t>(journalEnd_)), SeekHigh(static_cast<int64_t>(journalEnd_)),
                    0) != 0 ||
        RawFileWrite(buffer_.data(), 1, length, journal_) != length)
        return kErrCreateTempFile;
    pieces_.push_back({offset, journalEnd_, length});
    journalEnd_ += length;
    savedBytes_ += length;
    return kErrSuccess;
}

int JournaledImageFile::Rollback() {
    if (!inner_ || !journal_) return pieces_.empty() ? kErrSuccess : kErrWriteImageFile;
    int result = kErrSuccess;
    // Each byte was saved once, before its first change, so the order of the
    // pieces does not matter; newest first keeps the idea of an undo log.
    for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) {
        if (buffer_.size() < it->length) buffer_.resize(kSavePiece);
        const int64_t from = static_cast<int64_t>(it->journalOffset);
        const bool read = RawFileSeek(journal_, SeekLow(from), SeekHigh(from), 0) == 0 &&
                          RawFileRead(buffer_.data(), 1, it->length, journal_) == it->length;
        if (!read || !SeekInner(it->imageOffset) || inner_->Write(buffer_.data(), it->length) != it->length)
            result = kErrWriteImageFile;
    }
    return result;
}

void JournaledImageFile::Discard() {
    if (journal_) RawFileClose(journal_);
    journal_ = nullptr;
    if (!journalPath_.empty()) ::unlink(journalPath_.c_str());
    pieces_.clear();
    saved_.clear();
}
