// The ISO 9660 and Joliet trees of a save: each directory is written after
// everything below it, so its children's data and records are placed before
// its own sectors are chosen; the ".." records of child directories are
// patched once the parent's "." is known.
#pragma once

#include <cstddef>
#include <cstdint>

class CorvinOuputControl;
class QuarnellNodeTree;
class QuarnellNodeFile;

namespace isowrite {

// Each record place has room for the longest record plus spare bytes.
constexpr size_t kRecordPlaceSize = 288;
// Our own trees are never deeper than this; deeper is refused.
constexpr uint32_t kMaxWriteDepth = 1024;
// File data move in pieces of this many bytes.
constexpr size_t kDataChunk = 1u << 20;

int WriteIsoDirectory(QuarnellNodeTree* dir, CorvinOuputControl* out, uint8_t* isoPlace, uint8_t* jolietPlace);
int WriteIsoFile(QuarnellNodeFile* file, CorvinOuputControl* out, uint8_t* isoPlace, uint8_t* jolietPlace);

}  // namespace isowrite
