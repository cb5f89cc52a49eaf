// Engine result codes as texts, without a translation and with German.
#include <gtest/gtest.h>

#include "ui/language/error_messages.h"
#include "ui/language/multi_language.h"
#include "tests/ui/ui_texts.h"

namespace {

// Checks ErrorMessageText by comparing what it returns under three language objects: one never
// loaded, one with the English resource and one with the German. The table pairs each code with
// the numbered string expected to translate it, and the sweep derives the expected texts from
// EngineErrorText and from the language objects themselves. Because that only compares computed
// texts with one another, the second test pins some of them to literal wording.
std::string Engine(EngineErrorCode code) { return EngineErrorText(code).Data(); }

// Several codes may share one id, as 0x40005 to 0x40007 share "105". A new code needs a row here
// to be covered by the sweep.
struct CodeRow {
    EngineErrorCode code;
    const char* id;  // numbered string, or null when the code is never translated
};

// Every code of the engine, the disk-image codes and those around them.
const CodeRow kCodes[] = {
    {kErrSuccess, "55"}, {kErrFailed, "56"}, {kErrNotImageFile, "57"}, {kErrSizeNotAligned, "58"},
    {kErrImageTooSmall, "59"}, {kErrReadImageFile, "60"}, {kErrNoPrimaryVolume, "61"},
    {kErrNoSupplementaryVolume, "62"}, {kErrNoTerminatorVolume, "63"}, {kErrOpenFile, "64"},
    {kErrNoFileOpened, "65"}, {kErrInvalidDirectory, "66"}, {kErrInvalidFileEntry, "67"}, {kErrLoadFile, "68"},
    {kErrFileTooLarge, "69"}, {kErrFileExists, "70"}, {kErrNoImageSpace, "71"}, {kErrNoBootVolume, "74"},
    {18, nullptr}, {19, nullptr}, {kErrInvalidBootImage, "73"}, {21, nullptr}, {kErrUnnamedNode, nullptr},
    {kErrNoParentRecord, nullptr}, {kErrNoDiskSpace, "72"}, {25, nullptr}, {26, nullptr},
    {kErrInvalidDiskFormat, "78"}, {28, nullptr}, {kErrNoDiscInDrive, "75"}, {30, nullptr},
    {kErrWriteImageFile, "77"}, {32, nullptr}, {35, nullptr}, {kErrSessionIncorrectDisc, "239"},
    {kErrSessionCurrentDisc, "240"}, {kErrCannotExpandVolumeSet, "241"}, {kErrNothingModified, "242"},
    {kErrDiscClosed, "243"}, {kErrNoMemory, "244"}, {42, nullptr}, {kErrDvdInvalidIfo, "255"},
    {kErrDvdLengthMismatch, "256"}, {kErrDvdMultiSession, "257"}, {kErrDvdMissingFiles, "258"},
    {kErrAudioImageToIso, "261"}, {kErrExtractDirectoryClash, "262"}, {kErrCreateFile, "263"},
    {kErrWriteFile, "264"}, {kErrReadHfsPlus, "265"}, {kErrReadHfs, "266"}, {kErrNameExists, "267"},
    {kErrExtractFileClash, "268"}, {kErrCreateDirectory, "269"}, {kErrNoHfsPlusRoot, "270"},
    {kErrNoHfsRoot, "271"}, {kErrHfsPlusAddress, "272"}, {kErrLoadHfsPlus, "273"}, {kErrLoadHfs, "274"},
    {kErrHfsPartitionInfo, "275"}, {kErrLoadUdf, "276"}, {kErrRockRidgeName, "277"},
    {kErrCreateTempFile, "278"}, {kErrHfsImage, "279"}, {kErrUifVersion, nullptr},
    {kErrReadImageData, nullptr}, {kErrImageBusy, nullptr}, {kErrDamagedImage, nullptr},
    {kErrJournalInTheWay, nullptr}, {kErrRestoreAtNextOpen, nullptr}, {kErrImageAttached, nullptr},
    {kErrNotSavedInPlace, nullptr}, {kErrCueDataMissing, nullptr}, {kErrCueDataOutside, nullptr},
    {kErrImageHardLinked, nullptr}, {kErrDataTrackFull, nullptr}, {kErrRecorderInUse, nullptr}, {kErrImageReplaced, nullptr}, {kErrJournalIndex, nullptr}, {kErrUdfBlockSizeInPlace, nullptr},
    {kErrInPlaceVolumeInPartition, "1244"}, {kErrInPlaceXboxVolume, "1245"}, {kErrInPlaceNoFileSystem, "1246"},
    {kErrInPlaceAppleOverPartitions, "1247"}, {kErrUifDamaged, "1258"}, {kErrUifWrongPassword, "1259"},
    {kErrImageDigestMismatch, "1260"}, {kErrUdfTagCrc, "245"}, {kErrUdfUnexpectedTag, "246"},
    {kErrUdfUnexpectedTag2, "247"}, {kErrUdfNoAnchor, "248"}, {kErrUdfFileSetId, "249"},
    {kErrUdfTooManyPartitions, "250"}, {kErrUdfMissingPartition, "251"}, {kErrUdfVirtualPartition, "252"},
    {kErrUdfVirtualPartitionMemory, "253"}, {kErrUdfInvalidAddress, "254"}, {kErrHfsVolumeTooLarge, "259"},
    {kErrHfsMultiSession, "260"}, {-1, nullptr}, {0x40000, nullptr}, {0x40001, nullptr},
    {0x40002, "102"}, {0x40003, "103"}, {0x40004, "104"}, {0x40005, "105"}, {0x40006, "105"},
    {0x40007, "105"}, {0x40008, "106"}, {0x40009, "107"}, {0x4000a, "108"}, {0x4000b, "109"},
    {0x4000c, "110"}, {0x4000d, nullptr},
};

TEST(ErrorMessageText, EveryCodeInEnglishAndGerman) {
    CorvinMultiLanguage none;
    CorvinMultiLanguage english;
    CorvinMultiLanguage german;
    // Loading has to be asserted: an English object left empty would behave like none, and the
    // comparison with the plain text would prove nothing.
    ASSERT_TRUE(english.Load(uitest::ResourceText("english")));
    ASSERT_TRUE(german.Load(uitest::ResourceText("german")));
    for (const CodeRow& row : kCodes) {
        SCOPED_TRACE(row.code);
        const std::string plain = ErrorMessageText(none, row.code);
        // The English text gives back exactly the untranslated message.
        EXPECT_EQ(ErrorMessageText(english, row.code), plain);
        // Rows at 0x40000 and above that have an id, such as 0x40005, are not held to the engine's
        // text. The cast turns -1 into 0xFFFFFFFF, which fails the first test, but its null id
        // still brings it in.
        if (static_cast<uint32_t>(row.code) < 0x40000u || !row.id) {
            EXPECT_EQ(plain, Engine(row.code));
        }
        // Without an id German must fall back to the untranslated text, and the row ends here
        // because there is no key to look up.
        if (!row.id) {
            EXPECT_EQ(ErrorMessageText(german, row.code), plain);
            continue;
        }
        // The empty default makes a string missing from the German resource show up as empty. The
        // checks after it also catch an entry left in English and a code wired to the wrong
        // number.
        const std::string translated = german.GetString(row.id, "");
        EXPECT_FALSE(translated.empty());
        EXPECT_NE(translated, plain);
        EXPECT_EQ(ErrorMessageText(german, row.code), translated);
    }
}

TEST(ErrorMessageText, NamedCases) {
    CorvinMultiLanguage none;
    // Literal wording, so a change to the text itself is noticed. 0x40005 matters most here, since
    // the sweep does not compare its plain text with the engine's.
    EXPECT_EQ(ErrorMessageText(none, kErrSizeNotAligned), "The ISO file size doesn't align with 2048");
    EXPECT_EQ(ErrorMessageText(none, 0x40005), "Found an invalid clust number.");
    EXPECT_EQ(ErrorMessageText(none, -1), "Unknown Error");
    // 0x40001 and 0x4000d sit just outside the translated run 0x40002 to 0x4000c, so they guard
    // both of its ends.
    EXPECT_EQ(ErrorMessageText(none, 0x40001), "Unknown Error");
    EXPECT_EQ(ErrorMessageText(none, 0x4000d), "Unknown Error");
    // These two codes have separate ids, "246" and "247", but the same untranslated text.
    EXPECT_EQ(ErrorMessageText(none, kErrUdfUnexpectedTag), ErrorMessageText(none, kErrUdfUnexpectedTag2));

    CorvinMultiLanguage german;
    ASSERT_TRUE(german.Load(uitest::ResourceText("german")));
    EXPECT_EQ(ErrorMessageText(german, 0x40005), ErrorMessageText(german, 0x40007));
    // This code has no id, so English wording is expected even with German loaded.
    EXPECT_EQ(ErrorMessageText(german, kErrReadImageData), "Failed to read data from the image file!");
}

}  // namespace
