// The image file a document was opened from: its path, the file and the lock
// held on it, its sector size, where its volume descriptors lie, and where its
// HFS and HFS+ volumes and the structures beside its trees were found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byteio/sector_geometry.h"
#include "common/buffer_ptr.h"
#include "imagemodel/session_checksums.h"
#include "imagemodel/tree_source_sum.h"
#include "platform/file_lock.h"
#include "platform/owned_fd.h"
#include "volumefs/hfs_record.h"

class CorvinFile;

// Where the HFS or HFS+ volume of an opened image lies: the 512-byte block
// of the image where the volume (its partition) begins, 0 without a map; and
// what its loader kept of it.
struct HFSVolumeState {
    uint32_t partitionStart = 0;
    // The master directory block names an HFS+ volume inside this one.
    bool wrapsHfsPlus = false;
    uint8_t masterDirectoryBlock[volumefs::kMdbSize] = {};
    uint32_t allocBlockSize = 0;
    uint32_t allocBlockMask = 0;
    // The 512-byte block of the image where allocation block 0 begins.
    uint32_t allocSector = 0;
    volumefs::BTreeHeader catalogHeader;
    volumefs::BTreeHeader extentsHeader;
};
struct HFSPlusVolumeState {
    uint32_t partitionStart = 0;
    uint8_t volumeHeader[volumefs::kVhSize] = {};
    uint32_t blockSize = 0;
    uint32_t blockMask = 0;
    volumefs::BTreeHeader catalogHeader;
    volumefs::BTreeHeader extentsHeader;
};

struct OpenedImage {
    static constexpr int kPathBufferSize = 1024;

    _bufferPtr<char> imagePath{kPathBufferSize};
    CorvinFile* imageFile = nullptr;
    // Held on the opened image file: shared while it is open, exclusive while
    // an in-place update runs, so other programs neither edit nor read it
    // half-written.
    platform::FileLock imageLock;
    // The name imageLock's file was reached by, with no link left in it (the
    // undo journal of a save in place lies beside it); empty when the image
    // was not reached that way.
    std::string imageHostPath;
    // The folder the walk found imageLock's file in, held open, and the
    // file's name there: the undo journal is made and looked for in that
    // folder, whatever is renamed on the way to it since.
    platform::OwnedFd imageFolder;
    std::string imageName;
    // A link on the way to the image that another user placed or could
    // swap: the image is read through it but never saved in place.
    std::string imageLinkRefused;
    // Taken by OpenImage when the file's times are in whole seconds (they
    // cannot tell a rewrite within the second of the open); a save in place
    // checks it before its first write.
    TreeSourceSum treeSource;
    // Set by OpenImage: an interrupted update of the image was undone first.
    bool interruptedUpdateUndone = false;
    // Set by OpenImage: a file at the image's undo journal path was left
    // unused, because this program may not have made it for this image, or
    // (journalReplayBlocked) because the image cannot be written here to
    // replay it, or (journalLookFailed) the system did not tell whether
    // anything is there, and the open failed. Its path and why; the image is
    // not saved in place while it is there.
    std::string journalInTheWay;
    std::string journalInTheWayReason;
    bool journalReplayBlocked = false;
    bool journalLookFailed = false;
    // Set by OpenImage: a journal of ours that this file no longer matches
    // was renamed to journalSetAsideAs, unused, for the reason given.
    std::string journalSetAside;
    std::string journalSetAsideAs;
    std::string journalSetAsideReason;
    uint32_t volumeSpaceSize = 0;
    uint32_t sectorSize = kUserDataSize;
    uint32_t sectorMask = kUserDataSize - 1;
    uint32_t pvdSector = 0;
    uint32_t bootRecordSector = 0;
    uint32_t svdSector = 0;
    uint32_t terminatorSector = 0;
    uint32_t pvdSerial = 0;
    uint32_t svdSerial = 0;

    HFSVolumeState hfsVolume;
    _bufferPtr<char> hfsBootBlock{0};
    // The name of the Apple volume found (its root folder's), whatever tree
    // the image was read from: saves name the volume so until a label is set.
    std::string appleVolumeName;
    HFSPlusVolumeState hfsPlusVolume;

    // Sectors of checksum tags over the descriptors and directories
    // (imagemodel/structures_beside_trees.h).
    std::vector<uint32_t> checksumTagSectors;
    // The session checksum array the root names (imagemodel/session_checksums.h).
    sessionsums::ChecksumArray checksumArray;

    // Forgets the file (its owner closes it first) and releases the lock.
    void ForgetOpenedImage();
};
