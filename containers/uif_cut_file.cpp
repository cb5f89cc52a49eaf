#include "containers/uif_cut_file.h"

#include "byteio/engine_error.h"

bool CorvinUIFWithoutTrailerFile::Open(const char* path, const char* mode) {
    openError = 0;
    if (CorvinCIFFile::Open(path, mode)) return true;
    // A file that could not be opened or looked at keeps the system's reason.
    if (openErrno == 0) openError = kErrUifDamaged;
    return false;
}
