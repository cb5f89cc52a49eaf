// Whether what a loaded node says of its data fits the image file it was
// loaded from: a record naming bytes past the file's end is damage.
#pragma once

#include <cstdint>

class QuarnellNodeObject;

// True when a file's data run past imageBytes: its one extent from
// startSector, each of its several extents, or, for a file loaded from HFS
// or HFS+, each extent of either fork.
bool DataPastImageEnd(const QuarnellNodeObject* node, uint32_t sectorSize, uint64_t imageBytes);
