// The built-in key material of UIF files: 16 pass phrases (DES, schemes 0
// and 1) and a table of 16 entries of 128 bytes whose first 32 bytes key the
// cipher cascade (scheme 2). Like any built-in key they are settings, under
// "SOFTWARE\Quarnell\UIF" ("PassPhrase01".."PassPhrase16" texts, "KeyTable"
// 2048 bytes), whose defaults are the values files were written with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "containers/des.h"

inline constexpr uint32_t kUifBuiltInPassPhrases = 16;
inline constexpr uint32_t kUifKeyTableEntries = 16;
inline constexpr size_t kUifKeyTableEntrySize = 128;
inline constexpr size_t kUifCascadeKeySize = 32;

// Pass phrase number index (1 to 16) into out, zero-filled; false for another
// index. The caller wipes out after use.
bool UifBuiltInPassPhrase(uint32_t index, char out[kPassPhraseBufferSize]);

// The 32-byte cascade key of entry (keySelector AND 15). The caller wipes it.
void UifCascadeKey(uint32_t keySelector, uint8_t out[kUifCascadeKeySize]);
