// Writing an image as a UIF file, and checking a finished file's digest.
#pragma once

#include <cstdint>

#include "containers/corvin_file.h"
#include "containers/des.h"
#include "containers/uif_file.h"

class CorvinRAWFile;

// Progress: (user, total, done) -> 0 cancels.
using UIFProgressCallback = uint8_t (*)(void* user, uint64_t total, uint64_t done);
// Source of data when there is no source file: (user, request, data, size) ->
// nonzero on success. Requests below.
using UIFReadCallback = uint8_t (*)(uintptr_t user, uint32_t request, void* data, uint32_t size);

enum UIFReadRequest : uint32_t {
    kUifRequestSize = 1,        // data: u64, the image size
    kUifRequestRead = 2,        // data: UIFReadPiece
    kUifRequestDescriptor = 3,  // data: 65536 bytes, the CD-image descriptor block (first u32 its length)
    kUifRequestSideData = 4,    // data: UIFSideDataPiece
};

struct UIFReadPiece {
    void* buffer;
    uint64_t offset;
    uint32_t length;
};

struct UIFSideDataPiece {
    uint8_t* buffer;  // kUifSideDataCapacity bytes
    uint32_t length;  // capacity in, length out
    int32_t kind;     // UIFSourceKind, -1 until set
};

inline constexpr uint32_t kUifDescriptorCapacity = 65536;
inline constexpr uint32_t kUifSideDataCapacity = 1u << 20;
inline constexpr size_t kUifPasswordSize = 32;
inline constexpr size_t kUifSourcePathSize = 260;

// Results of WriteUIFImage.
enum UIFWriteResult : int32_t {
    kUifWriteOk = 0,
    kUifWriteSourceRead = 3,     // size unknown or empty, or a short source read
    kUifWriteDigest = 4,         // the digest pass failed or was cancelled
    kUifWriteCancelled = 5,
    kUifWriteNoSource = 10,
    kUifWriteNoDescriptor = 11,  // no descriptor record for the source path
    kUifWriteOutput = 12,        // a write to the output file failed
    kUifWriteDataFile = 13,
    kUifWriteNotDescriptor = 14,
    kUifWriteBadOptions = 15,    // sector size or block size out of range
};

struct UIFSaveOptions {
    uint32_t flags;               // bit 0: encipher with the password (DES)
    uint32_t sectorSize;
    int32_t sectorsPerBlock;
    char password[kUifPasswordSize];  // at most 31 characters
    UIFProgressCallback progress;
    void* progressUser;
    int32_t phase;                // 0 blocks, 1 digest
    int32_t result;
    char sourcePath[kUifSourcePathSize];
    UIFReadCallback readCallback;
    uintptr_t readUser;
    int32_t compressionLevel;     // zlib level; 0 and -1 mean the default
    DesKey preparedKeys;          // used instead of the password when keysPrepared
    uint8_t keysPrepared;
    uint32_t keyIndex;            // built-in pass phrase 1..16, or the cascade selection with scheme 2
    uint8_t scheme;               // 0 zlib, 1 LZMA86, 2 LZMA86 and the cipher cascade
    uint32_t keySelector;         // scheme 2: the cascade key
};

// The process defaults of keyIndex, scheme and keySelector (0 at start).
extern uint32_t g_UIFDefaultKeyIndex;
extern uint8_t g_UIFDefaultScheme;
extern uint32_t g_UIFDefaultKeySelector;

void InitUIFSaveOptions(UIFSaveOptions& options);

// Writes the image of source (or of the read callback) into output, a file
// the caller created. True on success; false with options.result set. The password
// and prepared keys in options are wiped before it returns, whatever the
// outcome. Chunks are compressed on every core and written in order, so the
// file does not depend on the number of threads.
[[nodiscard]] bool WriteUIFImage(CorvinFile* source, CorvinFile* output, UIFSaveOptions& options);

// MD5 of length bytes from start, read in pieces with progress after each.
// True when the whole region was hashed; the file's position is restored.
[[nodiscard]] bool HashFileRegion(CorvinRAWFile* file, uint64_t start, uint64_t length, uint8_t digest[16],
                                  UIFProgressCallback progress, void* user);

// Hashes the first length bytes of file (progress as HashFileRegion has it)
// and compares the digest with expected: kStopped when progress said stop,
// kUnread (errno its reason) when a read failed.
[[nodiscard]] CorvinUIFFile::DigestCheck CompareFileDigest(CorvinRAWFile* file, uint64_t length,
                                                           const uint8_t expected[16], UIFProgressCallback progress,
                                                           void* user);

// Checks the stored bytes of the UIF file at path against the digest its
// trailer carries, with progress after each piece as HashFileRegion has it
// (0 stops the check: kStopped). No password is needed: the digest covers the
// bytes as stored. kUnread: the file could not be read, errno its reason; a
// trailer that does not hold is kDiffers.
[[nodiscard]] CorvinUIFFile::DigestCheck CheckUIFDigest(const char* path, UIFProgressCallback progress, void* user);

// True when the file's trailer is valid and its digest matches the file.
[[nodiscard]] bool VerifyUIFImage(const char* path, UIFProgressCallback progress, void* user);
