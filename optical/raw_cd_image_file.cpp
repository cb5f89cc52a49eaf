/*
 * Turns the disc in a drive into a track table that the base class reads like an image, and passes
 * writes on to the drive. Open finds the drive from the numbers in a device path block;
 * ReadDiscLayout then collects TOC entries, builds a layout from them and puts a CorvinRAWCD
 * stream under it. The entries come from the full TOC or, failing that, from per-track queries put
 * into the same form, and CompleteTracks checks both alike. Writes go through driveStream_ and
 * then refresh what is held in memory.
 */
#include "optical/raw_cd_image_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/byte_order.h"
#include "containers/image_factory.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_commands.h"
#include "optical/cdc_track_queries.h"

namespace {

constexpr uint8_t kTocFormatTrack = 0;
constexpr uint8_t kTocFormatFull = 2;
constexpr uint8_t kAdrMask = 0xF0;
constexpr uint8_t kAdr5 = 0x50;             // pointers to other sessions and the like
constexpr uint8_t kMadeUpAdrControl = 0x14;  // ADR 1, data track
constexpr uint8_t kDataModeUnknown = 15;
constexpr uint32_t kRawModeByte = 15;
constexpr uint32_t kTocFirstStart = 8;       // the first descriptor's start in a format 0 answer
constexpr uint32_t kTocFirstDescriptorEnd = 12;
constexpr uint32_t kPregapSlack = 2;         // run-out blocks ending a written track
constexpr uint32_t kDefaultPregap = 150;
constexpr uint32_t kFirstKeptSector = 16;
constexpr uint32_t kLayoutDriveName = 3;
// The name a window shows for an opened disc; it ends before the drive's number.
constexpr char kLayoutDriveText[] = "CD/DVD Disc";
// The text takes 12 bytes with its terminator, so it fills offsets 3 to 14 and stays clear of the
// number at 16.
static_assert(kLayoutDriveName + sizeof(kLayoutDriveText) <= kDevicePathDrive);
// The highest frame address a TOC entry can carry.
constexpr uint64_t kLargestFrames = uint64_t{255} * 256 * kFramesPerMinute;

_CORVIN_TRACK_STRUCTURE Point(uint8_t session, uint8_t point) {
    _CORVIN_TRACK_STRUCTURE e;
    e.session = session;
    e.adrControl = kMadeUpAdrControl;
    e.point = point;
    return e;
}

bool FromFullToc(_CDC_HANDLE1* drive, std::vector<_CORVIN_TRACK_STRUCTURE>& entries) {
    std::vector<uint8_t> toc(kRawCdFullTocLength);
    if (!ScsiReadToc(drive, kTocFormatFull, 0, toc.data(), kRawCdFullTocLength)) return false;
    const uint32_t length = ReadBe16(toc.data());
    if (length < 2) return false;
    // The length field does not count its own two bytes: 46 means 48 bytes, of which 4 are header,
    // leaving 4 descriptors of 11. Bounding by the buffer size keeps the loop inside toc when the
    // drive reports more than was asked for.
    const uint32_t available = std::min<uint32_t>(length + 2, kRawCdFullTocLength);
    const uint32_t count = (available - 4) / kFullTocDescriptorLength;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = toc.data() + 4 + i * kFullTocDescriptorLength;
        if ((d[1] & kAdrMask) == kAdr5) continue;
        _CORVIN_TRACK_STRUCTURE e;
        e.session = d[0];
        e.adrControl = d[1];
        e.tno = d[2];
        e.point = d[3];
        e.amin = d[4];
        e.asec = d[5];
        e.aframe = d[6];
        e.pminExtension = d[7];
        e.pmin = d[8];
        e.psec = d[9];
        e.pframe = d[10];
        entries.push_back(e);
    }
    return true;
}

// A session being made up from track information.
struct OpenSession {
    uint8_t number = 1;
    uint8_t first = 0;
    uint8_t last = 0;
    uint64_t leadOut = 0;
    size_t points = 0;  // index of its A0 entry
};

// The three points go in ahead of the session's tracks, unfinished, because first track, last
// track and lead-out are known only once the tracks have been seen; CloseSession completes them.
// Their place is kept as an index since the vector may move its storage as it grows.
void StartSession(std::vector<_CORVIN_TRACK_STRUCTURE>& entries, OpenSession& s, uint8_t number) {
    s = OpenSession{number, 0, 0, 0, entries.size()};
    entries.push_back(Point(number, kPointFirstTrack));
    entries.push_back(Point(number, kPointLastTrack));
    entries.push_back(Point(number, kPointLeadOut));
}

bool CloseSession(std::vector<_CORVIN_TRACK_STRUCTURE>& entries, const OpenSession& s) {
    // Refuses a session with no track or no known end. The sum is checked in 64 bits, so the cast
    // below loses nothing.
    if (s.first == 0 || s.last == 0 || s.leadOut == 0 || s.leadOut + kLbaZeroFrames > kLargestFrames) return false;
    entries[s.points].pmin = s.first;
    entries[s.points + 1].pmin = s.last;
    FramesToTocEntry(entries[s.points + 2], static_cast<uint32_t>(s.leadOut + kLbaZeroFrames));
    return true;
}

bool AddTrack(std::vector<_CORVIN_TRACK_STRUCTURE>& entries, OpenSession& s, uint8_t track, uint64_t start) {
    if (start + kLbaZeroFrames > kLargestFrames) return false;
    _CORVIN_TRACK_STRUCTURE e = Point(s.number, track);
    FramesToTocEntry(e, static_cast<uint32_t>(start + kLbaZeroFrames));
    if (s.first == 0) s.first = track;
    s.last = track;
    entries.push_back(e);
    return true;
}

bool FromTrackInformation(_CDC_HANDLE1* drive, std::vector<_CORVIN_TRACK_STRUCTURE>& entries) {
    _Array<_CDC_DEVICE_PROFILE> profiles(16);
    uint16_t current = 0;
    if (!CdcGetProfiles(drive, profiles, &current)) return false;
    _CDC_DISC_INFO disc{};
    if (!CdcReadDiscInfo(drive, disc)) return false;
    if (disc.discStatus == 0 && disc.lastSessionState == 0) return false;
    const uint32_t tracks = disc.lastTrackLastSession;
    if (tracks > kMaxTrackNumber) return false;
    OpenSession session;
    StartSession(entries, session, 1);
    std::vector<uint8_t> answer(kRawCdTrackInfoLength);
    for (uint32_t j = 1; j <= tracks; ++j) {
        _CDC_TRACK_INFO info{};
        if (ScsiReadTrackInformationRaw(drive, j, kCdcTrackAddressNumber, answer.data(), kRawCdTrackInfoLength) &&
            CdcDecodeTrackInfo(answer.data(), kRawCdTrackInfoLength, info)) {
            // The track the drive would write next, or one with nothing in it, ends the disc.
            if (info.nextWritableValid && info.trackStart == info.nextWritable) break;
            if (info.lastRecordedValid && info.lastRecorded == 0) break;
            if (info.sessionNumber == 0 || info.sessionNumber > kMaxSessionNumber) return false;
            // A track that ends the loop has left it by now, so a session holding nothing recorded
            // is not opened. Session numbers may jump ahead but not go back, and the old session
            // must close before the next one starts.
            if (info.sessionNumber != session.number) {
                if (info.sessionNumber < session.number || !CloseSession(entries, session)) return false;
                StartSession(entries, session, info.sessionNumber);
            }
            // Later tracks overwrite the lead-out, so the session ends where its last track does:
            // a last track at 1000 with 500 blocks gives 1500.
            session.leadOut = uint64_t{info.trackStart} + info.trackSize;
            if (!AddTrack(entries, session, static_cast<uint8_t>(j), info.trackStart)) return false;
            continue;
        }
        // Without usable track information the TOC still gives the start, and the track joins the
        // current session. The answer must hold the 4 header bytes and one whole 8-byte
        // descriptor.
        uint8_t toc[kRawCdFullTocLength] = {};
        if (!ScsiReadToc(drive, kTocFormatTrack, static_cast<uint8_t>(j), toc, sizeof(toc))) return false;
        const uint32_t length = ReadBe16(toc);
        if (length == 0 || length + 2 < kTocFirstDescriptorEnd) return false;
        // The end of this track is unknown. Zero marks that until a later track supplies an end
        // or, after the loop, the drive's capacity does.
        session.leadOut = 0;
        if (!AddTrack(entries, session, static_cast<uint8_t>(j), ReadBe32(toc + kTocFirstStart))) return false;
    }
    if (session.leadOut == 0 && session.last != 0) {
        uint32_t lastBlock = 0, blockLength = 0;
        // The disc ends after the last block READ CAPACITY names.
        if (CdcReadCapacity(drive, lastBlock, blockLength)) session.leadOut = uint64_t{lastBlock} + 1;
    }
    return CloseSession(entries, session);
}

// Frames of the lead-out of each session; 0 for a session without one.
bool SessionLeadOuts(const std::vector<_CORVIN_TRACK_STRUCTURE>& entries, std::vector<uint32_t>& leadOuts) {
    leadOuts.assign(kMaxSessionNumber + 1, 0);
    uint32_t session = 0, tracks = 0, lastPoint = 0;
    if (entries.size() > kMaxLayoutRecords) return false;
    for (const auto& e : entries) {
        if (e.session == 0 || e.session > kMaxSessionNumber || e.session < session) return false;
        // Track numbers must rise strictly within a session, which also rules out duplicates,
        // while tracks counts over the whole disc.
        if (e.session != session) lastPoint = 0;
        session = e.session;
        if (e.IsTrack() && e.Adr() != 1) return false;  // a track the stream would not know
        if (e.Adr() != 1) continue;
        if (e.point == kPointLeadOut) {
            if (leadOuts[e.session] != 0) return false;  // one lead-out a session
            leadOuts[e.session] = TocEntryFrames(e);
        }
        if (e.IsTrack()) {
            if (++tracks > kMaxTrackNumber || e.point <= lastPoint) return false;
            lastPoint = e.point;
        }
    }
    return tracks != 0;
}

// Length, mode, pregap and sector description of every track.
bool CompleteTracks(_CDC_HANDLE1* drive, bool canReadRaw, std::vector<_CORVIN_TRACK_STRUCTURE>& entries) {
    std::vector<uint32_t> leadOuts;
    if (!SessionLeadOuts(entries, leadOuts)) return false;
    const _CORVIN_TRACK_STRUCTURE* previous = nullptr;
    for (size_t i = 0; i < entries.size(); ++i) {
        _CORVIN_TRACK_STRUCTURE& e = entries[i];
        if (!e.IsTrack()) continue;
        // A session without a lead-out has 0 here, so the comparison below rejects its tracks too.
        // Passing it also keeps the two subtractions that follow from wrapping.
        const uint32_t frames = TocEntryFrames(e), leadOut = leadOuts[e.session];
        // Every track lies inside its session, before the session's lead-out.
        if (frames < kLbaZeroFrames || frames >= leadOut) return false;
        const uint32_t lba = frames - kLbaZeroFrames, room = leadOut - frames;
        uint32_t length = 0;
        _CDC_TRACK_INFO info{};
        if (ScsiReadTrackInformation(drive, e.point, kCdcTrackAddressNumber, info)) {
            length = info.trackSize != 0 ? std::min(info.trackSize, room) : room;
            e.mode = e.IsData() ? info.dataMode : kModeAudio;
        } else {
            // With no track information, a track runs up to the next entry if that is a track of
            // the same session, else to the lead-out. A next start at or before this one gives
            // length 0, which fails below.
            const bool nextInSession = i + 1 < entries.size() && entries[i + 1].IsTrack() &&
                                       entries[i + 1].session == e.session && entries[i + 1].Adr() == 1;
            const uint32_t next = nextInSession ? TocEntryFrames(entries[i + 1]) : leadOut;
            length = next > frames ? std::min(next - frames, room) : 0;
            e.mode = e.IsData() ? 1 : kModeAudio;
        }
        if (length == 0) return false;
        if (e.IsData() && !canReadRaw) {
            e.mode = 1;  // READ(10) delivers user data only, framed as Mode 1
        } else if (e.IsData() && e.mode != 1 && e.mode != 2) {
            // The drive named neither mode 1 nor mode 2, so the track's first raw sector decides
            // by its mode byte, which follows 12 sync and 3 address bytes. A failed read or
            // another value falls back to 1.
            uint8_t sector[kRawSectorSize];
            const bool read = ReadRawSectors(drive, lba, 1, sector, sizeof(sector), true) == 1;
            e.mode = read && (sector[kRawModeByte] == 1 || sector[kRawModeByte] == 2) ? sector[kRawModeByte] : 1;
        }
        e.length = length;
        e.pregap = kDefaultPregap;
        if (previous != nullptr && previous->session == e.session) {
            // A track at 1152 after one at 0 with 1000 sectors gets 1152 - 0 - 1000 - 2 = 150.
            // Tracks that touch give -2, hence the signed type and the clamp to 0. The first track
            // of a session keeps the default.
            const int64_t gap = int64_t{lba} - (int64_t{TocEntryFrames(*previous)} - kLbaZeroFrames) -
                                previous->length - kPregapSlack;
            e.pregap = static_cast<uint32_t>(std::clamp<int64_t>(gap, 0, lba));
        }
        e.fileOffset = uint64_t{lba} * kRawSectorSize;
        e.stride = kRawSectorSize;
        e.mainSize = kRawSectorSize;
        if (!DescribeTrackSectors(e)) return false;
        previous = &e;
    }
    return true;
}

}  // namespace

DevicePathBlock BuildDevicePathBlock(uint32_t driveNumber, uint32_t maxTransfer) {
    DevicePathBlock block{};
    std::memcpy(block.data(), kDevicePathPrefix, sizeof(kDevicePathPrefix) - 1);
    std::memcpy(block.data() + kLayoutDriveName, kLayoutDriveText, sizeof(kLayoutDriveText) - 1);
    PutLe32(reinterpret_cast<uint8_t*>(block.data()) + kDevicePathDrive, driveNumber);
    PutLe32(reinterpret_cast<uint8_t*>(block.data()) + kDevicePathValue, maxTransfer);
    return block;
}

bool ReadDiscEntries(_CDC_HANDLE1* drive, bool canReadRaw, std::vector<_CORVIN_TRACK_STRUCTURE>& entries) {
    entries.clear();
    // Track information is the fallback for a full TOC that cannot be read, not for one whose
    // entries fail CompleteTracks.
    bool found = ScsiHasFeature(drive, kCdcFeatureCdRead) && FromFullToc(drive, entries);
    if (!found) {
        entries.clear();
        found = FromTrackInformation(drive, entries);
    }
    // FromTrackInformation can fail with entries already added, so a failure hands back an empty
    // list.
    if (!found || !CompleteTracks(drive, canReadRaw, entries)) {
        entries.clear();
        return false;
    }
    return true;
}

CorvinRawCDImageFile::~CorvinRawCDImageFile() {
    if (IsOpen()) Close();
}

bool CorvinRawCDImageFile::Open(const char* path, const char*) {
    if (!IsDevicePath(path)) return false;
    // The numbers lie behind the name's terminator, so path must point to a whole 24-byte block
    // and not just to its visible text.
    const auto* bytes = reinterpret_cast<const uint8_t*>(path);
    const uint32_t number = ReadLe32(bytes + kDevicePathDrive);
    const uint32_t value = ReadLe32(bytes + kDevicePathValue);
    _Array<_CDC_CDROM_INFO> drives(28);
    // Shared while the layout is read, until the stream shares it itself.
    CdcDriveOwners owners;
    if (!CdcGetDeviceList(drives, &owners) || number >= static_cast<uint32_t>(drives.Count())) return false;
    return ReadDiscLayout(drives[static_cast<int>(number)].handle, value);
}

void CorvinRawCDImageFile::Close() {
    // Cleared first, because the raw image owns the stream and the base Close frees it.
    driveStream_ = nullptr;
    CorvinImageFile::Close();
}

bool CorvinRawCDImageFile::ReadDiscLayout(_CDC_HANDLE1* drive, uint32_t value) {
    // Each step may wait on a drive that retries: a stop is looked at
    // between them.
    const auto stopped = [this] { return stopRequested != nullptr && stopRequested->load(); };
    if (drive == nullptr || stopped()) return false;
    bool ready = false;
    if (!CdcTestUnitReady(drive, ready) || !ready || stopped()) return false;
    std::vector<_CORVIN_TRACK_STRUCTURE> entries;
    if (!ReadDiscEntries(drive, ScsiCanReadCd(drive), entries) || stopped()) return false;
    const std::vector<uint8_t> layout = BuildTrackLayout("", "", entries);
    if (layout.empty()) return false;
    // Owned here until BuildTrackTable hands it to the raw image, which is why the two failure
    // paths below delete it under different conditions.
    auto* stream = new CorvinRAWCD();
    stream->SetStopFlag(stopRequested);
    if (!stream->AttachDrive(drive, value) || stopped()) {
        delete stream;
        return false;
    }
    if (!BuildTrackTable(layout, stream)) {
        if (raw == nullptr) delete stream;  // else the raw image took it and Close frees it
        Close();
        return false;
    }
    // Set only once the table stands; until then Write sees null and answers 0.
    driveStream_ = stream;
    readOnly = true;  // never updated in place: a disc has no journal beside it
    return true;
}

void CorvinRawCDImageFile::RefreshKeptSectors(uint64_t sector, uint32_t count, const uint8_t* data) {
    // The cache goes even when count is 0, as after a failed write, because some blocks may have
    // reached the disc by then.
    if (rawImage != nullptr) rawImage->DropCache();
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t s = sector + i;
        // volumeArea starts at sector 16, so sector 18 refreshes its entry 2; sectors outside it
        // are skipped.
        if (s >= kFirstKeptSector && s - kFirstKeptSector < volumeArea.size())
            std::memcpy(volumeArea[s - kFirstKeptSector].data(), data + size_t{i} * kUserDataSize, kUserDataSize);
    }
}

bool CorvinRawCDImageFile::WriteWhole(uint64_t sector, uint32_t count, const uint8_t* data, bool streaming) {
    // Keeps sector + count within 32 bits, which the cast for WriteBlocks needs.
    if (sector > std::numeric_limits<uint32_t>::max() - count) return false;
    const bool ok = driveStream_->WriteBlocks(static_cast<uint32_t>(sector), count, data, streaming) == count;
    RefreshKeptSectors(sector, ok ? count : 0, data);
    return ok;
}

bool CorvinRawCDImageFile::WritePartial(uint64_t sector, uint32_t offset, const uint8_t* data, uint32_t bytes) {
    // FindTrack also tells where the user data begins inside the raw sector; a sector in no track
    // fails. The caller must keep offset + bytes within 2048, as Write does.
    uint32_t userOffset = 0;
    if (FindTrack(sector, userOffset) < 0) return false;
    uint8_t block[kUserDataSize];
    // Without the old bytes the rest of the sector would be lost: write nothing.
    if (!ReadRawAt(sector * kRawSectorSize + userOffset, block, kUserDataSize)) return false;
    std::memcpy(block + offset, data, bytes);
    return WriteWhole(sector, 1, block, true);
}

// Splits the range into a partial head, whole sectors and a partial tail. From position 3000, 6000
// bytes become 1096 bytes at offset 952 of sector 1, then sectors 2 and 3, then 808 bytes of
// sector 4. position and done move only after a part succeeds, so a failure answers the bytes of
// the parts before it.
uint32_t CorvinRawCDImageFile::Write(const void* buffer, uint32_t bytes) {
    // RandomWritable decides here, not readOnly, which ReadDiscLayout sets for any disc it opens.
    if (driveStream_ == nullptr || !driveStream_->RandomWritable() || bytes == 0 || buffer == nullptr) return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    uint64_t sector = position / kUserDataSize;
    const uint32_t offset = static_cast<uint32_t>(position % kUserDataSize);
    if (offset != 0) {
        const uint32_t take = std::min(bytes, kUserDataSize - offset);
        if (!WritePartial(sector, offset, in, take)) return 0;
        done += take;
        position += take;
        ++sector;
    }
    const uint32_t whole = (bytes - done) / kUserDataSize;
    if (whole != 0) {
        // A run reaching past sectorCount is refused as a whole rather than cut short.
        if (sector + whole > sectorCount || !WriteWhole(sector, whole, in + done, false)) return done;
        done += whole * kUserDataSize;
        position += uint64_t{whole} * kUserDataSize;
        sector += whole;
    }
    if (done < bytes) {
        const uint32_t tail = bytes - done;
        if (!WritePartial(sector, 0, in + done, tail)) return done;
        done += tail;
        position += tail;
    }
    return done;
}

CorvinFile* MakeRawCdImageFile() { return new CorvinRawCDImageFile(); }
