#include "containers/image_factory.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <typeinfo>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "containers/bin_file.h"
#include "containers/ccd_file.h"
#include "containers/cif_file.h"
#include "containers/cue_file.h"
#include "containers/daa_file.h"
#include "containers/dmg_file.h"
#include "containers/iso_file.h"
#include "containers/uif_cut_file.h"
#include "containers/uif_file.h"
#include "containers/uif_image_file.h"
#include "containers/mds_file.h"
#include "containers/nrg_file.h"
#include "containers/sheet_data_file.h"
#include "common/file_name.h"
#include "containers/track_image_file.h"

namespace {

struct ImageFileQuery {
    const char* path;
    std::string extension;  // text after the last '.', any case; "" without a dot
    int forceGeneric;
};

// One row of the decision order: the first row whose test holds makes the
// object. A format joins by adding its row at its place in the order:
//   1. drive paths ("?*\" first)       4. "dmg" with a UDIF trailer
//   2. "uif" accepted by the UIF test  5. DAA by content, any extension
//   3. forced generic                  6. HFS/HFS+ by content (plain CorvinFile)
//   7. by extension (iso, cif, bin, then cue, ccd, mds, nrg, dmg, and a
//      "uif" the UIF test refused: cut short, or an image renamed)
// and anything no row takes is read generically.
//
// A rule's recognise test says whether the file carries its reader's own
// signature: a refusal by that reader is then the file's answer, and no
// other reader may read it as something else. Readers that take any file
// of their name (plain data, text sheets) have none.
struct ImageFileRule {
    bool (*matches)(const ImageFileQuery& query);
    CorvinFile* (*make)();
    bool (*recognises)(const ImageFileQuery& query) = nullptr;
};

std::atomic<DriveImageFileMaker> g_driveMaker{nullptr};
std::atomic<ImageContentTest> g_hfsTest{nullptr};

bool DrivePath(const ImageFileQuery& query) { return IsDevicePath(query.path); }

// A track image file without a reader of its own opens nothing.
CorvinFile* MakeDriveImageFile() {
    const DriveImageFileMaker maker = g_driveMaker.load();
    return maker != nullptr ? maker() : new CorvinImageFile();
}

template <typename T>
CorvinFile* Make() {
    return new T();
}

bool ForcedGeneric(const ImageFileQuery& query) { return query.forceGeneric == 1; }

template <const char* kExtension>
bool HasExtension(const ImageFileQuery& query) {
    return strcasecmp(query.extension.c_str(), kExtension) == 0;
}

constexpr char kIso[] = "iso";
constexpr char kUif[] = "uif";

// Version 9 is a CD image, read as a track image; any other version is a
// plain image.
template <bool kCdImage>
bool IsUifImageOfKind(const ImageFileQuery& query) {
    uint32_t version = 0;
    return HasExtension<kUif>(query) && IsUIFImage(query.path, &version, nullptr) &&
           (version == kUifVersionCdImage) == kCdImage;
}
constexpr char kCif[] = "cif";
constexpr char kBin[] = "bin";
constexpr char kCue[] = "cue";
constexpr char kCcd[] = "ccd";
constexpr char kMds[] = "mds";
constexpr char kNrg[] = "nrg";
constexpr char kDmg[] = "dmg";

bool ByContent(const ImageFileQuery&) { return true; }
bool NrgByFooter(const ImageFileQuery& query) { return IsNRGImage(query.path); }
bool MdsBySignature(const ImageFileQuery& query) { return IsMDSDescriptor(query.path); }

bool UdifByTrailer(const ImageFileQuery& query) { return HasExtension<kDmg>(query) && IsUDIFImage(query.path); }
bool DaaByContent(const ImageFileQuery& query) { return IsDAAImage(query.path, nullptr); }
bool HfsByContent(const ImageFileQuery& query) {
    const ImageContentTest test = g_hfsTest.load();
    return test != nullptr && test(query.path);
}

constexpr ImageFileRule kRules[] = {
    {DrivePath, MakeDriveImageFile},
    {IsUifImageOfKind<true>, Make<CorvinUIFImageFile>, ByContent},
    {IsUifImageOfKind<false>, Make<CorvinUIFFile>, ByContent},
    {ForcedGeneric, Make<CorvinCIFFile>},
    {UdifByTrailer, Make<CorvinUDIFFile>, ByContent},
    {DaaByContent, Make<CorvinDAAFile>, ByContent},
    {HfsByContent, Make<CorvinFile>},
    {HasExtension<kIso>, Make<QuarnellFile>},
    {HasExtension<kCif>, Make<CorvinCIFFile>},
    {HasExtension<kBin>, Make<CorvinBINFile>},
    {HasExtension<kCue>, Make<CorvinCUEFile>},
    {HasExtension<kCcd>, Make<CorvinCCDImageFile>},
    {HasExtension<kMds>, Make<CorvinMDSImageFile>, MdsBySignature},
    {HasExtension<kNrg>, Make<CorvinNRGImageFile>, NrgByFooter},
    {HasExtension<kDmg>, Make<CorvinFile>},
    {HasExtension<kUif>, Make<CorvinUIFWithoutTrailerFile>},
};

}  // namespace

bool IsDevicePath(const char* path) {
    return path != nullptr && std::strncmp(path, kDevicePathPrefix, sizeof(kDevicePathPrefix) - 1) == 0;
}

void SetDriveImageFileMaker(DriveImageFileMaker maker) { g_driveMaker.store(maker); }

void SetHFSImageTest(ImageContentTest test) { g_hfsTest.store(test); }

CorvinFile* CreateImageFile(const char* path, int forceGeneric) {
    const ImageFileQuery query{path ? path : "", ExtensionOf(path ? path : ""), forceGeneric};
    for (const ImageFileRule& rule : kRules)
        if (rule.matches(query)) return rule.make();
    return new CorvinCIFFile();
}

bool ImageFileKindRecognised(const char* path) {
    const ImageFileQuery query{path ? path : "", ExtensionOf(path ? path : ""), 0};
    for (const ImageFileRule& rule : kRules)
        if (rule.matches(query)) return rule.recognises != nullptr && rule.recognises(query);
    return false;
}

namespace {

// A data file and the descriptor that pairs with it by name.
struct NamePair {
    const char* data;
    const char* descriptor;
};
constexpr NamePair kNamePairs[] = {{"mdf", "mds"}, {"img", "ccd"}, {"bin", "cue"}};

// The name of `name`'s partner: the text after the last '.' matched (in any
// case) against one side of the table, replaced by the other side, in capitals
// when the extension is written in capitals ("GAME.BIN" gives "GAME.CUE").
// A file beside it whose name differs from that only in case (a "Game.cue"
// beside "game.bin") is the partner when it is the only one.
std::string PartnerName(const std::string& name, const char* NamePair::*from, const char* NamePair::*to) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    const std::string extension = name.substr(dot + 1);
    for (const NamePair& pair : kNamePairs) {
        if (strcasecmp(extension.c_str(), pair.*from) != 0) continue;
        const bool capitals =
            std::none_of(extension.begin(), extension.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        std::string partner = pair.*to;
        if (capitals)
            for (char& c : partner) c = static_cast<char>(c - 'a' + 'A');
        const std::string guess = name.substr(0, dot + 1) + partner;
        std::string found;
        const std::string leaf = guess.substr(slash == std::string::npos ? 0 : slash + 1);
        if (FindSheetDataFile(guess, leaf, found) == SheetFileLookup::kFound) return found;
        return guess;
    }
    return {};
}

}  // namespace

std::string CompanionDescriptorName(const std::string& name) {
    return PartnerName(name, &NamePair::data, &NamePair::descriptor);
}

std::string CompanionDataFileName(const std::string& descriptor) {
    return PartnerName(descriptor, &NamePair::descriptor, &NamePair::data);
}

bool GenericReaderMayTry(const std::string& path) {
    const std::unique_ptr<CorvinFile> named(CreateImageFile(path.c_str(), 0));
    const std::unique_ptr<CorvinFile> generic(CreateImageFile(path.c_str(), 1));
    return named && generic && typeid(*named) != typeid(*generic) && !ImageFileKindRecognised(path.c_str());
}
