// The naming rules a save applies to the tree: ISO 9660 interchange level,
// the case of 8.3 names, and whether a Joliet tree is wanted.
#pragma once

#include <cstdint>

struct NameRules {
    uint32_t isoLevel = 0;
    uint32_t nameCase = 0;
    uint32_t jolietWanted = 0;
};
