#include "marlow/storage/volume_labels.h"

// Filled in by the Ext reader.
std::u16string Ext2ReadVolumeLabel(TPartition&) { return {}; }
