/*
 * Copies one of two byte arrays built into the program to a host file, picked by resource id, and
 * reports 1 only for a complete write.
 */
#include "boot/driver_resource.h"

#include <cstddef>
#include <cstdint>
#include <unistd.h>

#include "byteio/raw_file.h"

extern const uint8_t kCdLoaderCode[];
extern const size_t kCdLoaderCodeSize;
extern const uint8_t kMenuProgramCode[];
extern const size_t kMenuProgramCodeSize;

int ExtractDriverResource(const char* target, const void* /*module*/, int id) {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    if (id == kLoaderResourceId) {
        bytes = kCdLoaderCode;
        size = kCdLoaderCodeSize;
    } else if (id == kMenuProgramResourceId) {
        bytes = kMenuProgramCode;
        size = kMenuProgramCodeSize;
    } else {
        return 0;
    }
    CorvinRAWFile* file = target ? RawFileOpen(target, "wb") : nullptr;
    if (!file) return 0;
    const bool whole = RawFileWrite(bytes, 1, size, file) == size;
    RawFileClose(file);
    // A short write removes the target, so that no partial program stays under that name.
    if (!whole) ::unlink(target);
    return whole ? 1 : 0;
}
