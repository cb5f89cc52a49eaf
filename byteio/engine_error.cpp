/*
 * Turns an engine result code into an English message in a character buffer that the caller
 * receives by value. The texts sit in a constant table of code and text pairs. A lookup walks that
 * table and hands back a view of the matching text, or of a fallback when no row matches, and the
 * public function copies that view into a fresh buffer and terminates it. Nothing here changes
 * after compilation, so calls share no mutable state and need no set-up or order. A new error code
 * needs both an enumerator in the header and a row here, since nothing ties the two together at
 * compile time.
 */
#include "byteio/engine_error.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// One row of the message table. It is a plain aggregate, so the brace pairs below fill the members
// in declaration order, code first and then text. Both members can be built in constant
// expressions, which is what lets the table be constexpr; a member that allocates, such as an
// owning string, would endanger that.
struct ErrorRow {
    // The key that the lookup compares for equality. EngineErrorCode is a plain int, so the
    // compiler rejects neither a repeated value nor a number that has no enumerator. Keep it
    // unique in the table.
    EngineErrorCode code;
    // A view of a string literal, which lives as long as the program, so copies of the view can be
    // returned freely without owning anything. Its length is worked out from the literal at
    // compile time and leaves out the terminating zero. A text built at run time must not be put
    // here unless its storage outlives every use of the view.
    std::string_view text;
};

// Rows are found by their code and not by their position, so the order carries no meaning as long
// as each code appears once. The position could not serve as an index: the codes have gaps, so the
// row at index 18 holds code 20, and some rows stand out of numeric order, such as 90 after 97 and
// 118 after 121. Adjacent literals in a row are joined into one text, so each piece must carry its
// own space at the join. Some texts contain a line feed, which whatever displays them has to cope
// with. An enumerator left out here still compiles and gets the fallback text, as codes 22 and 23
// do.
constexpr ErrorRow kErrorRows[] = {
    {kErrSuccess, "ISO action is succeed"},
    {kErrFailed, "ISO action is Failed"},
    {kErrNotImageFile, "Can't find the file or file isn't CD image file!"},
    {kErrSizeNotAligned, "The ISO file size doesn't align with 2048"},
    {kErrImageTooSmall, "The ISO file size must be large 32K"},
    {kErrReadImageFile, "Fail to read the ISO file"},
    {kErrNoPrimaryVolume, "Missing primary volumn in the ISO file"},
    {kErrNoSupplementaryVolume, "Missing supplement volumn in the ISO file"},
    {kErrNoTerminatorVolume, "Missing terminate volumn in the ISO file"},
    {kErrOpenFile, "Can't open file"},
    {kErrNoFileOpened, "No file has been opened!"},
    {kErrInvalidDirectory, "Found an invalid directory in the ISO file!"},
    {kErrInvalidFileEntry, "Found an invalid file entry in the ISO file!"},
    {kErrLoadFile, "Can't load the specified file"},
    {kErrFileTooLarge, "Added file is too large"},
    {kErrFileExists, "Added file has already been existed"},
    {kErrNoImageSpace, "No enough space to add file or directory!"},
    {kErrNoBootVolume, "Not found bootable volume!"},
    {kErrInvalidBootImage, "Invalid boot image file!"},
    {kErrNoDiskSpace, "No enough disk space!"},
    {kErrInvalidDiskFormat, "Invalid disk format!"},
    {kErrNoDiscInDrive, "No disk in driver"},
    {kErrWriteImageFile, "Can't write CD image file!"},
    {kErrSessionIncorrectDisc, "Can't continue session on incorrect disc!"},
    {kErrSessionCurrentDisc, "Can't continue session on the current disc!"},
    {kErrCannotExpandVolumeSet,
     "You have added a new volume descriptor(Such as Joliet, UDF, Boot Record etc.). However, Quarnell "
     "can't expand the original volume set on the current disc."},
    {kErrNothingModified, "You haven't modified any files on the disc yet."},
    {kErrDiscClosed, "It is no possibility of appending a new session as the disc has been already closed."},
    {kErrNoMemory, "No enough memory!"},
    {kErrDvdInvalidIfo, "DVD Video error: Either VIDEO_TS.IFO or VTS_xx_0.IFO is an invalid IFO!"},
    {kErrDvdLengthMismatch, "DVD Video error: The video length doesn't match the length issued by IFO file!"},
    {kErrDvdMultiSession, "DVD Video error: You can't continue multi-session on DVD VIDEO Disc."},
    {kErrDvdMissingFiles, "DVD Video error: Missing files or folders."},
    {kErrAudioImageToIso,
     "Can't convert audio CD image to ISO image. Just use BIN/CUE image or NRG image instead."},
    {kErrExtractDirectoryClash,
     "Meet a directory that is the same name as the file you is extracting from image."},
    {kErrCreateFile,
     "Can't create a file, Please make sure the target driver is not full \n"
     "or the same file name has already existed on the target drive and it is locked or opened by another "
     "program."},
    {kErrWriteFile,
     "Failed to write data to file, Please make sure the target driver is not full \n"
     "or Connected if the target drive is removalable drive."},
    {kErrReadHfsPlus, "Failed to read data from HFS+ volume."},
    {kErrReadHfs, "Fail to read data from HFS volume."},
    {kErrNameExists, "The same name of object has already existed in image file."},
    {kErrExtractFileClash, "Meet a file that is the same name as the directory you is extracting from image."},
    {kErrCreateDirectory, "Fail to create directory."},
    {kErrNoHfsPlusRoot, "Can't found root directory in HFS+ Volume."},
    {kErrNoHfsRoot, "Can't found root directory in HFS Volume."},
    {kErrHfsPlusAddress, "Can't match LBA to HFS+ address."},
    {kErrLoadHfsPlus, "Failed to load HFS+ Volume."},
    {kErrLoadHfs, "Failed to load HFS Volume."},
    {kErrHfsPartitionInfo, "Failed to read HFS Extra Partition Info."},
    {kErrLoadUdf, "Failed to load UDF Volume."},
    {kErrRockRidgeName, "Failed to get rock ridge name!"},
    {kErrCreateTempFile, "Can't create temporary file."},
    {kErrHfsImage,
     "This file is a DMG file or an image that holds an HFS/HFS+ volume, which this version cannot "
     "handle here. See the questions and answers page of the Quarnell web site for help."},
    {kErrUifVersion,
     "This version does not support this UIF file. Please update to the latest version from the "
     "download page of the Quarnell web site."},
    {kErrReadImageData, "Failed to read data from the image file!"},
    {kErrImageBusy, "The image is in use by another program."},
    {kErrDamagedImage,
     "The image is damaged: entries were left out or cut when it was opened (see the warnings), or a file's "
     "data lie past the image's end; saving it in place would make the damage final. Nothing was written; "
     "save it as a new image file instead."},
    {kErrJournalInTheWay,
     "A file at the image's undo journal path was not made by this program for this image, so it was not used "
     "and the image was not changed. Check the image, then move that file away to save in place."},
    {kErrRestoreAtNextOpen,
     "The save failed and the old image could not be put back yet; its undo journal stays beside it, and the "
     "old image will be restored when it is opened next."},
    {kErrImageAttached,
     "The image is attached to a virtual drive, so it is not saved in place. Nothing was written; unmount it "
     "first, or save it as a new image file."},
    {kErrNotSavedInPlace,
     "Images in this container (CUE, CCD, MDS, NRG, compressed or encrypted images) are not saved in place. "
     "Nothing was written; save it as a new image file instead."},
    {kErrCueDataMissing,
     "The data file that the CUE sheet names is not in the sheet's folder or a folder below it."},
    {kErrCueDataOutside,
     "The CUE sheet names a data file outside its own folder, which is never read: put the data file "
     "beside the sheet."},
    {kErrImageHardLinked,
     "The image file has more than one name (hard links), and an interrupted save could not be undone "
     "through its other names. Nothing was written; save it as a new image file instead."},
    {kErrCancelled, "The operation was cancelled."},
    {kErrMultiBootFolder,
     "The image's root folder holds a file named \"mboot\", or the folder \"mboot\" cannot be made there. "
     "The multi-boot menu was not applied."},
    {kErrImageAddsItself, "The image file can't be added into itself."},
    {kErrDvdVideoInPlace,
     "A DVD-Video image is not saved in place: players find its files by the sectors its IFO files name, "
     "and a save in place could move them. Nothing was written; save it as a new image file instead."},
    {kErrImageTruncated,
     "The disk image file is shorter than the volume it holds: its end is missing. Its files can be viewed "
     "and extracted, but it is not saved, in place or as a new file. Nothing was written."},
    {kErrTempNameTooLong,
     "The file name is too long: the temporary file it is written under first, beside it, would have a "
     "name longer than the file system allows. Choose a shorter name."},
    {kErrLargeFileInNewImage,
     "The image holds a file of 4 GiB or more, which a new image cannot record: its writer gives every "
     "file a single extent. Nothing was written; a save in place keeps such a file whole."},
    {kErrRecorderInUse,
     "The recorder is in use by another program or burn. Nothing was written; try again when that burn has "
     "ended."},
    {kErrTargetLink,
     "The target (or a link it leads to) is a symbolic link that another user owns or could replace, "
     "so it was not followed. Nothing was written; remove the link or choose another name."},
    {kErrImageReplaced,
     "The image file was changed since it was opened: replaced, rewritten or saved by another program, or "
     "its attributes (such as its permissions) were changed. This image's folders saved in place might not "
     "match the file as it is now. Nothing was written; open the file again and make the changes anew, or "
     "save this image as a new image file."},
    {kErrJournalIndex,
     "The save's undo journal could not be recorded in this user's state folder, so the image was not "
     "changed. Make that folder writable, or point XDG_STATE_HOME at a folder this user may write."},
    {kErrUdfBlockSizeInPlace,
     "The image's UDF volume uses blocks of other than 2048 bytes; such a volume is read but not saved in "
     "place. Nothing was written; save it as a new image file instead."},
    {kErrSpareBinInTheWay,
     "The new BIN is written under this spare name first, because the sheet it replaces names the BIN "
     "beside it; this name holds a symbolic link (or something other than a plain file), which is neither "
     "followed nor replaced. Nothing was written; remove or rename it, or choose another name for the new "
     "sheet."},
    {kErrOutputReplaced,
     "Another program put a file of its own under the temporary name this output was written under, just "
     "as it was renamed, so the output's name now holds that program's file instead of what was written. "
     "That file was left as it is; others may change this folder, so choose a folder only you may change."},
    {kErrJournalLookFailed,
     "The image's undo journal path could not be looked at, so whether an interrupted save waits there to be "
     "undone is not known: the image was not opened or saved, and nothing was written. Try again once its "
     "folder can be read."},
    {kErrImageDigestMismatch,
     "The image file's stored data do not match the checksum the file carries: the file is damaged, and what "
     "was read from it cannot be trusted. Nothing was written."},
    {kErrEntryNotKept,
     "An entry that only one of the image's trees lists (see the warnings) cannot be kept in place beside the "
     "tree the image was read from, so a save in place would drop it. The image itself is sound. Nothing was "
     "written; save it as a new image file to keep the rest, or delete the entries named to save in place."},
    {kErrDataTrackFull,
     "The image's data track is followed by another track (audio, or data the sheet keeps apart), or ends "
     "where the descriptor beside the image (.ccd, .mds) and its sub-channel file end it, so it cannot grow to "
     "hold what this save adds. Nothing was written; remove something first, or save it as a "
     "new image file."},
    {kErrDvdNoTitleSet,
     "DVD Video error: The VIDEO_TS folder holds no title set (VTS_01_0.IFO), so a disc of it would play "
     "nothing. No image was made."},
    {kErrBootRecordNotKept,
     "The image's boot record names a boot catalog or boot image whose place or size cannot be told (an "
     "emulated floppy or disk that runs past the image's end, a hard disk image with no partition table and "
     "no file of its own, a damaged catalog), so a save in place would drop the record and write new data "
     "over the boot image. Nothing was written; clear the boot image (Tools > Clear Boot Image, or qcli -rb) "
     "to save the image without it, or save it as a new image file (Save As), which keeps every boot entry "
     "whose image can be sized and names those it lacks."},
    {kErrBootItemCannotStart,
     "The multi-boot menu cannot start this boot image: it boots images of exactly 1.2 MB, 1.44 MB or 2.88 MB "
     "as floppies, and loads any other image whole below itself, which leaves room for at most 491,520 bytes "
     "(480 KiB). Choose a floppy image or a smaller boot program."},
    {kErrCueManyDataFiles,
     "The CUE sheet names more than one data file (one file per track, say); only a sheet whose tracks all lie in "
     "one data file is read. Nothing was written; join the files into one BIN and name it alone in the sheet."},
    {kErrCueTrackPastData,
     "A track of the CUE sheet starts past the end of its data file: the file is shorter than the sheet says (cut "
     "off, or not the file the sheet was made for). Nothing was written."},
    {kErrCueWaveFormat,
     "The CUE sheet's WAVE file is not CD audio (16-bit stereo PCM at 44,100 Hz), or its RIFF chunks are damaged, "
     "so it is not read. Nothing was written; convert the file to CD audio first."},
    {kErrCueDataKind,
     "The CUE sheet's data file is of a kind that is not read: big-endian samples (MOTOROLA), AIFF or MP3. Only "
     "BINARY files and WAVE files of CD audio are read. Nothing was written."},
    {kErrCuePregapInFile,
     "The CUE sheet's data file holds a pregap before its first track's INDEX 01, which this output cannot keep "
     "(a plain ISO image holds no pregap; an NRG image at most two seconds before its first track). Nothing was "
     "written; convert it to BIN/CUE instead."},
    {kErrLeadOutPastTracks,
     "The image's descriptor places the end of the disc (its lead-out) past the end of its last track, where its "
     "data file holds no sector: the descriptor is damaged. Nothing was written."},
    {kErrRawTracksUnknown,
     "The raw CD image has no CUE sheet beside it, and its sectors do not tell its tracks apart (a second data "
     "track, sectors of another mode behind its data track, or sound before it), so it cannot be converted with every sector in "
     "its own mode. Nothing was written; put its CUE sheet beside it and convert again."},
    {kErrForm2ToIso,
     "The image holds Mode 2 Form 2 sectors (the video and sound of a Video CD, the movies of a game disc), "
     "whose 2,324 bytes of data a plain ISO image cannot hold: it would keep 2,048 bytes of each. Nothing was "
     "written; convert it to BIN/CUE or NRG instead."},
    {kErrUifDamaged,
     "The UIF file is damaged: it was cut short (its end, which holds its block table, is missing) or its "
     "block table or blocks cannot be read, so its image cannot be read. Nothing was written."},
    {kErrUifWrongPassword,
     "The password is wrong: the UIF file is protected by a password, and none of the passwords given opens "
     "it. Nothing was read or written."},
    {kErrInPlaceVolumeInPartition,
     "The image holds a second ISO 9660 volume in a partition of its own (as discs made to boot from USB media "
     "do), and a save in place would leave that volume describing the old files. Nothing was written; save it "
     "as a new image file instead (Save As)."},
    {kErrInPlaceXboxVolume,
     "The image's Xbox volume was switched on or off since the image was opened, or lies beside an ISO 9660 "
     "tree or a UDF volume that a save in place would lose or leave describing the old files. Nothing was "
     "written; save it as a new image file instead (Save As)."},
    {kErrInPlaceNoFileSystem,
     "Every file system of the image is switched off, so a save in place would leave it with none. Nothing was "
     "written; switch a file system on in the image's properties, or save it as a new image file (Save As)."},
    {kErrInPlaceAppleOverPartitions,
     "The image's Apple volume cannot be written in place: its partition map would go over the partition table "
     "the image starts with (a disc made to boot from USB media, or one made by a boot loader's rescue-disc "
     "tool), or the image's container keeps no room for it. Nothing was written; save it as a new image file "
     "instead (Save As)."},
    {kErrUdfTagCrc, "UDF error: TAG is damaged(CRC)!"},
    {kErrUdfUnexpectedTag, "UDF error: encountered an unexpected TAG!"},
    {kErrUdfUnexpectedTag2, "UDF error: encountered an unexpected TAG!"},
    {kErrUdfNoAnchor, "UDF error: can't found anchor volume descriptor!"},
    {kErrUdfFileSetId, "UDF error: FileSet ID of the image was corrupt!"},
    {kErrUdfTooManyPartitions, "UDF error: Too many partition!"},
    {kErrUdfMissingPartition, "UDF error: missing partition!"},
    {kErrUdfVirtualPartition, "UDF error: can't load virtual partition table!"},
    {kErrUdfVirtualPartitionMemory, "UDF error: can't load virtual partition table(memory)!"},
    {kErrUdfInvalidAddress, "UDF error: invalid address!"},
    {kErrHfsVolumeTooLarge,
     "As the limitation of HFS Spec, The HFS Volume can't hold too large size, please use HFS+ instead."},
    {kErrHfsMultiSession,
     "The current version doesn't support continue multisession disc that contains HFS/HFS+ filesystem, \n"
     "Please uncheck HFS/HFS+ filesystem and check ISO9660+Joliet+UDF instead in ISO Properties Dialog."},
};

// Kept outside the table so that no code value has to be reserved as an end marker or a default.
// Being a view of a literal, it has the same lifetime as the row texts, so the lookup can return
// either kind without the caller having to tell them apart.
constexpr std::string_view kUnknownError = "Unknown Error";

// Finds the text for a code by a linear search and returns it as a view, with no copy and no
// allocation. Any int is accepted, including negative values and numbers that have no enumerator.
// The view carries its own length, and callers should rely on that length instead of looking for a
// terminating zero. The function is local to this file, and EngineErrorText is what makes the
// result usable outside it.
std::string_view MessageOf(EngineErrorCode code) {
    // The first match ends the search, so if a code were entered twice the later row would never
    // be reached. Code 0 is looked up like the others and has a row of its own, so success also
    // yields a message. A binary search would first need the rows sorted by code, which they are
    // not. The cost of a full walk is one integer comparison per row.
    for (const ErrorRow& row : kErrorRows)
        if (row.code == code) return row.text;
    // Reached only after every row has been compared without a match. For example, code 22 falls
    // between the rows for 20 and 24, matches neither, and ends here. The result is therefore
    // never an empty view for an unlisted code.
    return kUnknownError;
}

}  // namespace

// Gives the caller a buffer of its own with a zero-terminated copy, so it can be passed to code
// that expects a C string and altered without touching the table. The code is not checked
// beforehand, because the lookup has an answer for every int. A text too long for the buffer is
// cut at the end and not reported.
_bufferPtr<char> EngineErrorText(EngineErrorCode code) {
    // The buffer is created anew on each call, so a second call does not overwrite the text that
    // an earlier one returned.
    _bufferPtr<char> text(kTextBufferSize);
    // The view refers to static text and not to the buffer, so source and destination cannot
    // overlap in the copy below.
    const std::string_view message = MessageOf(code);
    // Guards the subtraction below: with a capacity of 0, taking away 1 and converting to size_t
    // would give a huge limit, and the whole message would be copied into a buffer with no room.
    // In that case the buffer is returned as it was constructed, without even a terminator.
    if (text.Capacity() > 0) {
        // One byte is held back for the terminator. With 1,024 bytes the limit is 1,023, so the 17
        // bytes of "No enough memory!" are taken whole, while a text of 1,500 bytes would be cut
        // to 1,023. The rows above are all well below that limit. The cast gives both arguments of
        // std::min the same type, which its template needs. The cut counts bytes, so a long text
        // with multi-byte characters could be split inside one.
        const size_t length = std::min(message.size(), static_cast<size_t>(text.Capacity() - 1));
        // Copies exactly the computed number of bytes and no terminator, since a string_view does
        // not count one. With a capacity of 1 the length is 0 and nothing is copied.
        std::memcpy(text.Data(), message.data(), length);
        // This index is always inside the buffer, because length is at most the capacity less 1.
        // For the 13 bytes of "Unknown Error" the zero goes to index 13; for a cut text it takes
        // the last byte. Without this line a reader of the C string would run on into whatever
        // follows the copied text.
        text.Data()[length] = '\0';
    }
    return text;
}
