/*
 * Maps disk-image result codes to a message id and an English text. Both public lookups go through
 * one linear search of a constant table, so a code's id and text come from the same row; a code
 * without a row, kDiOk and kDiFailed included, gives 0 or a null pointer.
 */
#include "boot/disk_image_codes.h"

namespace {

struct CodeRow {
    int code;
    int textId;
    const char* text;
};

constexpr const char* kInvalidFolder = "Found the invalid folder in disk image file.";
constexpr const char* kInvalidCluster = "Found an invalid clust number.";

// Three cluster faults share id 105 and one text, so an id cannot be turned back into its code.
constexpr CodeRow kRows[] = {
    {kDiOpenFailed, 102, "Failed to open disk image file!"},
    {kDiNotFatVolume, 103,
     "Invalid the disk image file(At present,Quarnell only supports disk image with FAT12/FAT16 format)!"},
    {kDiNotAFolder, 104, kInvalidFolder},
    {kDiBadCluster, 105, kInvalidCluster},
    {kDiFreeInChain, 105, kInvalidCluster},
    {kDiChainTooShort, 105, kInvalidCluster},
    {kDiBadFolder, 106, kInvalidFolder},
    {kDiNoSpace, 107, "No enough space to add files and folders."},
    {kDiNoSlots, 108, "Failed to add files or folders into the specified folders."},
    {kDiFileTooLarge, 109, "The files you added is too large."},
    {kDiHostMissing, 110, "Can't found the specified file."},
};

const CodeRow* Find(int code) {
    for (const CodeRow& row : kRows)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace

int DiskImageTextId(int code) {
    const CodeRow* row = Find(code);
    return row ? row->textId : 0;
}

const char* DiskImageCodeText(int code) {
    const CodeRow* row = Find(code);
    return row ? row->text : nullptr;
}
