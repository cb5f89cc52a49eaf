// A .ccd control file with its .img data file (the sub-channel file is not read).
#pragma once

#include <string>

#include "containers/track_image_file.h"

bool ReadCcdDescriptor(const std::string& path, TrackRules rules, TrackDescriptor& out);

class CorvinCCDImageFile : public CorvinImageFile {
public:
    bool Open(const char* path, const char* mode) override;
    TrackDescriptorFormat DescriptorFormat() const override { return TrackDescriptorFormat::kCcd; }
};
