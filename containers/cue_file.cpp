/*
 * Turns a CUE sheet into a read-only image of 2048-byte sectors cut out of raw 2352-byte ones. The
 * parser fills a track list from the sheet's lines; opening then locates the sectors in the data
 * file, checks the tracks against them, marks those with a volume descriptor and keeps one
 * session's descriptors in memory. Reads map a logical sector through the track list to a raw
 * offset, or serve it from the kept descriptors. The data range and hostRaw_ must be set before
 * the first raw read, which is bounded by them.
 */
#include "containers/cue_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/token_parse.h"
#include "common/wave_chunks.h"
#include "byteio/engine_error.h"
#include "byteio/raw_file.h"
#include "containers/descriptor_text.h"
#include "containers/sheet_data_file.h"

namespace {

// Marks a track that has had no INDEX 00 line; 0 could not, being a valid position.
constexpr uint32_t kNoIndex0 = UINT32_MAX;
// Descriptors kept from one session: the ISO 9660 set and the UDF
// recognition sequence of any real disc fit many times over.
constexpr size_t kMaxVolumeAreaSectors = 64;
// Whole sectors taken from the raw stream in one read: one read per sector
// costs a system call each, which dominates a long sequential read.
constexpr uint32_t kRawRunSectors = 64;
// Offsets in a primary volume descriptor.
constexpr size_t kPvdCreationDate = 813;

// Takes the sheet line by line. Each handler gets `at` just past the keyword and returns false to
// end the parse; out.error is set only when the data file is the reason, so other errors leave it
// 0.
struct CueParser {
    const std::string& sheetPath;
    CueSheetTracks& out;
    uint32_t session = 0;
    uint32_t lastTrack = 0;

    _CUE_TRACK_INFO* Current() { return out.tracks.empty() ? nullptr : &out.tracks.back(); }

    bool File(std::string_view line, int& at) {
        std::string path;
        const SheetFileLookup lookup = ReadSheetDataFile(sheetPath, line, at, path);
        // A second data file is refused as such, found or not.
        if (!out.dataPath.empty() && lookup != SheetFileLookup::kFound) {
            out.error = kErrCueManyDataFiles;
            return false;
        }
        switch (lookup) {
        case SheetFileLookup::kFound: break;
        case SheetFileLookup::kMissing: out.error = kErrCueDataMissing; return false;
        case SheetFileLookup::kOutside: out.error = kErrCueDataOutside; return false;
        default: return false;
        }
        // The same file may be named again; the type word of the later line then replaces the
        // earlier one.
        if (!out.dataPath.empty() && out.dataPath != path) {
            out.error = kErrCueManyDataFiles;
            return false;
        }
        out.dataPath = path;
        // Sectors are read from BINARY files and the samples of WAVE files;
        // big-endian samples, AIFF and MP3 would be taken for something else.
        const std::string type = ReadWord(line, at);
        out.wave = SameText(type, "WAVE");
        // A missing type word is accepted and treated as BINARY.
        if (!out.wave && !type.empty() && !SameText(type, "BINARY")) {
            out.error = kErrCueDataKind;
            return false;
        }
        return true;
    }

    bool Session(std::string_view line, int& at) {
        int32_t n = 0;
        // Sessions count up by one from 1. A sheet that numbers them must start before its first
        // track: Track puts an unnumbered start in session 1, after which only SESSION 2 is
        // accepted.
        if (!ParseDecimalNumber(ReadWord(line, at), n) || n != static_cast<int32_t>(session) + 1 ||
            static_cast<uint32_t>(n) > 99)
            return false;
        session = static_cast<uint32_t>(n);
        return true;
    }

    bool Track(std::string_view line, int& at) {
        int32_t n = 0;
        // Track numbers run 1, 2, 3 without gaps across the whole sheet, as Session does not reset
        // lastTrack.
        if (!ParseDecimalNumber(ReadWord(line, at), n) || n != static_cast<int32_t>(lastTrack) + 1 || n > 99)
            return false;
        if (session == 0) session = 1;
        const std::string type = ReadWord(line, at);
        _CUE_TRACK_INFO t{};
        if (SameText(type, "AUDIO")) t.mode = kCueAudio;
        else if (SameText(type, "MODE0")) t.mode = kCueMode0;
        else if (SameText(type, "MODE1")) t.mode = kCueMode1;
        else if (SameText(type, "MODE2")) t.mode = kCueMode2;
        else return false;
        if (t.mode != kCueAudio) {
            // The type word must end at the slash of a form such as MODE1/2352. Audio has no size
            // in the sheet and is taken as 2352.
            if (static_cast<size_t>(at) >= line.size() || line[static_cast<size_t>(at)] != '/') return false;
            ++at;
            // Raw sectors, or Mode 2 sectors stored without their sync and
            // header.
            int32_t size = 0;
            if (!ParseDecimalNumber(ReadWord(line, at), size)) return false;
            if (size == static_cast<int32_t>(kMode2SectorSize) && t.mode == kCueMode2) t.sectorSize = kMode2SectorSize;
            else if (size == static_cast<int32_t>(kRawSectorSize)) t.sectorSize = kRawSectorSize;
            else return false;
        } else {
            t.sectorSize = kRawSectorSize;
        }
        t.trackNumber = static_cast<uint32_t>(n);
        t.index0 = kNoIndex0;
        t.session = session;
        out.tracks.push_back(t);
        lastTrack = t.trackNumber;
        return true;
    }

    bool Index(std::string_view line, int& at) {
        _CUE_TRACK_INFO* t = Current();
        int32_t number = 0;
        if (!t || !ParseDecimalNumber(ReadWord(line, at), number)) return false;
        // Higher index points lie inside the track and do not move its start, so their times are
        // not even read.
        if (number != 0 && number != 1) return true;
        uint32_t frames = 0;
        if (!ReadCdTime(line, at, frames)) return false;
        if (number == 0) {
            t->index0 = frames;
            return true;
        }
        const uint64_t start = uint64_t{t->start} + frames;
        // The sum is formed in 64 bits, so it cannot wrap before this bound is tested.
        if (start > UINT32_MAX / 2) return false;
        t->start = static_cast<uint32_t>(start);
        // 75 frames make a second and 4500 a minute: 11265 gives 2 minutes, 150 % 60 = 30 seconds
        // and 15 frames, or 02:30:15.
        t->startM = static_cast<uint8_t>(t->start / 4500);
        t->startS = static_cast<uint8_t>(t->start / 75 % 60);
        t->startF = static_cast<uint8_t>(t->start % 75);
        return true;
    }

    bool Gap(std::string_view line, int& at, bool pregap) {
        _CUE_TRACK_INFO* t = Current();
        uint32_t frames = 0;
        // The length is only recorded. It does not move start, which stays a position in the data
        // file.
        if (!t || !ReadCdTime(line, at, frames)) return false;
        (pregap ? t->pregap : t->postgap) = frames;
        return true;
    }

    // Every INDEX 00 lies at or before its INDEX 01; a track without one
    // starts its pregap at INDEX 01.
    bool SettleIndex0() {
        // Has to wait for the last line, because start is still 0 when INDEX 00 is read ahead of
        // INDEX 01. INDEX 00 at 100 with INDEX 01 at 250 passes; the reverse fails the sheet.
        for (auto& t : out.tracks) {
            if (t.index0 == kNoIndex0) t.index0 = t.start;
            if (t.index0 > t.start) return false;
        }
        return true;
    }

    bool Flags(std::string_view line, int& at) {
        _CUE_TRACK_INFO* t = Current();
        if (!t) return false;
        // A second FLAGS line replaces the first, and unknown words are skipped.
        t->flags = 0;
        for (std::string word = ReadWord(line, at); !word.empty(); word = ReadWord(line, at)) {
            if (SameText(word, "DCP")) t->flags |= 0x20;
            else if (SameText(word, "PRE")) t->flags |= 0x10;
            else if (SameText(word, "4CH")) t->flags |= 0x80;
        }
        return true;
    }

    bool Line(std::string_view line) {
        int at = 0;
        std::string keyword = ReadWord(line, at);
        // The word after REM is looked up as a keyword, which is how REM SESSION 02 gets to
        // Session. Other remarks and keywords not listed below are accepted and ignored.
        if (SameText(keyword, "REM")) keyword = ReadWord(line, at);
        if (SameText(keyword, "FILE")) return File(line, at);
        if (SameText(keyword, "SESSION")) return Session(line, at);
        if (SameText(keyword, "TRACK")) return Track(line, at);
        if (SameText(keyword, "INDEX")) return Index(line, at);
        if (SameText(keyword, "PREGAP")) return Gap(line, at, true);
        if (SameText(keyword, "POSTGAP")) return Gap(line, at, false);
        if (SameText(keyword, "FLAGS")) return Flags(line, at);
        return true;
    }
};

// The creation date of a descriptor as text: 2006-03-14-09 15:02:00:00.
void VolumeDateText(const uint8_t* pvd, char* out) {
    const char* d = reinterpret_cast<const char*>(pvd + kPvdCreationDate);
    // Holds 22 characters and the terminator, and out must have room for all 23. The precisions in
    // the format are needed because the digits have no terminators between them: 2006031409150200
    // becomes 2006-03-14-09 15:02:00.
    char text[23];
    std::snprintf(text, sizeof text, "%.4s-%.2s-%.2s-%.2s %.2s:%.2s:%.2s", d, d + 4, d + 6, d + 8, d + 10, d + 12,
                  d + 14);
    std::memcpy(out, text, sizeof text);
}

// Other ISO 9660 descriptors, such as the terminator of type 255, carry the same CD001, so the
// type byte has to be tested too.
bool IsPrimaryDescriptor(const uint8_t* sector) { return sector[0] == 1 && std::memcmp(sector + 1, "CD001", 5) == 0; }

}  // namespace

bool ParseCueSheetTracks(std::string_view text, const std::string& sheetPath, CueSheetTracks& out) {
    out = {};
    std::vector<std::string_view> lines;
    CueParser parser{sheetPath, out};
    bool ok = SplitDescriptorLines(text, lines);
    for (size_t i = 0; ok && i < lines.size(); ++i) ok = parser.Line(lines[i]);
    if (!ok || out.dataPath.empty() || out.tracks.empty() || !parser.SettleIndex0()) {
        // Saved first because the reset wipes it: a failed parse hands back the reason but no
        // half-filled track list.
        const uint32_t error = out.error;
        out = {};
        out.error = error;
        return false;
    }
    return true;
}

bool StoresRawSectors(const CueSheetTracks& sheet) {
    for (const auto& t : sheet.tracks)
        if (t.sectorSize != kRawSectorSize) return false;
    return true;
}

uint32_t LocateSheetData(const CueSheetTracks& sheet, CorvinRAWFile& file, SheetData& out) {
    out = {};
    if (file.Seek(0, 0, 2) != 0) return kErrReadImageData;
    const uint64_t fileSize = file.Tell();
    if (!sheet.wave) {
        out.bytes = fileSize;
        return 0;
    }
    // A short read is reported as a failure, so the chunk search is not handed a partly filled
    // buffer as good.
    const auto read = [&file](uint64_t at, void* into, size_t bytes) { return file.ReadAt(at, into, bytes) == bytes; };
    return FindCdWaveData(read, fileSize, out.offset, out.bytes) == CdWaveLookup::kFound ? 0 : kErrCueWaveFormat;
}

CorvinCUEFile::CorvinCUEFile() { readOnly = true; }

CorvinCUEFile::~CorvinCUEFile() {
    // Runs this class's Close while its members still exist. It leaves raw null, so the base
    // destructor has nothing left to close.
    if (IsOpen()) Close();
}

bool CorvinCUEFile::Open(const char* path, const char*) {
    if (IsOpen()) Close();
    openError = 0;
    std::string text;
    if (!path || !ReadDescriptorFile(path, text)) return false;
    return OpenSheetText(text, path);
}

bool CorvinCUEFile::OpenSheetText(std::string_view text, const std::string& sheetPath) {
    if (IsOpen()) Close();
    openError = 0;
    CueSheetTracks sheet;
    if (!ParseCueSheetTracks(text, sheetPath, sheet)) {
        openError = sheet.error;
        return false;
    }
    // The data file is read as raw sectors, one every 2352 bytes.
    if (!StoresRawSectors(sheet)) return false;
    raw = OpenRegularFile(sheet.dataPath);
    if (!raw) return false;
    // Set before FindVolumes, whose reads go through ReadRawAt: only with this flag are they held
    // to the data range and made without placing the stream.
    hostRaw_ = true;
    if (const uint32_t error = LocateSheetData(sheet, *raw, data); error != 0) {
        Close();
        openError = error;
        return false;
    }
    size = data.bytes;
    // A partial sector at the end is not counted: 235700 bytes give 100 sectors, with 500 bytes
    // left over. size stays the raw byte count; the length that readers see is LogicalSize.
    sectorCount = size / kRawSectorSize;
    dataPath = sheet.dataPath;
    for (const auto& t : sheet.tracks) {
        // A start equal to the count is already past the end: with 300 sectors the last usable
        // start is 299.
        if (t.start >= sectorCount) {
            Close();
            openError = kErrCueTrackPastData;
            return false;
        }
        if (!tracks.Append(t)) {
            Close();
            return false;
        }
    }
    // Comes before ChooseSession, because BuildVolumeArea relies on the hasVolume marks.
    FindVolumes();
    if (!ChooseSession()) {
        Close();
        return false;
    }
    return true;
}

void CorvinCUEFile::FindVolumes() {
    std::array<uint8_t, kUserDataSize> sector{};
    for (auto& t : tracks) {
        if (t.mode != kCueMode1 && t.mode != kCueMode2) continue;
        // Counted from the track's own start. For a Mode 1 track at 0 this is 16 * 2352 + 16 =
        // 37648; for Mode 2 it is 37656.
        const uint64_t at = (uint64_t{t.start} + kFirstDescriptorSector) * kRawSectorSize + (t.mode == kCueMode1 ? 16 : 24);
        // A failed read only leaves the track unmarked, so a track too short to reach its sector
        // 16 does not stop the open.
        if (!ReadRawAt(at, sector.data(), kUserDataSize) || !IsPrimaryDescriptor(sector.data())) continue;
        t.hasVolume = 1;
        VolumeDateText(sector.data(), t.volumeDate);
    }
}

bool CorvinCUEFile::ChooseSession() {
    if (tracks.IsEmpty()) return true;
    // The last track's session is the default, and the callback may replace it in place. An image
    // whose last track is in session 1 is never asked about.
    uint32_t session = tracks[tracks.Count() - 1].session;
    if (session != 1 && queryCallback && queryCallback(this, kQuerySession, raw, &session) != 0) {
        cancelled = true;
        return false;
    }
    // The result is not needed: a session that starts with an audio track keeps no descriptors,
    // and the open still succeeds.
    BuildVolumeArea(session);
    return true;
}

// Makes a later session mountable: its descriptors are copied from its own start and then served
// from logical sector 16 on. With a first track at 12000, raw sector 12016 answers for logical
// sector 16, while sectors outside the kept range still map to the raw sector of the same number.
bool CorvinCUEFile::BuildVolumeArea(uint32_t session) {
    const _CUE_TRACK_INFO* first = nullptr;
    for (const auto& t : tracks)
        if (t.session == session) {
            first = &t;
            break;
        }
    if (!first || (first->mode != kCueMode1 && first->mode != kCueMode2)) return false;
    const uint32_t offset = first->mode == kCueMode1 ? 16 : 24;
    uint64_t sector = uint64_t{first->start} + kFirstDescriptorSector;
    volumeArea.clear();
    std::array<uint8_t, kUserDataSize> data{};
    auto readNext = [&] { return ReadRawAt(sector * kRawSectorSize + offset, data.data(), kUserDataSize); };
    if (first->hasVolume) {
        // Ends at the size limit, at a failed read or at a sector without CD001, which is not
        // consumed. The terminator (type 255) is kept as the last of the set.
        while (volumeArea.size() < kMaxVolumeAreaSectors && readNext() && std::memcmp(data.data() + 1, "CD001", 5) == 0) {
            volumeArea.push_back(data);
            ++sector;
            if (data[0] == 255) break;
        }
    }
    bool firstOfRun = true;
    while (volumeArea.size() < kMaxVolumeAreaSectors && readNext()) {
        const bool nsr = std::memcmp(data.data() + 1, "NSR0", 4) == 0;
        const bool tea = std::memcmp(data.data() + 1, "TEA01", 5) == 0;
        if (firstOfRun && !nsr) break;
        if (!nsr && !tea && std::memcmp(data.data() + 1, "BOOT2", 5) != 0) break;
        volumeArea.push_back(data);
        ++sector;
        firstOfRun = false;
        if (tea) break;
    }
    return true;
}

bool CorvinCUEFile::ReadRawAt(uint64_t offset, void* out, uint32_t bytes) {
    if (!raw || offset > INT64_MAX) return false;
    // The sheet's sectors are the file's data part alone: a WAVE file's
    // header and the chunks after its samples are never read as sectors.
    if (hostRaw_)
        return offset <= data.bytes && bytes <= data.bytes - offset &&
               raw->ReadAt(data.offset + offset, out, bytes) == bytes;
    // This path places the stream and then reads it, so two calls at once would disturb each
    // other. ReadAt therefore sends such readers through the base class and its lock.
    const int64_t at = static_cast<int64_t>(offset);
    return raw->Seek(SeekLow(at), SeekHigh(at), 0) == 0 && raw->Read(out, 1, bytes) == bytes;
}

int CorvinCUEFile::FindTrack(uint64_t sector, uint32_t& userDataOffset) const {
    if (sector >= sectorCount) return -1;
    // There is no early exit, as the last match wins. A sector before the first track's start has
    // no match and gives -1.
    int found = -1;
    for (int i = 0; i < tracks.Count(); ++i)
        if (tracks[i].start <= sector) found = i;
    if (found < 0) return -1;
    const uint32_t mode = tracks[found].mode;
    // Mode 1 user data follows 12 sync and 4 header bytes, and Mode 2 adds 8 bytes of subheader.
    // Audio and MODE0 are served from the first byte, so 2048 of their 2352 bytes appear.
    userDataOffset = mode == kCueMode1 ? 16 : mode == kCueMode2 ? 24 : 0;
    return found;
}

uint32_t CorvinCUEFile::WholeSectorRun(uint64_t sector, int track, uint32_t wanted) const {
    // Runs stay inside one track and clear of the kept volume descriptors.
    if (sector < kFirstDescriptorSector + volumeArea.size()) return 0;
    uint64_t end = sectorCount;
    if (track + 1 < tracks.Count()) end = std::min<uint64_t>(end, tracks[track + 1].start);
    // Keeps the unsigned subtraction below from wrapping. With 100 sectors wanted and 10 left
    // before the next track the run is 10; with 500 left the cap makes it 64.
    if (end <= sector) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>({wanted, kRawRunSectors, end - sector}));
}

bool CorvinCUEFile::ReadUserRun(uint64_t sector, uint32_t count, uint32_t userDataOffset, uint8_t* out) {
    // Every byte is read before it is used, so the buffer is left unset.
    const size_t rawBytes = size_t{count} * kRawSectorSize;
    // Hides the member raw, which ReadRawAt still uses. A full run of 64 sectors takes 150528
    // bytes.
    std::unique_ptr<uint8_t[]> raw(new uint8_t[rawBytes]);
    if (!ReadRawAt(sector * kRawSectorSize, raw.get(), static_cast<uint32_t>(rawBytes))) return false;
    // One offset fits the whole run, because WholeSectorRun does not cross into another track.
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(out + size_t{i} * kUserDataSize, raw.get() + size_t{i} * kRawSectorSize + userDataOffset, kUserDataSize);
    return true;
}

uint32_t CorvinCUEFile::Read(void* buffer, uint32_t bytes) {
    if (!raw || bytes == 0) return 0;
    const uint32_t done = ReadFrom(position, static_cast<uint8_t*>(buffer), bytes);
    // Advances by what was delivered, so after a short read the position rests on the first byte
    // that could not be read.
    position += done;
    return done;
}

uint32_t CorvinCUEFile::ReadAt(uint64_t offset, void* buffer, uint32_t bytes) {
    // The base version saves and restores the position around Seek and Read under its lock; the
    // path below does not touch the position and needs no lock.
    if (!hostRaw_) return CorvinFile::ReadAt(offset, buffer, bytes);
    if (!raw || bytes == 0) return 0;
    return ReadFrom(offset, static_cast<uint8_t*>(buffer), bytes);
}

// Splits a request at sector bounds. With no kept descriptors and all in one track, 10000 bytes
// from 41864 start 904 bytes into sector 20: 1144 bytes finish that sector, sectors 21 to 24 come
// as one run of 8192, and the last 664 come from sector 25.
uint32_t CorvinCUEFile::ReadFrom(uint64_t at, uint8_t* out, uint32_t bytes) {
    uint32_t done = 0;
    while (done < bytes) {
        const uint64_t sector = at / kUserDataSize;
        const uint32_t inSector = static_cast<uint32_t>(at % kUserDataSize);
        const uint32_t take = std::min(bytes - done, kUserDataSize - inSector);
        uint32_t offset = 0;
        const int track = FindTrack(sector, offset);
        if (track < 0) break;
        if (sector >= kFirstDescriptorSector && sector - kFirstDescriptorSector < volumeArea.size()) {
            std::memcpy(out + done, volumeArea[sector - kFirstDescriptorSector].data() + inSector, take);
        } else if (const uint32_t run = inSector == 0 ? WholeSectorRun(sector, track, (bytes - done) / kUserDataSize) : 0;
                   run > 1 && ReadUserRun(sector, run, offset, out + done)) {
            // Reached only when the whole run was read. If it failed, the branch below tries its
            // first sector alone, so delivery ends at the sector that cannot be read and not at
            // the start of the run.
            done += run * kUserDataSize;
            at += run * kUserDataSize;
            continue;
        } else if (!ReadRawAt(sector * kRawSectorSize + offset + inSector, out + done, take)) {
            break;
        }
        done += take;
        at += take;
    }
    return done;
}

uint32_t CorvinCUEFile::Write(const void*, uint32_t) { return 0; }

int CorvinCUEFile::Seek(uint32_t low, int32_t high, int origin) {
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(position); break;
    case 2: base = static_cast<int64_t>(LogicalSize()); break;
    default: return kSeekFailed;
    }
    uint64_t target = 0;
    // On overflow the position is left as it was.
    if (!ResolveSeekTarget(base, SeekOffset(low, high), target)) return kSeekFailed;
    // With 300 sectors the logical size is 614400, so a seek to 700000 lands there and the next
    // Read returns 0.
    position = std::min(target, LogicalSize());
    return kSeekDone;
}

uint64_t CorvinCUEFile::Tell() { return position; }

void CorvinCUEFile::Close() {
    // Releases the stream first; the rest returns to the unopened state, so the object can be
    // opened again without tracks or descriptors of the last image. openError is not touched and
    // can still be read afterwards.
    CorvinFile::Close();
    dataPath.clear();
    data = {};
    tracks.Clear();
    volumeAreaFlag = 0;
    volumeArea.clear();
    position = 0;
    sectorCount = 0;
    hostRaw_ = false;
}

bool CorvinCUEFile::Create(const char*) { return false; }

bool HasOnlyAudioTracks(const CorvinCUEFile* file) {
    if (file == nullptr || file->tracks.IsEmpty()) return false;
    // A MODE0 track counts as data here, although FindVolumes passes it over.
    for (const auto& t : file->tracks)
        if (t.mode != kCueAudio) return false;
    return true;
}
