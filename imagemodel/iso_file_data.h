// Placing and copying one file's data during a new-image save: host files
// (shared with an identical earlier file when asked), generated files through
// their provider, and files of the opened image.
#pragma once

#include <cstdint>

class CorvinOuputControl;
class QuarnellNodeFile;
struct SectorRun;

namespace isowrite {

struct PlacedData {
    uint32_t sector = 0;          // L: first sector, 0 when empty
    uint32_t size = 0;            // S: bytes
    SectorRun* run = nullptr;     // run placed by this call, released on a later error
    uint8_t extAttrLength = 0;    // byte 1 of the record
};

// Places and copies the data of a file for a new image; 0 or an engine error
// code (kErrLoadFile a host file that cannot be opened, kErrReadImageFile one
// that came short, kErrFileTooLarge, kErrNoImageSpace no room, kErrFailed a
// failed write or a cancel).
int PlaceFileData(QuarnellNodeFile* file, CorvinOuputControl* out, PlacedData& placed);

}  // namespace isowrite
