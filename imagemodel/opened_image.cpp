/*
 * Returns the record of an opened image to the values of one never opened, so that no path, sector
 * number, journal finding or volume state of one image is carried into the next.
 */
#include "imagemodel/opened_image.h"

#include "byteio/sector_geometry.h"

void OpenedImage::ForgetOpenedImage() {
    imagePath.SetText("");
    imageFile = nullptr;
    imageLock.Release();
    imageHostPath.clear();
    imageFolder.Reset();
    imageName.clear();
    imageLinkRefused.clear();
    treeSource = TreeSourceSum{};
    interruptedUpdateUndone = false;
    journalInTheWay.clear();
    journalInTheWayReason.clear();
    journalReplayBlocked = false;
    journalLookFailed = false;
    journalSetAside.clear();
    journalSetAsideAs.clear();
    journalSetAsideReason.clear();
    volumeSpaceSize = 0;
    // The mask must stay one less than the sector size, so both go back together.
    sectorSize = kUserDataSize;
    sectorMask = kUserDataSize - 1;
    pvdSector = bootRecordSector = svdSector = terminatorSector = 0;
    pvdSerial = svdSerial = 0;
    hfsVolume = HFSVolumeState{};
    hfsPlusVolume = HFSPlusVolumeState{};
    hfsBootBlock = _bufferPtr<char>(0);
    appleVolumeName.clear();
    checksumTagSectors.clear();
    checksumArray = sessionsums::ChecksumArray{};
}
