// A plain ISO image of 2048-byte sectors. The first volume descriptor is
// looked for in the first MiB, so an image with a header in front of it, or
// one that lacks its 32 KiB system area, is read at its displaced offset; the
// system area it does not hold reads as zeros.
#pragma once

#include "byteio/sector_geometry.h"
#include "containers/corvin_file.h"

class QuarnellFile : public CorvinFile {
public:
    QuarnellFile() = default;
    ~QuarnellFile() override;

    bool Open(const char* path, const char* mode) override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    int Seek(uint32_t low, int32_t high, int origin) override;
    uint64_t Tell() override;
    void Close() override;
    bool Create(const char* path) override;
    bool HoldsSectorsAlone(uint64_t* hostOffset) const override {
        *hostOffset = dataOffset;
        return true;
    }

    // Host offset of image sector 16; 32,768 for a plain image, 0 when closed.
    uint32_t dataOffset = 0;
    uint32_t sectorSize = kUserDataSize;
    // Image position, used when the image is not plain.
    uint64_t position = 0;

private:
    bool IsPlain() const { return dataOffset == kSystemAreaBytes; }
    void PlaceHost();

};
