// Attribute lists ("AL" entries) that some writers add to Rock Ridge records:
// name and value pairs, each a run of components (flags, length, bytes; flag
// bit 0 says the next component goes on with the same field). A name starts
// with a byte that stands for its namespace.
#pragma once

#include <string_view>
#include <vector>

#include "volumefs/rock_ridge_write.h"

namespace volumefs {

// The writer's checksum-array pointer on the root ("isofs.ca", namespace byte
// 4): after any save it would point at checksums of data that changed.
inline constexpr std::string_view kChecksumArrayAttribute{"\x04" "ca", 3};

// Takes the attribute `name` (namespace byte first) out of the AL entries
// among `entries`; the other attributes stay in order, in as few AL entries
// as they need, where the first AL entry stood. Lists that cannot be parsed
// whole are left as they are. True when the attribute was dropped.
bool DropAttribute(std::vector<SuspEntry>& entries, std::string_view name);

// The value of the attribute `name` among the AL entries of `entries`. False
// when there is none or the lists cannot be parsed whole.
bool FindAttribute(const std::vector<SuspEntry>& entries, std::string_view name, std::vector<uint8_t>& value);

}  // namespace volumefs
