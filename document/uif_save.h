// A plain image file written into a UIF file at a path, which appears only
// when whole: enciphered with a password, or with the key of an opened UIF
// file (an in-place save keeps the file's key); the password and keys are
// wiped from the writer's options before these return. step gets (done,
// total) in bytes and answers true to stop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "byteio/engine_error.h"

class CorvinFile;

// The longest password a UIF file takes.
inline constexpr size_t kUifPasswordMaxLength = 31;

EngineErrorCode WriteUifFromImage(const std::string& image, const std::string& target, const char* password,
                                  const std::function<bool(uint64_t done, uint64_t total)>& step);

// True when file is an opened UIF file (its in-place save is a new UIF file
// renamed over it).
bool IsOpenedUif(const CorvinFile* file);
// As above, with the key (if any) of opened, a UIF file.
EngineErrorCode WriteUifLike(const std::string& image, const std::string& target, const CorvinFile& opened,
                             const std::function<bool(uint64_t done, uint64_t total)>& step);
