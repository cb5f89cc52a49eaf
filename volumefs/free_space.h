// Free-space test before a save: the file system that will hold the output
// must have room for the image's estimated size.
#pragma once

#include <cstdint>
#include <string>

// kErrNoDiskSpace when the file system holding outputPath (the nearest existing folder on
// its way) has fewer free bytes for the caller than bytesNeeded; 0 otherwise,
// also when the free space cannot be asked for.
int CheckDiskFreeSpace(const std::string& outputPath, uint64_t bytesNeeded);
