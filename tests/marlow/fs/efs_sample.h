// A made-up $EFS value (two users and a recovery agent with SIDs,
// thumbprints and containers) for the tests of encrypted NTFS files, and the
// hex text setfattr takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace efssample {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v);
// Users "Alice Example" and "Bob", recovery agent "Recovery Agent".
std::vector<uint8_t> MadeUpEfs();
// "0x" and two lower-case hex digits a byte.
std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace efssample
