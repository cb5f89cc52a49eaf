/*
 * Turns engine result codes, and the failure to read a track's file, into user text in the loaded
 * language. ErrorMessageText picks one of two tables by code range and asks the language object
 * for the row's numbered string, handing along English to fall back on. That English comes from
 * the engine for kEngineRows and from the row itself for kDiskImageRows. UnreadFileText takes no
 * code and fills a path into its text.
 */
#include "ui/language/error_messages.h"

#include <cstdint>
#include <string_view>

#include "ui/language/multi_language.h"
#include "ui/language/text_format.h"

namespace {

// Engine codes whose English text (the engine's) has a numbered string.
struct EngineRow {
    EngineErrorCode code;
    const char* id;
};

// String numbers do not follow the codes (17 has 74, 20 has 73, 24 has 72), so the pairs are
// written out.
constexpr EngineRow kEngineRows[] = {
    {0, "55"},    {1, "56"},    {2, "57"},    {3, "58"},    {4, "59"},    {5, "60"},    {6, "61"},
    {7, "62"},    {8, "63"},    {9, "64"},    {10, "65"},   {11, "66"},   {12, "67"},   {13, "68"},
    {14, "69"},   {15, "70"},   {16, "71"},   {17, "74"},   {20, "73"},   {24, "72"},   {27, "78"},
    {29, "75"},   {31, "77"},   {36, "239"},  {37, "240"},  {38, "241"},  {39, "242"},  {40, "243"},
    {41, "244"},  {43, "255"},  {44, "256"},  {45, "257"},  {46, "258"},  {47, "261"},  {48, "262"},
    {49, "263"},  {50, "264"},  {51, "265"},  {52, "266"},  {53, "267"},  {54, "268"},  {55, "269"},
    {56, "270"},  {57, "271"},  {58, "272"},  {59, "273"},  {60, "274"},  {61, "275"},  {62, "276"},
    {63, "277"},  {64, "278"},  {65, "279"},  {201, "245"}, {211, "246"}, {212, "247"}, {213, "248"},
    {214, "249"}, {215, "250"}, {216, "251"}, {217, "252"}, {218, "253"}, {219, "254"}, {401, "259"},
    {402, "260"}, {kErrDvdNoTitleSet, "1241"}, {kErrInPlaceVolumeInPartition, "1244"},
    {kErrInPlaceXboxVolume, "1245"}, {kErrInPlaceNoFileSystem, "1246"}, {kErrInPlaceAppleOverPartitions, "1247"},
    {kErrUifDamaged, "1258"}, {kErrUifWrongPassword, "1259"}, {kErrImageDigestMismatch, "1260"},
};

// Disk-image codes carry their own English defaults.
struct DiskImageRow {
    EngineErrorCode code;
    const char* id;
    const char* english;
};

// Codes 0x40005 to 0x40007 share string 105. A row's English takes the place of the engine's text
// for its code.
constexpr DiskImageRow kDiskImageRows[] = {
    {0x40002, "102", "Failed to open disk image file!"},
    {0x40003, "103",
     "Invalid the disk image file(At present,Quarnell only supports disk image with FAT12/FAT16 format)!"},
    {0x40004, "104", "Found the invalid folder in disk image file."},
    {0x40005, "105", "Found an invalid clust number."},
    {0x40006, "105", "Found an invalid clust number."},
    {0x40007, "105", "Found an invalid clust number."},
    {0x40008, "106", "Found the invalid folder in disk image file."},
    {0x40009, "107", "No enough space to add files and folders."},
    {0x4000a, "108", "Failed to add files or folders into the specified folders."},
    {0x4000b, "109", "The files you added is too large."},
    {0x4000c, "110", "Can't found the specified file."},
};

}  // namespace

std::string ErrorMessageText(const CorvinMultiLanguage& language, EngineErrorCode code) {
    const _bufferPtr<char> engine = EngineErrorText(code);
    const std::string english = engine.Data() ? engine.Data() : "Unknown Error";
    // Compared unsigned, so a negative value would land above the base, match no disk-image row
    // and end in the engine's English.
    if (static_cast<uint32_t>(code) < static_cast<uint32_t>(kDiskImageErrorBase)) {
        for (const EngineRow& row : kEngineRows)
            if (row.code == code) return language.GetString(row.id, english);
        return english;
    }
    for (const DiskImageRow& row : kDiskImageRows)
        if (row.code == code) return language.GetString(row.id, row.english);
    return english;
}

std::string UnreadFileText(const CorvinMultiLanguage& language, const std::string& path) {
    constexpr const char* kEnglish =
        "Failed to read '%s': it is damaged, or it was changed or removed since it was added. The operation was "
        "stopped.";
    // The English goes in twice: as the default when string 1242 is missing, and as the model
    // whose placeholders a translation must match. A translation without its %s gives way to the
    // English, so the path still shows.
    return FormatText(language.GetString("1242", kEnglish), kEnglish, {path});
}
