// Saving an opened image back into its own file. Data of files that came from
// the image stay where they are; directories, path tables, descriptors and new
// file data go into sectors the image's own allocator finds free. File data in
// the way of sectors that must hold added descriptors are moved first. Every
// write goes through an undo journal, so a failed update leaves the file as it
// was (see update_session.h).
#pragma once

#include <cstdint>

#include "imagemodel/save_progress.h"
#include "imagemodel/update_session.h"

class QuarnellControl;
struct VolumeIdOptions;

// QuarnellControl::UpdateImage with test seams. 0 on success and when nothing
// was modified; kErrFailed for a document that has no file yet;
// kErrNoFileOpened no image; what FileSystemSet::CheckInPlaceRewritable
// answers for an image holding a file system this update cannot rewrite yet;
// the session's codes (InPlaceUpdateSession::Begin); kErrNoImageSpace when a
// reserved range stays in use after relocation or no sectors are left; the
// writers' codes.
// The serial numbers follow options (none: no correction).
[[nodiscard]] int UpdateImageInPlace(QuarnellControl* control, SaveProgressCallback callback, void* user,
                       const VolumeIdOptions* options, const InPlaceUpdateHooks* hooks);

// Sets the last four bytes of a written descriptor so its checksum is the
// serial number the options ask for: the opened image's (keep, when known) or
// the options' own value. Nothing when correction is off.
void CorrectVolumeSerial(uint8_t* descriptor, uint32_t sectorSize, bool correct, bool keep, uint32_t openedSerial,
                         uint32_t optionSerial);
