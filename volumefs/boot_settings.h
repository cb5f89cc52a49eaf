// The El Torito settings of an image: the boot catalog and the default boot
// image as they lie in the image (runs of the image's sector allocator), the
// further entries of the catalog, and the boot image chosen from a host file
// with the emulation it is written with.
#pragma once

#include <cstdint>
#include <vector>

#include "common/array.h"
#include "common/buffer_ptr.h"

struct SectorRun;

// A further entry of an opened image's boot catalog whose image this engine
// cannot size (a hard disk image with no partition table and no file of its
// own, an image past the image's end): a copy written anew lacks it.
struct BootEntryUnsized {
    uint32_t number = 0;  // in catalog order, the initial entry being 1
    uint8_t platformId = 0;
    uint8_t mediaType = 0;
    uint32_t loadSector = 0;
};

struct BootSettings {
    static constexpr int kBootPathSize = 1024;
    static constexpr int kEntryStep = 512;

    SectorRun* bootCatalogRun = nullptr;
    uint32_t bootCatalogSector = 0;
    SectorRun* bootImageRun = nullptr;
    uint32_t bootImageSector = 0;
    uint32_t bootImageBytes = 0;
    _Array<void*> bootEntryRuns{kEntryStep};
    _Array<unsigned int> bootEntrySectors{kEntryStep};
    _Array<unsigned int> bootEntryBytes{kEntryStep};
    _Array<unsigned int> bootEntryExtra{kEntryStep};
    // The further entries left out because they could not be sized.
    std::vector<BootEntryUnsized> bootEntriesUnsized;
    _bufferPtr<char> bootImagePath{kBootPathSize};
    uint32_t bootImageFileBytes = 0;
    uint32_t bootMediaType = 2;
    uint32_t bootLoadSegment = 0;
    uint32_t bootSectorCount = 1;
    uint32_t bootSystemType = 6;
    // The opened image has a boot record at sector 17 that could not be
    // loaded: nothing claims its catalog and images, so an in-place save is
    // refused until a boot image is chosen or cleared.
    bool bootRecordUnkept = false;

    // Back to no catalog, no image and the default emulation; the runs are
    // the allocator's and are only forgotten here.
    void ClearBootSettings();
};
