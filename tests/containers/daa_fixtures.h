// DAA archives assembled here from a payload: blocks coded by zlib (raw
// deflate) and by the xz tool (raw LZMA1 behind the x86 filter), the header
// with its records, the block table, and the split into part files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace daatest {

struct DaaOptions {
    uint32_t format = 0x110;
    uint32_t blockSize = 16384;
    // Format 2: the methods the blocks cycle through (-1 stored, 0 LZMA,
    // 1 deflate) and the width of the method field. A last block shorter
    // than the others is never stored: it is deflated.
    std::vector<int> methods = {0};
    uint32_t methodWidth = 1;
    bool oldSignature = false;
    // Split into parts holding this many bytes of the stream; 0 for one file.
    uint32_t partData = 0;
    uint32_t naming = 0;
};

struct DaaArchive {
    std::vector<uint8_t> header;  // up to the block table
    std::vector<uint8_t> table;
    std::vector<uint8_t> data;
    std::vector<int> methods;     // as coded, one per block
    // The whole stream and, for a split set, the part files in order.
    std::vector<uint8_t> Stream() const;
    std::vector<std::vector<uint8_t>> parts;
};

// Empty header when a coder failed (the test has failed then).
DaaArchive BuildDaa(const std::vector<uint8_t>& payload, const DaaOptions& options,
                    const std::filesystem::path& work);

// Writes the archive's files: one file at `main`, or the parts named with
// the archive's naming from `main` (which must then end in .part01.daa or
// .part001.daa). Returns the paths written.
std::vector<std::filesystem::path> WriteDaa(const DaaArchive& archive, const DaaOptions& options,
                                            const std::filesystem::path& main);

}  // namespace daatest
