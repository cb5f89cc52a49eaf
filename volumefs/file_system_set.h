// The file systems of an image: which ones the opened image holds (found) and
// which ones a save writes (on), with what else the image holds that only
// some saves can keep.
#pragma once

#include <cstdint>

struct FileSystemSet {
    bool iso9660On = true;
    uint32_t jolietOn = 0;
    bool rockRidgeFound = false;
    bool rockRidgeOn = false;
    bool pspFound = false;
    bool pspOn = false;
    bool xboxFound = false;
    bool xboxOn = false;
    bool udfFound = false;
    bool udfOn = false;
    bool hfsFound = false;
    bool hfsOn = false;
    bool hfsPlusFound = false;
    bool hfsPlusOn = false;
    // The opened image's Apple partition map names an HFS partition, yet no
    // volume was found there (or one lies past the blocks the opened image's
    // HFS state can name): its structures may lie anywhere in the image.
    bool hfsMapWithoutVolume = false;
    // A partition inside the volume starts a second ISO 9660 volume.
    bool isoVolumeInPartition = false;
    // An image opened as Xbox also holds an ISO 9660 tree (a primary
    // descriptor at sector 16 that names a root directory): rewritten as
    // Xbox, that tree would be lost.
    bool isoVolumeBesideXbox = false;
    // The opened image's ISO 9660 file identifiers carry a ";version": the
    // identifiers a save makes for other files carry ";1" too.
    bool isoVersionsFound = false;

    // The switches a save follows: Xbox stands alone; PSP is ISO 9660 without
    // Joliet and without other volumes; HFS+ replaces HFS.
    void NormalizeForSave();

    // Whether an update that rewrites the ISO 9660, Joliet and UDF volumes
    // (or the Xbox volume of an image opened as Xbox) in the image's own file
    // keeps every volume of it. Writing those alone would leave the
    // structures of other volumes pointing at sectors the update reuses.
    // kErrSuccess; kErrHfsImage for a map naming an HFS partition no volume
    // was read from; kErrInPlaceXboxVolume for an Xbox volume switched on or
    // off since the image was opened, or one beside an ISO 9660 tree or UDF;
    // kErrInPlaceNoFileSystem for an image with no volume switched on;
    // kErrInPlaceVolumeInPartition for a second ISO 9660 volume in a
    // partition.
    int CheckInPlaceRewritable() const;

    // A new image laid out from the tree holds every file system switched on
    // (as a save normalises the switches), and at least one is on.
    bool NewImageWritesAllOn() const;

    // The opened image's tree was read from its Joliet records (there is no
    // Rock Ridge to name the entries), so record identifiers are Joliet's.
    bool NamesFromJoliet() const { return jolietOn == 1 && !rockRidgeFound; }

    // Every file system but Joliet is written exactly when it was found.
    bool WritesAsFound() const;
};
