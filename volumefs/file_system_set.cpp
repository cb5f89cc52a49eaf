#include "volumefs/file_system_set.h"

#include "byteio/engine_error.h"

int FileSystemSet::CheckInPlaceRewritable() const {
    if (hfsFound || hfsOn || hfsPlusFound || hfsPlusOn || hfsMapWithoutVolume) return kErrHfsImage;
    if (udfFound || udfOn || xboxFound || xboxOn || pspFound || pspOn || !iso9660On || isoVolumeInPartition)
        return kErrInvalidDiskFormat;
    return kErrSuccess;
}

bool FileSystemSet::NewImageWritesAllOn() const {
    return iso9660On && !udfOn && !xboxOn && !pspOn;
}

bool FileSystemSet::WritesAsFound() const {
    return rockRidgeOn == rockRidgeFound && udfOn == udfFound && hfsOn == hfsFound && hfsPlusOn == hfsPlusFound &&
           xboxOn == xboxFound && pspOn == pspFound;
}
