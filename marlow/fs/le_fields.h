// Little-endian field readers over on-disk records: the storage layer's, so
// the readers and the partition code read fields one way. Callers check that
// the whole field lies inside its buffer first.
#pragma once

#include "marlow/storage/byte_read.h"
