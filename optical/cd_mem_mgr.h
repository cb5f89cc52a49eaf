// The stream buffer: a virtual image of 2048-byte blocks cut into runs, each
// run bound to where its bytes come from (a host file, a memory block, a
// callback, a copy in a spill file). A compilation is laid out into it and
// then read through the CorvinFile interface like an image file, without ever
// being written out; memory grows with the number of runs, never with the
// bytes bound.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "containers/corvin_file.h"

class CorvinRAWFile;
struct _CD_RUN;

// Fills count bytes of the run's data at offset (bytes from the run's start)
// into destination; 0 when filled, anything else fails the read.
using CDRunSourceCallback = int (*)(_CD_RUN* run, uintptr_t context, void* destination, uint64_t offset,
                                    uint32_t count);

enum CDRunSourceKind : uint8_t {
    kRunSourceNone = 0,      // zeros
    kRunSourceHostFile = 1,  // a host file's bytes, read when reached
    kRunSourceMemory = 2,    // a memory block the caller keeps alive
    kRunSourceCallback = 3,  // bytes computed on demand
    kRunSourceSpill = 4,     // a copy appended to the spill file
};

// Results of the claim operations.
enum CDMemResult : uint8_t {
    kCDMemOk = 0,
    kCDMemBadRun = 1,
    kCDMemNoRoom = 16,
    kCDMemStillShared = 25,
};

struct _CD_RUN {
    uint32_t firstBlock = 0;
    uint32_t blockCount = 0;
    bool used = false;
    int32_t references = 0;
    uint8_t sourceKind = kRunSourceNone;
    std::string path;            // host file
    uint64_t hostSize = 0;       // host file: its size when bound; the bytes read
    uint64_t hostOffset = 0;     // host file: where in it the run's bytes begin
    uint8_t* memory = nullptr;   // memory block
    uint64_t memoryLength = 0;
    CDRunSourceCallback callback = nullptr;
    uintptr_t context = 0;
    uint64_t spillOffset = 0;    // offset of the record's length word

    uint64_t Bytes(uint32_t blockSize) const { return uint64_t(blockCount) * blockSize; }
};

// Layout data that must also be written at a fixed disc address.
struct _CD_FIXED_BLOCK {
    uint32_t firstBlock = 0;
    uint32_t blockCount = 0;
    const uint8_t* data = nullptr;
};

class CorvinCDMemMgr : public CorvinFile {
public:
    static constexpr uint32_t kDefaultEndBlock = 52429500;
    static constexpr const char* kSpillFileName = "mmmmburn.tmp";

    // tempFolder: where the spill file's private folder is made (empty: the
    // engine's work base).
    CorvinCDMemMgr(uint32_t blockSize, const char* tempFolder, uint32_t firstBlock, uint32_t endBlock);
    ~CorvinCDMemMgr() override;

    // One free run [first block, end block) again; everything bound is dropped.
    void Reset();
    // Frees every run, the spill file and its folder, the work folder and the
    // owned blocks. The buffer holds no run until the next Reset.
    void Clear();
    // A memory block (new[]) freed when the buffer is cleared.
    void AddOwnedBlock(uint8_t* block);
    // Any object a source reads (a callback's context), freed likewise.
    void AddOwnedObject(std::shared_ptr<void> object);

    uint8_t Allocate(_CD_RUN** run, uint32_t* firstBlock, uint32_t count);
    uint8_t AllocateBytes(_CD_RUN** run, uint32_t* firstBlock, uint64_t bytes);
    uint8_t AllocAt(_CD_RUN** run, uint32_t start, uint32_t count, bool exact);
    uint8_t Release(_CD_RUN* run);
    int GetUsedEnd(uint32_t* end);

    // kind 0: none; 1: pointer is a path (value unused); 2: pointer is a
    // writable memory block of value bytes; 4: value bytes at pointer are
    // copied into the spill file. 0, or 1 when refused.
    int SetRunSource(_CD_RUN* run, uint8_t kind, const void* pointer, uint64_t value);
    int SetRunSource(_CD_RUN* run, CDRunSourceCallback callback, uintptr_t context);
    // Kind 1 over part of a file the caller has just measured (a layout
    // binds one run per file, so nothing is opened here): the run reads bytes
    // [fileOffset, fileOffset + bytes) of path, zeros after them. A file that
    // no longer holds them when read fails the read; bytes it grew by are
    // not read. 0, or 1 for a bad run or a range longer than the run.
    int SetRunHostRange(_CD_RUN* run, const char* path, uint64_t fileOffset, uint64_t bytes);
    int PatchRunData(_CD_RUN* run, uint64_t offset, const void* data, uint32_t length);

    // CorvinFile: a read-only image of size bytes.
    bool Open(const char* path, const char* mode) override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    int Seek(uint32_t low, int32_t high, int origin) override;
    uint64_t Tell() override;
    void Close() override;
    bool IsOpen() override;
    bool Create(const char* path) override;

    uint32_t BlockSize() const { return blockSize_; }
    uint32_t FirstBlock() const { return firstBlock_; }
    uint32_t EndBlock() const { return endBlock_; }
    uint32_t UsedBlocks() const { return usedCount_; }
    uint32_t FreeBlocks() const { return freeCount_; }
    size_t RunCount() const { return runs_.size(); }
    // The run holding the block (used or free), or null.
    const _CD_RUN* RunAt(uint32_t block) const;
    // Where the spill file lives once made (empty before).
    const std::string& SpillFolder() const { return spillFolder_; }

    bool firstBlockFlag = false;
    bool growFlag = false;
    uint32_t descriptorBlocks = 0;
    std::vector<_CD_FIXED_BLOCK> fixedBlocks;
    // The layout writer's folder of B-tree files; deleted with its contents
    // when the buffer is cleared.
    std::string workFolder;

private:
    void ClearLocked();
    void ReleaseSource(_CD_RUN* run);
    _CD_RUN* FindBestFit(uint32_t count);
    _CD_RUN* SplitRun(_CD_RUN* run, uint32_t count);
    void MarkUsed(_CD_RUN* run);
    void MergeFreeNeighbours(_CD_RUN* run);
    void UpdateImageSize();
    _CD_RUN* FindRun(uint32_t block) const;
    bool OpenSpillFile();
    uint32_t ReadRun(_CD_RUN* run, uint8_t* destination, uint64_t offset, uint32_t count);
    uint32_t ReadHostFile(_CD_RUN* run, uint8_t* destination, uint64_t offset, uint32_t count);
    void CloseHostFile();

    uint32_t blockSize_;
    uint32_t firstBlock_;
    uint32_t endBlock_;
    std::string tempFolder_;
    std::mutex lock_;
    // Every run by its first block; the used and free ones also apart, each in
    // address order.
    std::map<uint32_t, std::unique_ptr<_CD_RUN>> runs_;
    std::map<uint32_t, _CD_RUN*> usedRuns_;
    std::map<uint32_t, _CD_RUN*> freeRuns_;
    uint32_t usedCount_ = 0;
    uint32_t freeCount_ = 0;
    CorvinRAWFile* spill_ = nullptr;
    std::string spillFolder_;
    std::vector<std::unique_ptr<uint8_t[]>> ownedBlocks_;
    std::vector<std::shared_ptr<void>> ownedObjects_;
    uint64_t position_ = 0;
    // The host file of the run read last, kept open while reads stay in it.
    _CD_RUN* hostRun_ = nullptr;
    int hostFd_ = -1;
};
