// Whether this user can read the machine's disks.
#pragma once

#include <sys/types.h>

#include <filesystem>

// True for root, or when every whole disk listed under root's /sys/block can
// be opened for reading.
bool IsAdministrator(const std::filesystem::path& root, uid_t effectiveUid);
