// The warning shown before a damaged RAID set or dynamic volume is read.
#pragma once

#include <string>

class TStorage;

// The warning's text for a set (or a partition of one) whose state is broken
// or recoverable; empty for anything else.
std::string DamagedRaidWarning(TStorage& storage);
