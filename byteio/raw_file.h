// The engine's one path to host files: a small stdio-like handle with 64-bit
// positions, the fopen-like free functions over it, and the host-file helpers
// (file times, the additive 4-byte checksum, work folders).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/buffer_ptr.h"

// Sees every write of a host file before it reaches the file, at host
// offsets: whatever framing a container adds is seen as it lands.
class RawWriteGuard {
public:
    virtual ~RawWriteGuard() = default;
    // `data` is what is about to be written at offset. False stops the
    // write: nothing of it reaches the file.
    virtual bool BeforeWrite(uint64_t offset, const void* data, size_t length) = 0;
    // Asked first: true when the guard takes the bytes to put them at offset
    // itself, later (it gathers writes, so that it can prepare for many of
    // them at once); the write then counts as done.
    virtual bool TakeWrite(uint64_t /*offset*/, const void* /*data*/, size_t /*length*/) { return false; }
};

// A host file. Reads and writes go to the current position and move it; the
// position is ours (positional I/O underneath), so the streams derived from
// this class can place it freely.
class CorvinRAWFile {
public:
    CorvinRAWFile() = default;
    CorvinRAWFile(const CorvinRAWFile&) = delete;
    CorvinRAWFile& operator=(const CorvinRAWFile&) = delete;

    virtual ~CorvinRAWFile();
    // Modes, case-insensitive: "rb" read an existing file; "wb" (and "ww")
    // create or truncate, read and write; "rb+" and "a+" read and write an
    // existing file from position 0. Anything else fails.
    virtual bool Open(const char* path, const char* mode);
    // Reads and writes a file already open read-write through a duplicate of
    // fd, from position 0: no name is looked up again, so whatever was put
    // under the file's name since it was opened is never reached. The caller
    // keeps fd.
    bool OpenDescriptor(int fd);
    virtual void Close();
    // The offset is the signed 64-bit value high:low. Origin 0 begin, 1 current,
    // 2 end. Returns 0, or 1 for an unknown origin or a target before the start
    // (the position is then unchanged).
    virtual int Seek(uint32_t low, int32_t high, int origin);
    // size x count bytes; returns the bytes moved. A short count is how the
    // caller learns of the end of the file or an I/O error.
    virtual size_t Read(void* buffer, size_t size, size_t count);
    virtual size_t Write(const void* buffer, size_t size, size_t count);
    virtual uint64_t Tell();
    // Up to `bytes` of the host file at `offset`, by positional reads that
    // leave the position alone, so any number of threads may read at once.
    // Always the host file's own bytes, never a derived stream's.
    size_t ReadAt(uint64_t offset, void* buffer, size_t bytes) const;
    virtual int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual bool IsOpen();
    // Returns the characters formatted, or -1 when they could not all be written.
    virtual int VPrintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    // The guard stays across Close and Open; nullptr removes it.
    void SetWriteGuard(RawWriteGuard* guard) { guard_ = guard; }
    RawWriteGuard* WriteGuard() const { return guard_; }
    // The open descriptor, or -1; for identity checks, not for I/O.
    int Descriptor() const { return fd_; }

protected:
    int fd_ = -1;
    uint64_t position_ = 0;
    RawWriteGuard* guard_ = nullptr;
};

// The fopen family. RawFileOpen answers a new open file or nullptr.
CorvinRAWFile* RawFileOpen(const char* path, const char* mode);
// A new handle on a duplicate of fd (see OpenDescriptor), or nullptr.
CorvinRAWFile* RawFileOpenDescriptor(int fd);
void RawFileClose(CorvinRAWFile* file);
int RawFileSeek(CorvinRAWFile* file, uint32_t low, int32_t high, int origin);
size_t RawFileRead(void* buffer, size_t size, size_t count, CorvinRAWFile* file);
size_t RawFileWrite(const void* buffer, size_t size, size_t count, CorvinRAWFile* file);
uint64_t RawFileTell(CorvinRAWFile* file);
int RawFilePrintf(CorvinRAWFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Sets the times of an existing file; a null pointer leaves that time alone.
// Times are FILETIME values: 100-ns intervals since 1601-01-01 UTC. The host
// keeps no settable creation time, so that one is accepted and ignored.
bool SetFileTimes(const char* path, const uint64_t* creation, const uint64_t* lastAccess,
                  const uint64_t* lastWrite);

// Byte i of the data is added (mod 256, no carry) to result byte
// (length - 1 - i) mod 4; the result reads as a little-endian value.
uint32_t Checksum32(const uint8_t* data, size_t length);

// Sets the last four bytes of the block so that Checksum32 of the block equals
// wanted; returns those four bytes (byte length-1 lowest), 0 when length < 4.
uint32_t FixChecksum32(uint8_t* block, size_t length, uint32_t wanted);

// Makes a new private work folder "Quarnell_" + 16 hex digits under the work
// base (the folder the user chose, else the system temporary folder),
// created exclusively. Returns its path without a trailing slash, or an empty
// text when no folder could be made. The folder holds a mark naming the
// process that made it, so a later start can sweep it once that process is
// gone, however it ended.
_bufferPtr<char> CreateTempFolder(std::string_view chosenBase = {});

// Marks a work folder of this user (not a link) as this process's, as when
// a window takes over a folder another process made; true when marked.
bool ClaimWorkFolder(const std::string& folder);

// Whether the process the folder's mark names is gone: ended, or of an
// earlier boot. A folder without a readable mark of this user, or one made
// in another PID namespace, is never taken for gone.
bool WorkFolderOwnerGone(const std::string& folder);

// Deletes everything inside the folder, then the folder. Symbolic links are
// removed as entries and never followed. Returns 0 when the folder itself was
// removed, 1 otherwise.
int DeleteFolderTree(const char* path);
