#include "marlow/storage/volume_labels.h"

// Filled in by the RAID metadata detection.
bool IsLinuxRaidVolume(TStorage&) { return false; }
