/*
 * Resets the boot state to the same values the member initialisers in the header give, so a
 * changed default has to be changed in both places.
 */
#include "volumefs/boot_settings.h"

void BootSettings::ClearBootSettings() {
    bootCatalogRun = nullptr;
    bootCatalogSector = 0;
    bootImageRun = nullptr;
    bootImageSector = bootImageBytes = 0;
    bootEntryRuns.Clear();
    bootEntrySectors.Clear();
    bootEntryBytes.Clear();
    bootEntryExtra.Clear();
    bootEntriesUnsized.clear();
    bootImagePath.SetText("");
    bootImageFileBytes = 0;
    bootMediaType = 2;
    bootLoadSegment = 0;
    bootSectorCount = 1;
    bootSystemType = 6;
    bootRecordUnkept = false;
}
