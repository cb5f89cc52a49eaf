// Whether an image's ISO 9660 file identifiers carry a ";version" when its
// tree was loaded from another volume (UDF, HFS) and no ISO 9660 record was
// read on the way.
#pragma once

#include <cstdint>

class QuarnellControl;

// Looks at the first file record found under the ISO 9660 root, folder by
// folder from the top. False when none is found within the probe's budget,
// or the folders cannot be read.
bool IsoIdentifiersCarryVersions(QuarnellControl* control, const uint8_t* rootRecord);
