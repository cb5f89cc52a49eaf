// A file named ".uif" that ends in no UIF trailer. Sectors of an image under
// that name (an ISO renamed) are read as the generic reader reads them;
// anything else is a UIF file cut short (its end, which holds the block
// table and the trailer, is missing) or damaged, and its open says so
// instead of calling the file missing.
#pragma once

#include "containers/cif_file.h"

class CorvinUIFWithoutTrailerFile final : public CorvinCIFFile {
public:
    bool Open(const char* path, const char* mode) override;
};
