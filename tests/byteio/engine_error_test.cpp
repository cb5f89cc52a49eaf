/*
 * Pins down the texts that EngineErrorText hands out for the engine's numeric error codes. One
 * test walks a table of codes and compares each text exactly, spelling and line breaks included,
 * while two further texts are only searched for a keyword. The other test feeds in codes from gaps
 * in the numbering and from the ends of the integer range, which share one fallback text. Each
 * call stands alone, so the cases can run in any order.
 */
#include "byteio/engine_error.h"

#include <gtest/gtest.h>

#include <string>

TEST(EngineError, EveryCodeHasItsText) {
    struct Case { EngineErrorCode code; const char* text; };
    // Keyed by code because the numbering has gaps: 17 is followed by 20, and 64 by 67. Codes 211
    // and 212 carry the same text, so a text can't be turned back into a code. Changing a single
    // character of a message in the engine must be matched here.
    const Case cases[] = {
        {0, "ISO action is succeed"},
        {1, "ISO action is Failed"},
        {2, "Can't find the file or file isn't CD image file!"},
        {3, "The ISO file size doesn't align with 2048"},
        {4, "The ISO file size must be large 32K"},
        {5, "Fail to read the ISO file"},
        {6, "Missing primary volumn in the ISO file"},
        {7, "Missing supplement volumn in the ISO file"},
        {8, "Missing terminate volumn in the ISO file"},
        {9, "Can't open file"},
        {10, "No file has been opened!"},
        {11, "Found an invalid directory in the ISO file!"},
        {12, "Found an invalid file entry in the ISO file!"},
        {13, "Can't load the specified file"},
        {14, "Added file is too large"},
        {15, "Added file has already been existed"},
        {16, "No enough space to add file or directory!"},
        {17, "Not found bootable volume!"},
        {20, "Invalid boot image file!"},
        {24, "No enough disk space!"},
        {27, "Invalid disk format!"},
        {29, "No disk in driver"},
        {31, "Can't write CD image file!"},
        {36, "Can't continue session on incorrect disc!"},
        {37, "Can't continue session on the current disc!"},
        {38, "You have added a new volume descriptor(Such as Joliet, UDF, Boot Record etc.). However, "
             "Quarnell can't expand the original volume set on the current disc."},
        {39, "You haven't modified any files on the disc yet."},
        {40, "It is no possibility of appending a new session as the disc has been already closed."},
        {41, "No enough memory!"},
        {43, "DVD Video error: Either VIDEO_TS.IFO or VTS_xx_0.IFO is an invalid IFO!"},
        {44, "DVD Video error: The video length doesn't match the length issued by IFO file!"},
        {45, "DVD Video error: You can't continue multi-session on DVD VIDEO Disc."},
        {46, "DVD Video error: Missing files or folders."},
        {47, "Can't convert audio CD image to ISO image. Just use BIN/CUE image or NRG image instead."},
        {48, "Meet a directory that is the same name as the file you is extracting from image."},
        {49, "Can't create a file, Please make sure the target driver is not full \nor the same file name "
             "has already existed on the target drive and it is locked or opened by another program."},
        {50, "Failed to write data to file, Please make sure the target driver is not full \nor Connected "
             "if the target drive is removalable drive."},
        {51, "Failed to read data from HFS+ volume."},
        {52, "Fail to read data from HFS volume."},
        {53, "The same name of object has already existed in image file."},
        {54, "Meet a file that is the same name as the directory you is extracting from image."},
        {55, "Fail to create directory."},
        {56, "Can't found root directory in HFS+ Volume."},
        {57, "Can't found root directory in HFS Volume."},
        {58, "Can't match LBA to HFS+ address."},
        {59, "Failed to load HFS+ Volume."},
        {60, "Failed to load HFS Volume."},
        {61, "Failed to read HFS Extra Partition Info."},
        {62, "Failed to load UDF Volume."},
        {63, "Failed to get rock ridge name!"},
        {64, "Can't create temporary file."},
        {67, "Failed to read data from the image file!"},
        {201, "UDF error: TAG is damaged(CRC)!"},
        {211, "UDF error: encountered an unexpected TAG!"},
        {212, "UDF error: encountered an unexpected TAG!"},
        {213, "UDF error: can't found anchor volume descriptor!"},
        {214, "UDF error: FileSet ID of the image was corrupt!"},
        {215, "UDF error: Too many partition!"},
        {216, "UDF error: missing partition!"},
        {217, "UDF error: can't load virtual partition table!"},
        {218, "UDF error: can't load virtual partition table(memory)!"},
        {219, "UDF error: invalid address!"},
        {401, "As the limitation of HFS Spec, The HFS Volume can't hold too large size, please use HFS+ "
              "instead."},
        {402, "The current version doesn't support continue multisession disc that contains HFS/HFS+ "
              "filesystem, \nPlease uncheck HFS/HFS+ filesystem and check ISO9660+Joliet+UDF instead in ISO "
              "Properties Dialog."},
    };
    for (const auto& c : cases) {
        // The buffer is held in a local variable because Text() points into it, and the checks
        // below need it alive.
        _bufferPtr<char> text = EngineErrorText(c.code);
        EXPECT_STREQ(text.Text(), c.text) << c.code;
        // The capacity is the same for short and long messages, so a caller may rely on the full
        // text buffer size whatever the code was.
        EXPECT_EQ(text.Capacity(), kTextBufferSize);
        // A count of 1 shows that the caller is the sole holder. If the engine kept a shared copy
        // of the message, the count would be higher and a caller's edit could show up in later
        // results.
        EXPECT_EQ(text.UseCount(), 1);
    }
    // The texts of 65 and 66 are our own wording; they must exist and differ.
    const std::string hfs = EngineErrorText(kErrHfsImage).Text();
    // Copying into a std::string matters here, since the returned buffer is a temporary that ends
    // with this statement.
    const std::string uif = EngineErrorText(kErrUifVersion).Text();
    // Searching for one word leaves the rest of the sentence free to change. The fallback "Unknown
    // Error" contains neither word, so a lost entry still fails.
    EXPECT_NE(hfs.find("DMG"), std::string::npos);
    EXPECT_NE(uif.find("UIF"), std::string::npos);
}

TEST(EngineError, UnknownCodes) {
    // The values sit in or beside the gaps: 18 and 19 between 17 and 20, 200 just below 201, 220
    // just past 219, and 400 and 403 on either side of 401 and 402. The smallest int is written as
    // -2147483647 - 1 because 2147483648 doesn't fit an int, and the list needs one common element
    // type.
    for (EngineErrorCode code : {18, 19, 21, 42, 91, 200, 220, 400, 403, -1, -2147483647 - 1, 2147483647})
        EXPECT_STREQ(EngineErrorText(code).Text(), "Unknown Error") << code;
}
