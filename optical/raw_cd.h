// A disc in a drive as one stream of 2352-byte raw sectors from sector 0, read
// through the device layer and an 8 MiB run cache: READ CD where the drive
// delivers raw sectors, otherwise Mode 1 frames built around READ(10) user
// data. A sector the drive cannot deliver is an error, never zeros: a read
// stops before it. A random-writable DVD+RW also takes 2048-byte blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "byteio/raw_file.h"
#include "byteio/sector_geometry.h"
#include "optical/cdc_device.h"
#include "optical/raw_cd_cache.h"

inline constexpr uint32_t kRawCdCacheBytes = 8388608;
inline constexpr uint32_t kRawCdLargestRunCount = 1024;

class CorvinRAWCD : public CorvinRAWFile {
public:
    CorvinRAWCD();
    ~CorvinRAWCD() override;

    bool Open(const char* path, const char* mode) override;  // false: a drive is attached instead
    void Close() override;                                   // detaches; the cache stays
    // Origin 0 begin, 1 current, 2 end; clamped to [0, size]. Always 0.
    int Seek(uint32_t low, int32_t high, int origin) override;
    // Stops before the first sector the drive cannot deliver and answers the
    // bytes before it.
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void* buffer, size_t size, size_t count) override;  // 0
    uint64_t Tell() override;
    int Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    bool IsOpen() override;
    int VPrintf(const char* format, va_list args) override __attribute__((format(printf, 2, 0)));

    // Binds the drive and takes a reference on the drive list. The stream
    // holds the last sector READ CAPACITY gives and every one before it.
    virtual bool AttachDrive(_CDC_HANDLE1* drive, uint32_t maxTransfer);

    // The cache's fill: sectors from first read from the drive into buffer;
    // answers how many from first were delivered.
    static uint32_t FillFromDrive(void* stream, uint32_t first, uint32_t count, uint8_t* buffer);
    // count 2048-byte blocks at address as WRITE(10)s of at most maxTransfer
    // bytes (one block at least), after SET STREAMING when asked. Answers
    // count, or 0 when the disc takes no writes or a write fails (blocks
    // written before it stay written).
    uint32_t WriteBlocks(uint32_t address, uint32_t count, const uint8_t* data, bool streaming);

    _CDC_HANDLE1* Drive() const { return drive_; }
    uint64_t Size() const { return size_; }
    bool CanReadRaw() const { return canReadRaw_; }
    bool RandomWritable() const { return randomWritable_; }
    uint32_t MaxTransfer() const { return maxTransfer_; }
    CorvinRAWCDCache& Cache() { return cache_; }
    // Once the flag is raised the stream sends the drive no more reads and
    // answers what it holds: a cancelled open ends without waiting on every
    // read of a drive that retries. With a flag, each read of a listed drive
    // runs beside the caller (optical/drive_in_use.h), so a raised flag also
    // ends a read the drive holds for minutes: the caller gets nothing, the
    // read is left behind with a buffer of its own, and the stream's next
    // read waits for it.
    void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

private:
    _CDC_HANDLE1* drive_ = nullptr;
    // The drive's handle is shared while attached, so that a shutdown of the
    // layer under a read leaves it alive; the reference is given back to the
    // start of the layer it was taken from.
    std::shared_ptr<_CDC_HANDLE1> owner_;
    // The drive's name in the layer's list, which marks it in use while a
    // read is left behind; empty for a drive the list does not hold.
    std::string name_;
    uint64_t started_ = 0;
    uint64_t size_ = 0;
    bool canReadRaw_ = false;
    uint32_t maxTransfer_ = 0;
    bool randomWritable_ = false;
    const std::atomic<bool>* stop_ = nullptr;
    CorvinRAWCDCache cache_{kRawCdCacheBytes, kRawSectorSize, kRawCdLargestRunCount};
};

// count raw sectors from first into buffer (length bytes): READ CD when
// tryRaw, else READ(10) with a Mode 1 frame built around each block's user
// data. A failed run is read again a sector at a time, with the same command,
// up to the first sector that fails. Answers the sectors delivered from first.
// Once stop (when given) is raised no further command goes out.
uint32_t ReadRawSectors(_CDC_HANDLE1* drive, uint32_t first, uint32_t count, uint8_t* buffer, uint32_t length,
                        bool tryRaw, const std::atomic<bool>* stop = nullptr);

// The Mode 1 frame of a block: sync, BCD address, mode 1, the user data, EDC,
// the zero field, ECC P and Q.
void BuildMode1Frame(uint32_t block, uint8_t* frame);
