// The state of one layout into a stream buffer: the image writer's reports,
// stacks, lists and same-file records, with the stream buffer in place of an
// output file. Also places finished HFS/HFS+ B-tree files into the stream and
// computes the HFS volume bitmap on demand.
#pragma once

#include <cstdint>

#include "imagemodel/output_control.h"
#include "optical/cd_mem_mgr.h"

class CorvinCDOuputControl : public CorvinOuputControl {
public:
    CorvinCDOuputControl(QuarnellControl* owner, SaveProgressCallback callback, void* user);

    // Bytes go to the layout's stream sink; without one nothing is written (1).
    int WriteAt(const void* buffer, uint32_t offsetLow, uint32_t offsetHigh, uint32_t bytes) override;

    // Blocks done grow, capped at the owner's total; nothing is reported
    // while that total is 0.
    void AddProgress(uint32_t blocks);

    // The same-file rule of the image writer, so a stream shares what an
    // image file shares. A path that does not open finds nothing and is not
    // recorded; a record without a path takes its node's size.
    using CorvinOuputControl::FindSameFile;
    const _SYMBOL_BLOCK* FindSameFile(const char* path);
    void AddSourceFile(const _SYMBOL_BLOCK& block);

    // A block range of the stream as a big-endian HFS extent (u16 start and
    // count in allocation blocks from the allocation area): 0, or 401 before
    // the area, past allocation block 65536, or without a block size.
    int SectorsToHFSExtent(uint8_t extent[4], uint32_t firstBlock, uint32_t blocks) const;
    // The same for HFS+ (u32 fields): 0, or 1 before the area.
    int SectorsToHFSPlusExtent(uint8_t extent[8], uint32_t firstBlock, uint32_t blocks) const;

    CorvinCDMemMgr* streamBuffer = nullptr;
    bool startsAtBlock0 = false;
    // Set by the layout writer: allocation-area starts in 512-byte units and
    // allocation block sizes in bytes.
    uint32_t hfsAllocationStart = 0;
    uint32_t hfsBlockSize = 0;
    uint32_t hfsPlusAllocationStart = 0;
    uint32_t hfsPlusBlockSize = 0;
};

// Places a finished B-tree temp file anywhere in the stream, bound to the
// file itself (its bytes are read when reached), and gives its extent and
// byte size. 0, or the claim's, the extent's or the bind's error (1 without
// a stream buffer or an unreadable file).
int StreamHFSBTreeFile(CorvinCDOuputControl* control, const char* tempPath, uint8_t extent[4], uint32_t* byteSize);
int StreamHFSPlusBTreeFile(CorvinCDOuputControl* control, const char* tempPath, uint8_t extent[8],
                           uint32_t* byteSize);

// Callback source of the HFS volume bitmap: the first context + 1 allocation
// blocks are marked used, every later one free. Only the window asked for is
// made; 1 for an empty window or one past the run.
int HFSBitmapSource(_CD_RUN* run, uintptr_t context, void* destination, uint64_t offset, uint32_t count);
