// Files stored compressed in the zisofs layout that a Rock Ridge "ZF" entry
// announces: a 16-byte header, a table of block pointers, then each block of
// 2^n bytes as its own zlib stream (an empty block is all zeros). Every
// pointer and stream is checked against the stored size and the block size,
// and nothing decompresses past the size the entry declares.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace volumefs {

// What a "ZF" entry says of its file.
struct ZisofsParameters {
    bool found = false;
    char algorithm[2] = {0, 0};  // "pz" is the one read here
    uint8_t headerWords = 0;     // header size in 4-byte words
    uint8_t log2BlockSize = 0;
    uint32_t size = 0;           // the file's size once decompressed

    bool Readable() const { return found && algorithm[0] == 'p' && algorithm[1] == 'z'; }
};

// Reads `count` stored (compressed) bytes at `offset`; 0 or an engine code.
using ZisofsStoredRead = std::function<int(uint64_t offset, uint32_t count, uint8_t* out)>;

class ZisofsReader {
public:
    ZisofsReader(const ZisofsParameters& parameters, uint64_t storedSize, ZisofsStoredRead read);

    // Checks the stored header against the entry: 0, or kErrReadImageFile.
    int Open();
    uint32_t Size() const { return size_; }
    // Reads `count` decompressed bytes at `offset`; a damaged block or a
    // read past Size() is kErrReadImageFile, a failed stored read its code.
    int Read(uint64_t offset, uint32_t count, uint8_t* out);

private:
    int LoadBlock(uint32_t index);

    ZisofsParameters parameters_;
    uint64_t storedSize_;
    ZisofsStoredRead read_;
    uint32_t size_ = 0;
    uint32_t blockSize_ = 0;
    uint32_t headerBytes_ = 0;
    std::vector<uint8_t> block_;
    std::vector<uint8_t> packed_;
    int64_t loadedBlock_ = -1;
};

}  // namespace volumefs
