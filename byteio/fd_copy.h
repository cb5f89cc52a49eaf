// Whole copies between open files: the system copies where it can
// (copy_file_range), else the bytes go through a buffer, as across file
// systems that refuse it.
#pragma once

#include <cstddef>

// Writes all bytes, retrying short writes; false on failure.
bool WriteAllBytes(int fd, const void* data, size_t count);

// Copies every byte of `from` (from its start, whatever its offset, to the
// size it has now) to `to` at its current offset. false with errno when a
// read or write failed or the file ended sooner (EIO).
bool CopyFileBytes(int from, int to);
