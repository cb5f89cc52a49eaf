// What the image properties dialog edits, as one copy: the volume texts, the
// file systems a save writes, the name rules, the identical-files option, the
// identifier options, and the serial numbers the opened image had.
#pragma once

#include <cstdint>

#include "volumefs/file_system_set.h"
#include "volumefs/name_rules.h"
#include "volumefs/volume_texts.h"

struct ImageProperties {
    VolumeTexts texts;
    FileSystemSet fileSystems;
    NameRules names;
    bool allocOnce = false;
    VolumeIdOptions idOptions;
    // Read from the opened image; SetProperties leaves them alone.
    uint32_t pvdSerial = 0;
    uint32_t svdSerial = 0;
};
