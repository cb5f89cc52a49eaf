// Sector reads from the image file a control was opened from.
#include "containers/corvin_file.h"
#include "imagemodel/engine_error.h"
#include "imagemodel/quarnell_control.h"

int QuarnellControl::ReadSectorsTo(uint32_t first, uint32_t count, void* destination) {
    if (!HasImage()) return kErrNoFileOpened;
    if (!imageFile) return kErrOpenFile;
    // Widened before multiplying: 2097152 sectors of 2048 bytes make 4294967296, which 32 bits
    // would wrap to 0 and pass the check below.
    const uint64_t bytes = uint64_t{count} * sectorSize;
    if (bytes > UINT32_MAX || !destination) return kErrReadImageFile;
    const int64_t offset = static_cast<int64_t>(uint64_t{first} * sectorSize);
    if (imageFile->Seek(SeekLow(offset), SeekHigh(offset), 0) != 0) return kErrReadImageFile;
    return imageFile->Read(destination, static_cast<uint32_t>(bytes)) == bytes ? 0 : kErrReadImageFile;
}

int QuarnellControl::ReadSectors(uint32_t first, uint32_t count, _bufferPtr<char>* out) {
    const uint64_t bytes = uint64_t{count} * sectorSize;
    // The buffer takes its size as an int, hence a lower limit than in ReadSectorsTo.
    if (!out || bytes > INT32_MAX) return kErrReadImageFile;
    _bufferPtr<char> fresh(static_cast<int>(bytes));
    if (fresh.Capacity() != static_cast<int>(bytes)) return kErrNoMemory;
    // A failed read still replaces the caller's buffer, so only the result tells whether its bytes
    // count; the earlier returns leave it untouched.
    const int result = ReadSectorsTo(first, count, fresh.Data());
    *out = fresh;
    return result;
}
