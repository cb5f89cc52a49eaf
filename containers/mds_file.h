// A .mds descriptor with its data file (normally the .mdf beside it).
#pragma once

#include <string>

#include "containers/track_image_file.h"

bool ReadMdsDescriptor(const std::string& path, TrackRules rules, TrackDescriptor& out);
// True when the file opens with the MDS signature, whatever follows it.
bool IsMDSDescriptor(const std::string& path);

class CorvinMDSImageFile : public CorvinImageFile {
public:
    bool Open(const char* path, const char* mode) override;
    TrackDescriptorFormat DescriptorFormat() const override { return TrackDescriptorFormat::kMds; }
};
