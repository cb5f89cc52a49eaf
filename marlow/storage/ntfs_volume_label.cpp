#include "marlow/storage/volume_labels.h"

// Filled in by the NTFS reader.
std::u16string NtfsReadVolumeLabel(TPartition&) { return {}; }
