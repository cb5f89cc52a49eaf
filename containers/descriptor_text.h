// What the readers of CD image descriptors (CUE sheets, .ccd, .mds and .nrg
// files) share: reading a descriptor whole under a cap, opening only regular
// files, the rule that finds a data file beside its descriptor, line
// splitting and CD times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CorvinRAWFile;

// A descriptor read whole is at most this large; real ones are a few KiB.
inline constexpr uint64_t kMaxDescriptorBytes = 1u << 20;
// Characters of one descriptor line, its terminator not counted.
inline constexpr size_t kMaxDescriptorLine = 4095;
// Longest host path a descriptor may lead to.
inline constexpr size_t kMaxHostPath = 4096;

// The path names an existing regular file (a FIFO or device would hang or
// never end).
bool IsRegularFile(const std::string& path);

// Opens a regular file for reading; nullptr otherwise.
CorvinRAWFile* OpenRegularFile(const std::string& path);

// Size of a regular file; false when it is not one or cannot be read.
bool RegularFileSize(const std::string& path, uint64_t& size);

// Reads a whole regular file of at most maxBytes.
bool ReadDescriptorFile(const std::string& path, std::string& out, uint64_t maxBytes = kMaxDescriptorBytes);

// The data file a descriptor names, looked up beside the descriptor: only the
// last component of the name (after the last '/', '\' or ':') is used, so no
// name reaches outside the descriptor's folder. False for an empty last
// component, "." or "..", or a path that would be too long.
bool DataFileBeside(const std::string& descriptorPath, std::string_view name, std::string& out);

// The path with everything from the last '.' of its last component replaced
// by the extension (which starts with '.'); appended when there is no '.'.
std::string ReplaceExtension(const std::string& path, const char* extension);

// Splits text into lines that end at CR LF, LF or CR, after a UTF-8
// byte-order mark. False when a line is longer than kMaxDescriptorLine.
bool SplitDescriptorLines(std::string_view text, std::vector<std::string_view>& lines);

// Reads "mm:ss:ff" at position (blanks allowed around the colons): seconds
// below 60, frames below 75. The value in frames; false for a malformed or
// too large time.
bool ReadCdTime(std::string_view line, int& position, uint32_t& frames);

// The next word of a line (letters, digits, underscores) after blanks; empty
// when none. A word longer than the line cap cannot occur.
std::string ReadWord(std::string_view line, int& position);

// Case-insensitive equality of ASCII texts.
bool SameText(std::string_view a, std::string_view b);
