// Raw CD images of 2352-byte sectors (Mode 1 or Mode 2 Form 1 data). Reading
// maps logical 2048-byte sectors to the user data of the raw sectors. A file
// opened for writing keeps to its data track (a sheet beside it, or the
// volume and the data sectors after it, tell where that ends), and on Close
// the sectors whose data changed are framed again: sync, header, EDC and ECC.
#pragma once

#include <string>

#include "byteio/sector_geometry.h"
#include "containers/strided_file.h"

class CorvinBINFile : public StridedImageFile {
public:
    CorvinBINFile();
    ~CorvinBINFile() override;

    // mode "rb" or "rb+"; finds the first volume descriptor in the raw stream.
    bool Open(const char* path, const char* mode) override;
    // Frames the changed sectors when the image was changed; a failure of
    // that leaves kErrWriteFile in closeError.
    void Close() override;
    // A new Mode 2 Form 1 image: 16 raw sectors of zeros, then logical sector
    // 16 onward as written.
    bool Create(const char* path) override;

    // Where logical sector 16 lies in a Mode 1 and a Mode 2 Form 1 image.
    static constexpr uint64_t kMode1FirstDescriptor = uint64_t{kFirstDescriptorSector} * kRawSectorSize + kMode1DataOffset;
    static constexpr uint64_t kMode2Form1FirstDescriptor = uint64_t{kFirstDescriptorSector} * kRawSectorSize + kMode2Form1DataOffset;

protected:
    bool DataTrackEndFromSheet(uint64_t& end) override;

private:
    std::string path_;
};
