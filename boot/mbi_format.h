// The multi-boot project file (.mbi): little-endian throughout; a 60-byte
// header that names four sections (header lines, help lines, entries, data
// blocks). Reader and writer both use these names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mbi {

inline constexpr char kSignature[] = "Quarnell Mulit-Boot Image";
inline constexpr size_t kSignatureField = 32;
inline constexpr uint32_t kVersion = 0x0004015F;

inline constexpr size_t kHeaderSize = 60;
inline constexpr size_t kHdrVersion = 32;
inline constexpr size_t kHdrHeaderLines = 36;
inline constexpr size_t kHdrHelpLines = 40;
inline constexpr size_t kHdrEntries = 44;
inline constexpr size_t kHdrData = 48;
inline constexpr size_t kHdrTimeoutEnabled = 52;
inline constexpr size_t kHdrTimeoutSeconds = 56;

// One entry record after its 32-bit record length: default flag, drive,
// data index, kind, hot key, description length, then the description.
inline constexpr size_t kEntFixed = 16;
inline constexpr size_t kEntLengthField = 4;

// A boot image may be at most this large (exactly this is allowed).
inline constexpr uint64_t kMaxBlockBytes = 0x1400000;
// Budgets of the reader: a longer line, or a count the rest of the file
// cannot hold, is not a project file.
inline constexpr uint32_t kMaxLineBytes = 65536;
inline constexpr uint32_t kMinLineRecord = 4;
inline constexpr uint32_t kMinEntryRecord = kEntLengthField + kEntFixed;
inline constexpr uint32_t kMaxDescriptionBytes = 1023;

}  // namespace mbi
