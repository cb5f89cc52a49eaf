/*
 * Turns the choices of a boot options request into a checked boot image file with its media type,
 * load segment and sector count, and hands them to the image. PrepareBootOption does the checking
 * and the floppy read, and ApplyBootOption calls SetBootImage only when that came back without an
 * error. Checks report a message id, while the floppy reader and the image report codes, so the
 * two travel in separate fields of the outcome. A multi-boot project file takes its own path
 * through ApplyMultiBootFile.
 */
#include "boot/boot_option_steps.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "byteio/raw_file.h"
#include "imagemodel/quarnell_control.h"
#include "volumefs/el_torito.h"

namespace {

constexpr uint64_t kFourGiB = uint64_t(1) << 32;
constexpr uint32_t kMaxSectorCount = 128;
constexpr size_t kMaxSegmentDigits = 4;
constexpr size_t kSignatureProbe = 2048;
// A loader that reads the rest of itself carries these bytes; it wants 4 sectors.
constexpr uint8_t kLoaderLead[8] = {0xEA, 0x5E, 0x7D, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr size_t kLoaderMarkAt = 350;
constexpr uint8_t kLoaderMark[4] = {0x8B, 0xEC, 0x0F, 0xB4};
constexpr uint32_t kLoaderSectors = 4;

// Builds the number digit by digit in 64 bits and refuses it as soon as it passes 32 bits, so the
// next multiplication cannot overflow. "7C0" in base 16 goes 7, 124, 1984. On failure the caller's
// value is left unchanged.
bool ParseDigits(std::string_view text, uint32_t base, uint32_t& value) {
    uint64_t v = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = uint32_t(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = uint32_t(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = uint32_t(c - 'A' + 10);
        else return false;
        v = v * base + digit;
        if (v > UINT32_MAX) return false;
    }
    value = uint32_t(v);
    return true;
}

// Returns 0 or a message id. Only a regular file passes, though stat follows a symbolic link to
// one. A file of exactly 4 GiB is already too large, which keeps every accepted size within 32
// bits.
int CheckBootFile(const char* path, uint64_t& size) {
    struct stat info{};
    if (!path || ::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return kTextNoBootFile;
    size = uint64_t(info.st_size);
    return size >= kFourGiB ? kTextBootFileTooLarge : 0;
}

bool HasLoaderSignature(const char* path) {
    CorvinRAWFile* file = RawFileOpen(path, "rb");
    if (!file) return false;
    uint8_t probe[kSignatureProbe];
    // A file shorter than the 2,048-byte probe never matches, even if it starts with the right
    // bytes.
    const bool whole = RawFileRead(probe, 1, sizeof(probe), file) == sizeof(probe);
    RawFileClose(file);
    return whole && std::memcmp(probe, kLoaderLead, sizeof(kLoaderLead)) == 0 &&
           std::memcmp(probe + kLoaderMarkAt, kLoaderMark, sizeof(kLoaderMark)) == 0;
}

// The expert kind against the file it is to emulate.
int CheckChosenEmulation(const char* path, uint32_t mediaType) {
    uint64_t size = 0;
    if (int text = CheckBootFile(path, size)) return text;
    uint8_t first[volumefs::kEmulatedSectorBytes] = {};
    // Only hard disk emulation looks at the content. The floppy kinds are judged by size alone, so
    // for them the buffer stays zero and the file is not opened.
    if (mediaType == volumefs::kBootHardDisk) {
        CorvinRAWFile* file = RawFileOpen(path, "rb");
        if (!file) return kTextNoBootFile;
        const bool whole = RawFileRead(first, 1, sizeof(first), file) == sizeof(first);
        RawFileClose(file);
        if (!whole) return kTextEmulationDoesNotFit;
    }
    return CheckEmulationFits(mediaType, size, first);
}

}  // namespace

const char* BootOptionText(int textId) {
    switch (textId) {
        case kTextBadLoadSegment: return "Please enter the load segment as a 4 digit (0-9,A-F) hex number.";
        case kTextBadSectorCount: return "Please enter the sect count as an integer between 1 and 128.";
        case kTextNoBootFile: return "Can't open bootable image file.";
        case kTextBootFileTooLarge: return "Bootable image file is too large to load.";
        case kTextEmulationDoesNotFit:
            return "The boot image file does not fit the kind of emulation: a floppy emulation needs an image of "
                   "exactly that floppy's size (1.2 MB, 1.44 MB or 2.88 MB), and hard disk emulation an image that "
                   "starts with a partition table. Choose the kind that fits the file, or No Emulation.";
        default: return "";
    }
}

bool ParseHexDigits(std::string_view text, uint32_t& value) { return ParseDigits(text, 16, value); }
bool ParseUnsignedDecimal(std::string_view text, uint32_t& value) { return ParseDigits(text, 10, value); }

int CheckExpertSettings(std::string_view loadSegment, std::string_view sectorCount, uint32_t mediaType,
                        BootImageSettings& out) {
    uint32_t segment = 0, count = 0;
    // The empty test is needed because the parser accepts an empty text as 0. Four hex digits at
    // most keep the segment within FFFF.
    if (loadSegment.empty() || loadSegment.size() > kMaxSegmentDigits || !ParseHexDigits(loadSegment, segment))
        return kTextBadLoadSegment;
    // The value is limited here, not the number of digits, so "0128" passes as 128 while "0" and
    // "129" are refused.
    if (sectorCount.empty() || !ParseUnsignedDecimal(sectorCount, count) || count < 1 || count > kMaxSectorCount)
        return kTextBadSectorCount;
    // Written only once both fields are good, so a refused entry leaves the caller's settings
    // alone.
    out = {mediaType, segment, count};
    return 0;
}

int CheckEmulationFits(uint32_t mediaType, uint64_t size, std::span<const uint8_t> first) {
    switch (mediaType) {
        case volumefs::kBootNoEmulation: return 0;
        case volumefs::kBootFloppy12:
        case volumefs::kBootFloppy144:
        case volumefs::kBootFloppy288:
            return size == volumefs::FloppyImageBytes(uint8_t(mediaType)) ? 0 : kTextEmulationDoesNotFit;
        case volumefs::kBootHardDisk: {
            const uint64_t disk = volumefs::HardDiskImageBytes(first);
            // Zero has to be ruled out separately, since it would pass the size comparison for any
            // file.
            return disk != 0 && disk <= size ? 0 : kTextEmulationDoesNotFit;
        }
        default: return kTextEmulationDoesNotFit;
    }
}

// An exact floppy size selects that floppy's emulation and keeps the default of one sector. Any
// other size means no emulation, with a sector count taken from the file's length. Hard disk
// emulation is not derived here; it has to be chosen in the expert settings.
int DeriveBootImageSettings(const char* path, BootImageSettings& out) {
    uint64_t size = 0;
    if (int text = CheckBootFile(path, size)) return text;
    out = {};
    if (size == volumefs::kFloppy144Bytes) out.mediaType = volumefs::kBootFloppy144;
    else if (size == volumefs::kFloppy288Bytes) out.mediaType = volumefs::kBootFloppy288;
    else if (size == volumefs::kFloppy12Bytes) out.mediaType = volumefs::kBootFloppy12;
    else {
        out.mediaType = 0;
        // Rounds up to whole 512-byte sectors: 2,048 bytes give 4, and 2,049 give 5.
        out.sectorCount = uint32_t((size + 511) / 512);
        // The signature overrides the count from the size, as such a loader fetches the remainder
        // itself.
        if (HasLoaderSignature(path)) out.sectorCount = kLoaderSectors;
    }
    return 0;
}

// The path and settings are complete only when both fields of the outcome are 0; after an error
// they may be partly filled.
BootOptionOutcome PrepareBootOption(const char* workFolder, const BootOptionRequest& request, std::string& path,
                                    BootImageSettings& settings) {
    settings = {};
    if (request.expert) {
        // The typed fields are checked before the floppy is read, so a typing mistake is reported
        // without waiting for the drive.
        if (int text = CheckExpertSettings(request.loadSegment, request.sectorCount, request.mediaType, settings))
            return {text, 0};
    }
    path = request.imageFile;
    if (request.fromFloppy) {
        // Without a work folder the floppy image goes into the current directory.
        path = std::string(workFolder ? workFolder : ".") + "/" + kFloppyWorkName;
        if (int rc = ReadFloppyImageNT(request.floppyDevice, path, request.progress, request.progressUser,
                                       request.cancel))
            return {0, rc};
    } else {
        uint64_t size = 0;
        if (int text = CheckBootFile(path.c_str(), size)) return {text, 0};
    }
    if (!request.expert) {
        // Settings can be derived or compared only now, because a floppy's image file does not
        // exist until the read above has finished. Expert settings are checked against the file
        // but not changed by it.
        if (int text = DeriveBootImageSettings(path.c_str(), settings)) return {text, 0};
    } else if (int text = CheckChosenEmulation(path.c_str(), settings.mediaType)) {
        return {text, 0};
    }
    return {};
}

BootOptionOutcome ApplyBootOption(QuarnellControl& image, const char* workFolder, const BootOptionRequest& request) {
    std::string path;
    BootImageSettings settings;
    const BootOptionOutcome prepared = PrepareBootOption(workFolder, request, path, settings);
    // Either value being nonzero ends the call before the open image has been touched.
    if (prepared.textId || prepared.code) return prepared;
    return {0, image.SetBootImage(path.c_str(), settings.mediaType, settings.loadSegment, settings.sectorCount)};
}

// The model lives only for this call. Entry -1 marks a failure to load the project file, as
// opposed to one that concerns a menu entry.
MultiBootApplyResult ApplyMultiBootFile(const char* mbiPath, QuarnellControl& image, const char* workFolder,
                                        MultiBootViews* views) {
    CorvinMultiBootImage model;
    if (int rc = model.LoadFromFile(mbiPath)) return {rc, -1};
    return ApplyMultiBootToImage(model, image, workFolder, views);
}
