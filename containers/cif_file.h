// The reader of last resort for an image of unknown layout: two volume
// descriptors give both the size of the header in front of the image and the
// distance between its sectors.
#pragma once

#include "containers/strided_file.h"

class CorvinCIFFile : public StridedImageFile {
public:
    CorvinCIFFile() = default;
    ~CorvinCIFFile() override;

    bool Open(const char* path, const char* mode) override;
    // Completes a changed file: raw sectors whose data changed are framed
    // again (see raw_data_track.h), another layout is padded with zeros to a
    // whole number of strides.
    void Close() override;
};
