// An .nrg image: the data with its descriptor chunks at the end.
#pragma once

#include <string>

#include "containers/track_image_file.h"

bool ReadNrgDescriptor(const std::string& path, TrackRules rules, TrackDescriptor& out);
// True when the file ends in an NRG footer ("NER5" or "NERO"), whatever its
// chunks hold.
bool IsNRGImage(const std::string& path);

class CorvinNRGImageFile : public CorvinImageFile {
public:
    bool Open(const char* path, const char* mode) override;
    TrackDescriptorFormat DescriptorFormat() const override { return TrackDescriptorFormat::kNrg; }
};
