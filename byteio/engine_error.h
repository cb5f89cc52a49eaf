// Engine result codes: every engine operation answers 0 for success or one of
// these codes; EngineErrorText gives the English message shown to the user.
#pragma once

#include "common/buffer_ptr.h"

using EngineErrorCode = int;

enum : EngineErrorCode {
    kErrSuccess = 0,
    kErrFailed = 1,
    kErrNotImageFile = 2,
    kErrSizeNotAligned = 3,
    kErrImageTooSmall = 4,
    kErrReadImageFile = 5,
    kErrNoPrimaryVolume = 6,
    kErrNoSupplementaryVolume = 7,
    kErrNoTerminatorVolume = 8,
    kErrOpenFile = 9,
    kErrNoFileOpened = 10,
    kErrInvalidDirectory = 11,
    kErrInvalidFileEntry = 12,
    kErrLoadFile = 13,
    kErrFileTooLarge = 14,
    kErrFileExists = 15,
    kErrNoImageSpace = 16,
    kErrNoBootVolume = 17,
    kErrInvalidBootImage = 20,
    // A node without a name reached an ISO 9660 writer.
    kErrUnnamedNode = 22,
    // A directory below the root was written without its parent's record.
    kErrNoParentRecord = 23,
    kErrNoDiskSpace = 24,
    kErrInvalidDiskFormat = 27,
    kErrNoDiscInDrive = 29,
    kErrWriteImageFile = 31,
    kErrSessionIncorrectDisc = 36,
    kErrSessionCurrentDisc = 37,
    kErrCannotExpandVolumeSet = 38,
    kErrNothingModified = 39,
    kErrDiscClosed = 40,
    kErrNoMemory = 41,
    kErrDvdInvalidIfo = 43,
    kErrDvdLengthMismatch = 44,
    kErrDvdMultiSession = 45,
    kErrDvdMissingFiles = 46,
    kErrAudioImageToIso = 47,
    kErrExtractDirectoryClash = 48,
    kErrCreateFile = 49,
    kErrWriteFile = 50,
    kErrReadHfsPlus = 51,
    kErrReadHfs = 52,
    kErrNameExists = 53,
    kErrExtractFileClash = 54,
    kErrCreateDirectory = 55,
    kErrNoHfsPlusRoot = 56,
    kErrNoHfsRoot = 57,
    kErrHfsPlusAddress = 58,
    kErrLoadHfsPlus = 59,
    kErrLoadHfs = 60,
    kErrHfsPartitionInfo = 61,
    kErrLoadUdf = 62,
    kErrRockRidgeName = 63,
    kErrCreateTempFile = 64,
    kErrHfsImage = 65,
    kErrUifVersion = 66,
    kErrReadImageData = 67,
    kErrImageBusy = 68,
    kErrDamagedImage = 69,
    kErrJournalInTheWay = 70,
    kErrRestoreAtNextOpen = 71,
    kErrImageAttached = 72,
    kErrNotSavedInPlace = 73,
    kErrCueDataMissing = 74,
    kErrCueDataOutside = 75,
    kErrImageHardLinked = 76,
    // The user cancelled a job; what it was writing was dropped or undone.
    kErrCancelled = 77,
    // A root file "mboot" stands where a multi-boot menu's images belong, or
    // that folder cannot be made; nothing was changed.
    kErrMultiBootFolder = 82,
    // A host path to add is the open image file itself: a save would read
    // it while rewriting it. Nothing was added.
    kErrImageAddsItself = 85,
    // A DVD-Video image is never saved in place: its IFO files name the
    // sectors of its files. Nothing was written.
    kErrDvdVideoInPlace = 88,
    // A disk image file ends before the volume it holds: it is read, never
    // saved. Nothing was written.
    kErrImageTruncated = 89,
    // The target (or a link it leads to) is a symbolic link another user
    // owns or could replace; it was not followed and nothing was written.
    kErrTargetLink = 90,
    // The temporary file a new file is written under beside its target
    // would have a name longer than the file system takes.
    kErrTempNameTooLong = 95,
    // The opened image holds a file of 4 GiB or more, which a new image
    // cannot record (it gives every file one extent). Nothing was written.
    kErrLargeFileInNewImage = 96,
    // The recorder is held by another program or burn (its lock is taken),
    // so nothing was written; the disc in it is not the cause.
    kErrRecorderInUse = 97,
    // Another file stands under the opened image's name (a conversion or
    // another program wrote it since the image was opened): an in-place save
    // would write the opened tree over its data. Nothing was written.
    kErrImageReplaced = 98,
    // The undo journal of a save in place cannot be recorded in the user's
    // state folder (it cannot be made or written). Nothing was written.
    kErrJournalIndex = 99,
    // The image's UDF volume has blocks of other than 2048 bytes: it is read,
    // but its structures are not rewritten in place. Nothing was written.
    kErrUdfBlockSizeInPlace = 100,
    // A CUE/BIN pair's new data go under a spare BIN name while the sheet
    // there names the old BIN, and that spare name holds a link or another
    // thing than a plain file, which is not replaced. Nothing was written.
    kErrSpareBinInTheWay = 108,
    // Another program renamed a file of its own over the temporary file a new
    // file was written under, just as that was renamed to the target: the
    // target's name holds that program's file, left as it is, and what was
    // written is gone.
    kErrOutputReplaced = 109,
    // The look at the image's undo journal path failed (an I/O error, a
    // folder this user may not search): a save cut off may be waiting to be
    // undone there, so the image was not opened, or not saved.
    kErrJournalLookFailed = 110,
    // The image file carries a digest of its stored data, and the data read
    // do not give it: they are damaged, and nothing made from them is kept.
    kErrImageDigestMismatch = 111,
    // An entry only one tree of the image lists cannot be kept in place
    // beside the tree the image was read from, so a save in place would drop
    // it. The image is sound; nothing was written.
    kErrEntryNotKept = 117,
    // The image's boot record names a boot catalog or boot image whose place
    // or size this engine cannot tell, so nothing keeps their sectors: a save
    // in place would drop the record and write over them. Nothing was written.
    kErrBootRecordNotKept = 118,
    // A multi-boot entry's image is neither a floppy image of a size the menu
    // emulates nor a program small enough for the menu to load below itself.
    kErrBootItemCannotStart = 119,
    // A raw CD image's data track is followed by other tracks (audio, or
    // data a sheet keeps apart), and the save needs it to grow into them.
    // Nothing was written.
    kErrDataTrackFull = 121,
    // The folder of a chosen VIDEO_TS.IFO holds no title set (no
    // VTS_01_0.IFO in any case of its name): a disc of it would play
    // nothing, so no image was made.
    kErrDvdNoTitleSet = 122,
    // A CUE sheet names more than one data file (one per track, say); only a
    // sheet over one data file is read.
    kErrCueManyDataFiles = 123,
    // A track of a CUE sheet starts at or past the end of its data file.
    kErrCueTrackPastData = 124,
    // A CUE sheet's WAVE file is not CD audio (16-bit stereo PCM at 44.1 kHz)
    // or its RIFF chunks are damaged.
    kErrCueWaveFormat = 125,
    // A CUE sheet's data file is of a kind not read: big-endian (MOTOROLA)
    // samples, AIFF, MP3, or a type the sheet does not name rightly.
    kErrCueDataKind = 126,
    // A CUE sheet's data file holds its first track's pregap, which the
    // chosen output cannot keep. Nothing was written.
    kErrCuePregapInFile = 127,
    // A track image's descriptor puts the disc's end (its lead-out) past the
    // end of its last track, where no sector is stored.
    kErrLeadOutPastTracks = 128,
    // A raw CD image without its sheet whose sectors do not tell its tracks
    // apart (a second data track, sectors of another mode, sound before the
    // data track): a conversion
    // could not keep each sector in its own mode. Nothing was written.
    kErrRawTracksUnknown = 129,
    // The part of an image a plain ISO image would take holds Mode 2 Form 2
    // sectors, whose 2,324 bytes of data it cannot hold. Nothing was written.
    kErrForm2ToIso = 130,
    // A UIF file whose trailer, block table or blocks do not hold together:
    // cut short (its end, where the table lies, is missing) or damaged.
    kErrUifDamaged = 131,
    // A protected UIF file was given no right password (three tries at
    // most); nothing of it was read.
    kErrUifWrongPassword = 132,
    // Refusals of a save in place, each with its cause; nothing was written,
    // and a save as a new image file keeps everything.
    // A second ISO 9660 volume lies in a partition of the image (a disc made
    // to boot from USB media), and a save in place would leave it naming the
    // old tree.
    kErrInPlaceVolumeInPartition = 135,
    // An Xbox volume switched on or off since the image was opened, or one
    // beside an ISO 9660 tree or UDF.
    kErrInPlaceXboxVolume = 136,
    // Every file system of the image is switched off.
    kErrInPlaceNoFileSystem = 137,
    // An Apple volume to be written into a container that keeps no system
    // area, or over the partition table (MBR or GPT) the image starts with.
    kErrInPlaceAppleOverPartitions = 138,
    kErrUdfTagCrc = 201,
    kErrUdfUnexpectedTag = 211,
    kErrUdfUnexpectedTag2 = 212,
    kErrUdfNoAnchor = 213,
    kErrUdfFileSetId = 214,
    kErrUdfTooManyPartitions = 215,
    kErrUdfMissingPartition = 216,
    kErrUdfVirtualPartition = 217,
    kErrUdfVirtualPartitionMemory = 218,
    kErrUdfInvalidAddress = 219,
    kErrHfsVolumeTooLarge = 401,
    kErrHfsMultiSession = 402,
};

// A new 1024-byte text buffer holding the English message of code; codes
// without a message give "Unknown Error".
_bufferPtr<char> EngineErrorText(EngineErrorCode code);
