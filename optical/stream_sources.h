// Callback sources of a streamed layout: bytes that are fetched from the
// opened image or from a file node only when the stream buffer is read. Each
// context is owned by the buffer (CorvinCDMemMgr::AddOwnedObject).
#pragma once

#include <cstdint>

#include "optical/cd_mem_mgr.h"

class QuarnellControl;
class QuarnellNodeFile;

struct ImageSectorSourceContext {
    QuarnellControl* owner = nullptr;
    uint32_t firstSector = 0;
    // Sectors of data; the run may be longer, the rest reads as zeros.
    uint32_t sectorCount = 0;
};

// Sectors of the owner's opened image from the first sector. 1 for a range
// outside the run or an empty one; a read failure's code.
int ImageSectorSource(_CD_RUN* run, uintptr_t context, void* destination, uint64_t offset, uint32_t count);

struct NodeFileDataSourceContext {
    QuarnellNodeFile* node = nullptr;
    // The size laid out; a node that gives fewer bytes now fails the read.
    uint64_t bytes = 0;
};

// A node's bytes through QuarnellNodeFile::ReadData (its provider, or its
// data in the opened image's UDF tree), zeros after them. 1 for a range
// outside the run; the read's code.
int NodeFileDataSource(_CD_RUN* run, uintptr_t context, void* destination, uint64_t offset, uint32_t count);
