// The plain callback through which a save reports its progress.
#pragma once

#include <cstdint>

class CorvinOuputControl;

// (output control, user value, kind, value, extra) -> answer. Kinds: 1
// progress (sectors written, total), 2 error (code, node), 3 current node
// (none while the path tables are made), 4 the output control, 5 checksums
// being computed; the writers add 10, 11 and 12 for the layout hook.
using SaveProgressCallback = uint32_t (*)(CorvinOuputControl* control, void* user, uint32_t kind, uintptr_t value,
                                          uintptr_t extra);
