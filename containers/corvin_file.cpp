/*
 * Passes stream calls straight to one host file held in raw, and supplies the ReadAt used by
 * containers without a positional read of their own. Open or Create must succeed before Read,
 * Write, Seek or Tell, which use raw as it is. Open leaves the file at position 0, with size taken
 * from its end.
 */
#include "containers/corvin_file.h"

#include <cerrno>

#include "byteio/raw_file.h"

CorvinFile::~CorvinFile() {
    // Derived classes close in their own destructors, where their Close still
    // runs; this catches a plain CorvinFile.
    if (raw) {
        RawFileClose(raw);
        raw = nullptr;
    }
}

bool CorvinFile::Open(const char* path, const char* mode) {
    if (IsOpen()) Close();
    openErrno = 0;
    writeError = 0;
    // Cleared so that an open that fails without setting errno is not reported with a stale value.
    errno = 0;
    raw = RawFileOpen(path, mode);
    if (!raw) {
        openErrno = errno;
        return false;
    }
    if (RawFileSeek(raw, 0, 0, 2) != 0) {
        // Taken before Close, which may change errno.
        openErrno = errno;
        Close();
        return false;
    }
    size = RawFileTell(raw);
    RawFileSeek(raw, 0, 0, 0);
    return true;
}

uint32_t CorvinFile::Read(void* buffer, uint32_t bytes) {
    return static_cast<uint32_t>(RawFileRead(buffer, 1, bytes, raw));
}

uint32_t CorvinFile::Write(const void* buffer, uint32_t bytes) {
    return static_cast<uint32_t>(RawFileWrite(buffer, 1, bytes, raw));
}

int CorvinFile::Seek(uint32_t low, int32_t high, int origin) { return RawFileSeek(raw, low, high, origin); }

uint32_t CorvinFile::ReadAt(uint64_t offset, void* buffer, uint32_t bytes) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
    std::lock_guard<std::mutex> hold(readAtLock_);
    const auto at = static_cast<int64_t>(offset);
    // Tell, Seek and Read are virtual, so it is the container's own position that is saved here
    // and put back below, even after a failed read.
    const auto keep = static_cast<int64_t>(Tell());
    const uint32_t got = Seek(SeekLow(at), SeekHigh(at), 0) == 0 ? Read(buffer, bytes) : 0;
    Seek(SeekLow(keep), SeekHigh(keep), 0);
    return got;
}

uint64_t CorvinFile::Tell() { return RawFileTell(raw); }

void CorvinFile::Close() {
    RawFileClose(raw);
    raw = nullptr;
    size = 0;
}

bool CorvinFile::IsOpen() { return raw != nullptr; }

bool CorvinFile::Create(const char* path) {
    if (IsOpen()) Close();
    closeError = 0;
    writeError = 0;
    raw = RawFileOpen(path, "wb");
    return raw != nullptr;
}
