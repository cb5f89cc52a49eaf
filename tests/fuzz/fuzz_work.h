// The scratch folder of one fuzzing process: in memory (/dev/shm) when it
// exists, emptied before every input and removed when the process exits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <span>
#include <string>
#include <unistd.h>

namespace fuzzentry {

inline const std::filesystem::path& FreshWorkDir() {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        return base / ("quarnell-fuzz-" + std::to_string(::getpid()));
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        return true;
    }();
    (void)cleanup;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return dir;
}

// The bytes as the whole file; false when it cannot be made or written.
inline bool WriteBytes(const std::filesystem::path& file, std::span<const uint8_t> data) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    const bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

// The whole file; false when it cannot be read.
inline bool ReadBytes(const std::filesystem::path& file, std::vector<uint8_t>& out) {
    out.clear();
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    uint8_t chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) out.insert(out.end(), chunk, chunk + got);
    return std::fclose(f) == 0;
}

}  // namespace fuzzentry
