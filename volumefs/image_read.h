// The byte source the probes of the system area read through: an opened image
// file in the engine, a byte span in the tests and the fuzz targets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "containers/corvin_file.h"

namespace volumefs {

// Reads out.size() bytes at a byte position of the image; true only when
// they all came.
using ImageReadFn = std::function<bool(uint64_t offset, std::span<uint8_t> out)>;

// The same over bytes held in memory.
inline ImageReadFn SpanReader(std::span<const uint8_t> bytes) {
    return [bytes](uint64_t offset, std::span<uint8_t> out) {
        if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return true;
    };
}

// The same over an opened image file (its stream of user data).
inline ImageReadFn CorvinFileReader(CorvinFile* file) {
    return [file](uint64_t offset, std::span<uint8_t> out) {
        const auto at = static_cast<int64_t>(offset);
        if (at < 0 || file->Seek(SeekLow(at), SeekHigh(at), 0) != 0) return false;
        return file->Read(out.data(), static_cast<uint32_t>(out.size())) == out.size();
    };
}

}  // namespace volumefs
