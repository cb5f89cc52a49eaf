#include "volumefs/file_system_set.h"

#include "byteio/engine_error.h"

void FileSystemSet::NormalizeForSave() {
    if (xboxOn) iso9660On = udfOn = pspOn = hfsOn = hfsPlusOn = false;
    if (pspOn) {
        iso9660On = true;
        jolietOn = 0;
        udfOn = xboxOn = hfsOn = hfsPlusOn = false;
    }
    if (hfsPlusOn) hfsOn = false;
}

int FileSystemSet::CheckInPlaceRewritable() const {
    if (hfsMapWithoutVolume) return kErrHfsImage;
    if (isoVolumeInPartition) return kErrInPlaceVolumeInPartition;
    if (isoVolumeBesideXbox) return kErrInPlaceXboxVolume;
    // An Xbox image is rewritten whole as Xbox; switched off, its volume
    // header would be left describing a stale tree, and a UDF volume beside
    // it would be lost.
    if (xboxFound != xboxOn) return kErrInPlaceXboxVolume;
    if (xboxOn && (udfFound || udfOn)) return kErrInPlaceXboxVolume;
    FileSystemSet saved = *this;
    saved.NormalizeForSave();
    // An Apple volume alone keeps the image it was opened from: its files'
    // data stay where they lie, and the volume places the new ones itself.
    if (!saved.iso9660On && !saved.udfOn && !saved.xboxOn && !saved.hfsOn && !saved.hfsPlusOn)
        return kErrInPlaceNoFileSystem;
    return kErrSuccess;
}

bool FileSystemSet::NewImageWritesAllOn() const {
    FileSystemSet saved = *this;
    saved.NormalizeForSave();
    return saved.iso9660On || saved.udfOn || saved.xboxOn || saved.hfsOn || saved.hfsPlusOn;
}

bool FileSystemSet::WritesAsFound() const {
    return rockRidgeOn == rockRidgeFound && udfOn == udfFound && hfsOn == hfsFound && hfsPlusOn == hfsPlusFound &&
           xboxOn == xboxFound && pspOn == pspFound;
}
