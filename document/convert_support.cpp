#include "document/convert_support.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "containers/cue_file.h"
#include "containers/descriptor_text.h"
#include "containers/image_factory.h"
#include "containers/strided_file.h"
#include "containers/track_image_file.h"
#include "containers/uif_file.h"
#include "containers/uif_image_file.h"
#include "containers/unit_track_layout.h"
#include "platform/nothing_there.h"

namespace convert {

namespace {

void CollectOwnFiles(Source& source) {
    if (source.image != nullptr && source.image->rawImage != nullptr) {
        TrackLayoutView view;
        const auto& layout = source.image->rawImage->Layout();
        if (ParseTrackLayout(std::span<const uint8_t>(layout.data(), layout.size()), view)) {
            if (!view.dataPath.empty()) source.ownFiles.push_back(view.dataPath);
            if (!view.descriptorPath.empty()) source.ownFiles.push_back(view.descriptorPath);
        }
    }
    if (source.cue != nullptr && !source.cue->dataPath.empty()) source.ownFiles.push_back(source.cue->dataPath);
}

}  // namespace

Source::~Source() { file.reset(); }

EngineErrorCode Stop(const Source& source, EngineErrorCode code, int reason) {
    source.listener.Failed(code, false, reason, {});
    return code;
}

EngineErrorCode StopCreate(const Source& source, const StagedOutput& out, EngineErrorCode otherwise) {
    const EngineErrorCode code = out.CreateFailure(otherwise);
    source.listener.Failed(code, false, out.CreateErrno(), out.RefusedLink());
    return code;
}

EngineErrorCode StopCreate(const Source& source, const CueBinPair& pair, EngineErrorCode otherwise) {
    const EngineErrorCode code = pair.CreateFailure(otherwise);
    source.listener.Failed(code, false, pair.CreateErrno(), pair.RefusedName());
    return code;
}

namespace {

// The object of the reader `forceGeneric` chooses, opened for reading; 0, or
// the reason it did not open (and the system's, when there is one).
EngineErrorCode OpenWith(const std::string& path, int forceGeneric, Source& source, int& reason) {
    reason = -1;
    source.file.reset(CreateImageFile(path.c_str(), forceGeneric));
    if (!source.file) return kErrNoImageObject;
    source.file->queryCallback = AnswerImageQuery;
    source.file->queryUser = &source.query;
    if (source.file->Open(path.c_str(), "rb")) return 0;
    const EngineErrorCode code = source.file->cancelled || source.file->openError == 0
                                     ? kErrNotImageFile
                                     : static_cast<EngineErrorCode>(source.file->openError);
    // A file that could not be opened or looked at says the system's
    // reason (a missing one keeps the code's own words).
    reason = source.file->openErrno;
    const bool cancelled = source.file->cancelled;
    source.file.reset();
    return cancelled ? kErrCancelled : code;
}

std::string MsfText(uint64_t sector) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(sector / 4500),
                  static_cast<unsigned>(sector / 75 % 60), static_cast<unsigned>(sector % 75));
    return text;
}

// Opens a track image over entries of the data file at dataPath.
EngineErrorCode OpenUnitLayout(const std::string& dataPath, const std::vector<_CORVIN_TRACK_STRUCTURE>& entries,
                               Source& source) {
    const std::vector<uint8_t> layout = BuildTrackLayout(dataPath, {}, entries);
    auto image = std::make_unique<CorvinImageFile>();
    image->queryCallback = AnswerImageQuery;
    image->queryUser = &source.query;
    if (layout.empty() || !image->BuildTrackTable(layout)) return Stop(source, kErrRawTracksUnknown);
    source.file = std::move(image);
    return 0;
}

// A raw image read without its sheet (a BIN, or raw sectors under another
// name) is read through the tracks its sectors tell: a data track of the
// mode its sync and headers give, behind the first pregap the file holds,
// then audio. Every sector then converts in its own mode, the system area as
// the file holds it. Raw sectors from the file's start are read through a
// sheet; other units, and a stored first pregap (which a sheet's stream
// would put before the volume), through a track image whose stream starts at
// the data track's INDEX 01. An image whose sectors do not tell their
// tracks is refused.
EngineErrorCode ReadThroughTheSectorsSheet(const std::string& path, Source& source) {
    auto* strided = dynamic_cast<StridedImageFile*>(source.file.get());
    if (strided == nullptr) return 0;
    RawTrackSplit split;
    switch (strided->FindRawTracks(split)) {
    case RawTracksFound::kNotRaw: return 0;
    case RawTracksFound::kUnknown: return Stop(source, kErrRawTracksUnknown);
    case RawTracksFound::kFound: break;
    }
    if (split.unit != kRawSectorSize || split.pregap != 0) {
        std::vector<UnitTrack> tracks = {{1, split.mode, 0, split.pregap, 0}};
        if (split.dataSectors < split.sectors) tracks.push_back({2, kModeAudio, split.dataSectors, split.dataSectors, 0});
        std::vector<_CORVIN_TRACK_STRUCTURE> entries;
        if (!UnitTrackEntries(tracks, split.unit, split.sectors, entries)) return Stop(source, kErrRawTracksUnknown);
        return OpenUnitLayout(path, entries, source);
    }
    const size_t slash = path.rfind('/');
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.find('"') != std::string::npos) return Stop(source, kErrRawTracksUnknown);
    std::string sheet = "FILE \"" + leaf + "\" BINARY\r\n  TRACK 01 " + (split.mode == 1 ? "MODE1" : "MODE2") +
                        "/2352\r\n    INDEX 01 00:00:00\r\n";
    if (split.dataSectors < split.sectors)
        sheet += "  TRACK 02 AUDIO\r\n    INDEX 01 " + MsfText(split.dataSectors) + "\r\n";
    auto cue = std::make_unique<CorvinCUEFile>();
    cue->queryCallback = AnswerImageQuery;
    cue->queryUser = &source.query;
    if (!cue->OpenSheetText(sheet, path + ".cue")) return Stop(source, kErrRawTracksUnknown);
    source.file = std::move(cue);
    return 0;
}

// A sheet whose tracks are stored as Mode 2 sectors without their sync and
// header (MODE2/2336) is read as a track image over its data file, which
// rebuilds them. 0 with no file for any other path or sheet (the factory's
// reader takes it); a sheet of such tracks that cannot be laid out (other
// units beside them in the one file, a WAVE file) is refused for what it is.
EngineErrorCode OpenStoredUnitSheet(const std::string& path, Source& source, bool& opened) {
    opened = false;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || strcasecmp(path.c_str() + dot, ".cue") != 0) return 0;
    std::string text;
    CueSheetTracks sheet;
    if (!ReadDescriptorFile(path, text) || !ParseCueSheetTracks(text, path, sheet) || StoresRawSectors(sheet)) return 0;
    std::vector<UnitTrack> tracks;
    for (const auto& t : sheet.tracks) {
        if (t.sectorSize != kMode2SectorSize || t.mode != kCueMode2 || t.session != 1 || sheet.wave)
            return Stop(source, kErrNotImageFile);
        const uint8_t control = static_cast<uint8_t>(((t.flags & 0x10) ? 0x01 : 0) | ((t.flags & 0x20) ? 0x02 : 0));
        tracks.push_back({static_cast<uint8_t>(t.trackNumber), 2, t.index0, t.start, control});
    }
    uint64_t bytes = 0;
    if (!RegularFileSize(sheet.dataPath, bytes)) return Stop(source, kErrCueDataMissing);
    std::vector<_CORVIN_TRACK_STRUCTURE> entries;
    if (!UnitTrackEntries(tracks, kMode2SectorSize, bytes / kMode2SectorSize, entries))
        return Stop(source, tracks.back().index1 >= bytes / kMode2SectorSize ? kErrCueTrackPastData : kErrNotImageFile);
    if (const EngineErrorCode code = OpenUnitLayout(sheet.dataPath, entries, source); code != 0) return code;
    // The sheet's FLAGS go on into the sheet a conversion writes.
    auto& image = static_cast<CorvinImageFile&>(*source.file);
    for (int i = 0; i < image.tracks.Count() && static_cast<size_t>(i) < sheet.tracks.size(); ++i)
        image.tracks[i].flags = sheet.tracks[static_cast<size_t>(i)].flags;
    opened = true;
    return 0;
}

EngineErrorCode OpenedSource(const std::string& path, Source& source) {
    source.cue = dynamic_cast<CorvinCUEFile*>(source.file.get());
    source.image = dynamic_cast<CorvinImageFile*>(source.file.get());
    source.ownFiles = {path, CompanionDescriptorName(path), CompanionDataFileName(path)};
    CollectOwnFiles(source);
    return 0;
}

}  // namespace

EngineErrorCode OpenSource(const std::string& path, Source& source) {
    bool opened = false;
    if (const EngineErrorCode code = OpenStoredUnitSheet(path, source, opened); code != 0) return code;
    if (opened) return OpenedSource(path, source);
    int reason = 0;
    EngineErrorCode code = OpenWith(path, 0, source, reason);
    // As an open of the image: a file the reader of its name read and did
    // not take (a plain image named ".bin", raw sectors named ".iso") is
    // read by the generic reader, and when that fails too, the first reason
    // stands. A file that could not be opened or looked at is not tried again.
    if (code != 0 && code != kErrNoImageObject && code != kErrCancelled && reason == 0 && !source.query.declined &&
        GenericReaderMayTry(path)) {
        int genericReason = 0;
        if (OpenWith(path, 1, source, genericReason) == 0) code = 0;
    }
    if (code == kErrCancelled) code = kErrNotImageFile;
    // The system's reason goes with the code's own words, a missing file's
    // excepted.
    if (code != kErrNotImageFile || reason == ENOENT || reason < 0) reason = 0;
    if (code != 0) return Stop(source, code, reason);
    if (const EngineErrorCode sheetCode = ReadThroughTheSectorsSheet(path, source); sheetCode != 0) return sheetCode;
    return OpenedSource(path, source);
}

EngineErrorCode TargetsAreFree(const Source& source, std::initializer_list<std::string> targets) {
    // A name that cannot be looked at (a target, or one of the source's own
    // files once a target is there) may be a folder or the source itself:
    // the run stops with the system's reason rather than write over what it
    // could not see. The source's files are looked at once, for every target.
    std::vector<struct stat> own;
    bool ownLooked = false;
    for (const std::string& target : targets) {
        struct stat st{};
        if (::stat(target.c_str(), &st) != 0) {
            if (platform::NothingThere(errno)) continue;
            return Stop(source, kErrCreateFile, errno);
        }
        // A folder in the way would fail the last rename, after the others
        // had replaced their files.
        if (S_ISDIR(st.st_mode)) return Stop(source, kErrCreateFile);
        if (!ownLooked) {
            ownLooked = true;
            for (const std::string& name : source.ownFiles) {
                struct stat mine{};
                if (::stat(name.c_str(), &mine) == 0) own.push_back(mine);
                else if (!platform::NothingThere(errno)) return Stop(source, kErrCreateFile, errno);
            }
        }
        for (const struct stat& mine : own)
            if (mine.st_dev == st.st_dev && mine.st_ino == st.st_ino) return Stop(source, kErrCreateFile);
    }
    return 0;
}

namespace {

// The check's pieces between two looks at the cancel flag.
constexpr unsigned kDigestPiecesPerStep = 256;

}  // namespace

EngineErrorCode CheckStoredDigest(const Source& source, Progress& progress, uint64_t done, uint64_t total) {
    CorvinUIFFile* uif = UifFileOf(source.file.get());
    if (uif == nullptr) return 0;
    unsigned pieces = 0;
    switch (uif->CheckDigest([&] { return ++pieces % kDigestPiecesPerStep != 0 || progress.Step(done, total); })) {
    case CorvinUIFFile::DigestCheck::kMatches: return 0;
    case CorvinUIFFile::DigestCheck::kStopped: return progress.Fail(kErrCancelled);
    case CorvinUIFFile::DigestCheck::kUnread: return progress.Fail(kErrReadImageData, errno);
    case CorvinUIFFile::DigestCheck::kDiffers: break;
    }
    return progress.Fail(kErrImageDigestMismatch);
}

bool ReadHeldPregap(CorvinRAWFile& data, const HeldPregap& held, uint32_t first, uint32_t count, uint8_t* out) {
    std::vector<uint8_t> unit(held.stride);
    for (uint32_t i = 0; i < count; ++i) {
        const auto at = static_cast<int64_t>(held.offset + uint64_t{first + i} * held.stride);
        if (data.Seek(SeekLow(at), SeekHigh(at), 0) != 0 || data.Read(unit.data(), 1, unit.size()) != unit.size())
            return false;
        uint8_t* sector = out + size_t{i} * kRawSectorSize;
        if (held.mainSize == kRawSectorSize) {
            std::memcpy(sector, unit.data(), kRawSectorSize);
            continue;
        }
        // A Mode 2 sector stored without its sync and header gets them back.
        std::memcpy(sector, kDataSync, kSyncSize);
        FramesToBcdMsf(sector + kSyncSize, held.firstFrame + first + i);
        sector[kMode2SubheaderOffset - 1] = 2;
        std::memcpy(sector + kMode2SubheaderOffset, unit.data(), kMode2SectorSize);
    }
    return true;
}

bool FindHeldFirstPregap(const CorvinImageFile& image, HeldPregap& held) {
    held = {};
    if (image.rawImage == nullptr || image.rawImage->DataStream() == nullptr) return false;
    const _CORVIN_TRACK_STRUCTURE* first = nullptr;
    for (const auto& e : image.rawImage->Entries())
        if (e.IsTrack()) {
            first = &e;
            break;
        }
    if (first == nullptr) return false;
    const bool mode2Body = first->IsData() && first->mode == 2 && first->mainSize == kMode2SectorSize;
    if ((first->mainSize != kRawSectorSize && !mode2Body) || first->stride < first->mainSize || first->pregap == 0 ||
        first->pregap == kPregapUnstated || first->pregap > first->fileOffset / first->stride ||
        first->pregap > image.rawImage->Track1Start())
        return false;
    HeldPregap found = {first->fileOffset - uint64_t{first->pregap} * first->stride, first->pregap, first->stride,
                        first->mainSize, image.rawImage->Track1Start() - first->pregap};
    CorvinRAWFile& data = *image.rawImage->DataStream();
    std::vector<uint8_t> unit(found.stride);
    for (uint32_t n = 0; n < found.sectors; ++n) {
        const auto at = static_cast<int64_t>(found.offset + uint64_t{n} * found.stride);
        if (data.Seek(SeekLow(at), SeekHigh(at), 0) != 0 || data.Read(unit.data(), 1, found.mainSize) != found.mainSize)
            return false;
        if (std::any_of(unit.begin(), unit.begin() + found.mainSize, [](uint8_t b) { return b != 0; })) {
            held = found;
            return true;
        }
    }
    return false;
}

EngineErrorCode StreamSize(const Source& source, uint64_t& size) {
    CorvinFile& file = *source.file;
    errno = 0;
    if (file.Seek(0, 0, 2) != 0) return Stop(source, kErrReadImageData, errno);
    size = file.Tell();
    if (file.Seek(0, 0, 0) != 0) return Stop(source, kErrReadImageData, errno);
    return 0;
}

}  // namespace convert
