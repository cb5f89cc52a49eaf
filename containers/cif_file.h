// The reader of last resort for an image of unknown layout: two volume
// descriptors give both the size of the header in front of the image and the
// distance between its sectors.
#pragma once

#include <string>

#include "containers/strided_file.h"
#include "containers/track_layout.h"

class CorvinCIFFile : public StridedImageFile {
public:
    CorvinCIFFile() = default;
    ~CorvinCIFFile() override;

    bool Open(const char* path, const char* mode) override;
    // Completes a changed file: raw sectors whose data changed are framed
    // again (see raw_data_track.h), another layout is padded with zeros to a
    // whole number of strides.
    void Close() override;

protected:
    // A CloneCD or Alcohol descriptor beside the image (".ccd" beside
    // ".img", ".mds" beside ".mdf") that names this file ends the data track
    // where it says the track ends: the descriptor and its sub-channel file
    // describe exactly those sectors, so a save may not grow past them.
    bool DataTrackEndFromSheet(uint64_t& end) override;

private:
    uint64_t DescribedEnd(const TrackDescriptor& descriptor);

    std::string path_;
};
