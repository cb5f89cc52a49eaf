// Track images: a CD described as TOC entries over one stream of raw
// sectors. Each reader turns its descriptor into a TrackLayout; the common
// part opens the raw stream over it, fills the CUE-file track list, asks for
// the session, and from then on the image reads like an opened CUE sheet.
#pragma once

#include <span>

#include "containers/cue_file.h"
#include "containers/raw_image.h"
#include "containers/track_layout.h"

class CorvinImageFile : public CorvinCUEFile {
public:
    ~CorvinImageFile() override;

    bool Open(const char* path, const char* mode) override;  // false: readers override
    void Close() override;
    // The readers below name their own descriptor files.
    TrackDescriptorFormat DescriptorFormat() const override { return TrackDescriptorFormat::kNone; }

    // Builds the track list and the raw stream from a layout; a layout that
    // names no data file reads `stream`, which the image owns once this
    // succeeds. False when the stream cannot be opened or the user cancels
    // the session choice.
    virtual bool BuildTrackTable(std::span<const uint8_t> layout, CorvinRAWFile* stream = nullptr);
    // Copies the kept layout when the u32 at the buffer's start (its
    // capacity) is at least the layout's size.
    virtual bool GetTrackTable(uint8_t* buffer);
    virtual uint32_t GetTrackLayoutSize();

    CorvinRAWImage* rawImage = nullptr;
    // The descriptor's own addresses disagreed with where its data offsets
    // place the tracks, and the offsets were followed.
    bool placedByDataOffsets = false;

protected:
    // Mode 1 runs take their user data straight from the stored sectors;
    // whole raw sectors would have their EDC and ECC computed only to be cut
    // away again.
    bool ReadUserRun(uint64_t sector, uint32_t count, uint32_t userDataOffset, uint8_t* out) override;
    // The layout of a descriptor reader's result, opened.
    bool OpenDescriptor(const TrackDescriptor& descriptor, const char* descriptorPath);
};
