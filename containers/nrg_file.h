// An .nrg image: the data with its descriptor chunks at the end.
#pragma once

#include <string>

#include "containers/track_image_file.h"

bool ReadNrgDescriptor(const std::string& path, TrackRules rules, TrackDescriptor& out);

class CorvinNRGImageFile : public CorvinImageFile {
public:
    bool Open(const char* path, const char* mode) override;
    TrackDescriptorFormat DescriptorFormat() const override { return TrackDescriptorFormat::kNrg; }
};
