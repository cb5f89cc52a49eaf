/*
 * Generates the control files of a Video CD from the document's track list and serves them as file
 * contents. VideoCDFileProvider takes the requests: a query has BuildStructureFile pick a builder
 * by key and keeps the result in the document's openContents, later reads copy from that snapshot,
 * and a close drops it. The builders pre-fill a buffer and then write fields at fixed or
 * track-dependent offsets, so the size functions must agree with the layouts they allocate for.
 * Document track i is numbered i + 2 on the disc, because track 1 holds the file system.
 */
#include "media/vcd_structure_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "common/bcd.h"
#include "common/byte_order.h"
#include "imagemodel/node_file.h"
#include "media/vcd_control.h"

// The extern declarations in the header give these const arrays external linkage; without them
// each would be local to this source file.
const char kKeyInfo[] = "info", kKeyEntries[] = "entries", kKeyLot[] = "lot", kKeyLotX[] = "lot_x",
           kKeyPsd[] = "psd", kKeyPsdX[] = "psd_x", kKeyTracks[] = "tracks", kKeySearch[] = "search",
           kKeyScanData[] = "scandata";

namespace {

// A playing time of 100 minutes or more does not fit three BCD bytes.
constexpr double kMaxPlayingSeconds = 6000.0;
constexpr uint8_t kPsdPlayList = 0x10;
constexpr uint8_t kPsdEndList = 0x1F;
constexpr uint8_t kPsdWaitSeconds = 5;
constexpr uint8_t kTrackPal = 7, kTrackNtsc = 3;

void PutText(uint8_t* p, const char* text, size_t length) { std::memcpy(p, text, length); }

// Minute, second and frame (75ths of the fraction) of a playing time.
void PlayingTime(double seconds, uint8_t* out) {
    // The negated test also turns NaN into 0. A time of 125.5 seconds gives 2 minutes, 5 seconds
    // and frame 37, since 0.5 * 75 is 37.5 and is floored.
    if (!(seconds > 0)) seconds = 0;
    if (seconds >= kMaxPlayingSeconds) {
        out[0] = CdcToBcd(99), out[1] = CdcToBcd(59), out[2] = CdcToBcd(74);
        return;
    }
    const double whole = std::floor(seconds);
    const auto s = static_cast<uint32_t>(whole);
    out[0] = CdcToBcd(static_cast<uint8_t>(s / 60));
    out[1] = CdcToBcd(static_cast<uint8_t>(s % 60));
    out[2] = CdcToBcd(static_cast<uint8_t>(std::min(74.0, std::floor((seconds - whole) * 75))));
}

// Either sign is enough here, the format code or the height; TrackAttributes looks at the height
// only when the code decides nothing.
bool IsPal(const TCorvinMPEGSource& s) {
    return s.videoFormat == 1 || s.videoFormat == 4 || s.height == 288 || s.height == 576;
}

uint8_t Version(const TCorvinVCDControl& doc) { return doc.kind == kVcd20 ? 2 : 1; }
uint8_t Profile(const TCorvinVCDControl& doc) { return doc.kind == kVcd11 ? 1 : 0; }

// One scan point per half second, rounded up: 10.2 seconds give 21 points. A negative duration
// counts as 0.
uint32_t TrackScanPointCount(const TCorvinMPEGSource& s) {
    return static_cast<uint32_t>(std::ceil(2 * std::max(s.duration, 0.0)));
}

// Sums the first n tracks, so n = i gives the time at which track i starts and n = i + 1 the time
// at which it ends.
double TotalDuration(const TCorvinVCDControl& doc, int n) {
    double total = 0;
    for (int i = 0; i < n; ++i) total += std::max(doc.Track(i)->duration, 0.0);
    return total;
}

// An access point as a disc time and a disc sector.
struct DiscPoint {
    double time;
    uint32_t sector;
};

// A track's access points, or its first pack when it has none (a player
// then starts the track from its beginning).
std::vector<DiscPoint> TrackPoints(const TCorvinVCDControl& doc, int track, double timeBase) {
    const TCorvinMPEGSource& s = *doc.Track(track);
    std::vector<DiscPoint> points;
    for (int i = 0; i < s.accessPoints.Count(); ++i)
        points.push_back({s.accessPoints[i].time + timeBase, doc.DiscSector(s.startSector + s.accessPoints[i].pack)});
    if (points.empty()) points.push_back({timeBase, doc.DiscSector(s.startSector)});
    return points;
}

// The point nearest to t: the walk stops at the first point no nearer than
// the best so far, and an equal distance keeps the earlier point.
uint32_t NearestSector(const std::vector<DiscPoint>& points, double t) {
    // points must hold at least one entry and rise in time, or the early break could miss a nearer
    // one. With points at 0, 0.5 and 1 and t = 0.75, the walk reaches 0.5 and stops at 1, which is
    // just as far away.
    size_t best = 0;
    for (size_t i = 1; i < points.size(); ++i) {
        if (std::fabs(points[i].time - t) >= std::fabs(points[best].time - t)) break;
        best = i;
    }
    return points[best].sector;
}

// Disc times include the lead-in, so sector 0 is written as 00:02:00.
void PutSector(uint8_t* p, uint32_t sector) { SectorToMSF(sector + kMsfOffset, p); }

void BuildInfo(const TCorvinVCDControl& doc, std::vector<uint8_t>& out) {
    out.assign(kVcdSectorBytes, 0);
    uint8_t* p = out.data();
    PutText(p, doc.kind == kSvcd ? "SUPERVCD" : "VIDEO_CD", 8);
    p[8] = Version(doc);
    p[9] = Profile(doc);
    // The album id is padded with spaces to 16 bytes and cut there, with no terminator.
    std::memset(p + 10, ' ', 16);
    std::memcpy(p + 10, doc.albumId, std::min<size_t>(16, std::strlen(doc.albumId)));
    PutBe16(p + 26, doc.volumeCount);
    PutBe16(p + 28, doc.volumeNumber);
    if (doc.kind == kVcd11) return;
    // One PAL bit per track, lowest bit first: track index 9 sets bit 1 of p[31].
    for (int i = 0; i < doc.TrackCount(); ++i)
        if (IsPal(*doc.Track(i))) p[30 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    PutBe32(p + 44, PsdSize(doc));
    p[51] = 8;
    PutBe16(p + 52, static_cast<uint32_t>(doc.TrackCount() + 1));
}

void BuildEntries(const TCorvinVCDControl& doc, std::vector<uint8_t>& out) {
    out.assign(kVcdSectorBytes, 0);
    uint8_t* p = out.data();
    PutText(p, "ENTRYVCD", 8);
    p[8] = Version(doc);
    p[9] = Profile(doc);
    PutBe16(p + 10, static_cast<uint32_t>(doc.TrackCount()));
    for (int i = 0; i < doc.TrackCount(); ++i) {
        p[12 + 4 * i] = CdcToBcd(static_cast<uint8_t>(i + 2));
        PutSector(p + 13 + 4 * i, doc.DiscSector(doc.Track(i)->startSector));
    }
}

void BuildLot(const TCorvinVCDControl& doc, std::vector<uint8_t>& out) {
    // Entries without a list keep 0xFFFF. Offsets count units of 8 bytes and a play list takes 16,
    // hence 2 * i: the entry for track index 3 holds 6, which is byte 48 of the PSD.
    out.assign(kLotBytes, 0xFF);
    PutBe16(out.data(), 0);
    for (int i = 0; i < doc.TrackCount(); ++i) PutBe16(out.data() + 2 + 2 * i, static_cast<uint32_t>(2 * i));
}

void BuildPsd(const TCorvinVCDControl& doc, std::vector<uint8_t>& out) {
    const uint32_t size = PsdSize(doc);
    out.assign(size, 0);
    const int n = doc.TrackCount();
    // Each track gets a play list of one item, chained to its neighbours in the same 8-byte units
    // as in BuildLot; 0xFFFF stands for no previous list. With three tracks the size is 56, and
    // the last list's next offset, 6, equals (56 - 8) / 8, so both lead to the end list at byte
    // 48.
    for (int i = 0; i < n; ++i) {
        uint8_t* p = out.data() + kPsdListBytes * i;
        p[0] = kPsdPlayList;
        p[1] = 1;
        PutBe16(p + 2, static_cast<uint32_t>(i + 1));
        PutBe16(p + 4, i == 0 ? 0xFFFF : static_cast<uint32_t>(2 * (i - 1)));
        PutBe16(p + 6, static_cast<uint32_t>(2 * (i + 1)));
        PutBe16(p + 8, (size - kPsdEndListBytes) / 8);
        PutBe16(p + 10, 0);
        p[12] = kPsdWaitSeconds;
        p[13] = 0;
        PutBe16(p + 14, static_cast<uint32_t>(i + 2));
    }
    out[kPsdListBytes * n] = kPsdEndList;
}

// The format code decides first and the height is the fallback; with neither known the system bits
// stay 0. The cast to a byte keeps just the two low bits of the audio layout.
uint8_t TrackAttributes(const TCorvinMPEGSource& s) {
    uint8_t system = 0;
    if (s.videoFormat == 1 || s.videoFormat == 4) system = kTrackPal;
    else if (s.videoFormat == 2 || s.videoFormat == 5) system = kTrackNtsc;
    else if (s.height == 240 || s.height == 480) system = kTrackNtsc;
    else if (s.height == 288 || s.height == 576) system = kTrackPal;
    return static_cast<uint8_t>((s.audioLayout << 6) | (system << 3));
}

void BuildTracks(const TCorvinVCDControl& doc, std::vector<uint8_t>& out) {
    out.assign(kVcdSectorBytes, 0);
    uint8_t* p = out.data();
    PutText(p, "TRACKSVD", 8);
    p[8] = 1;
    const int n = doc.TrackCount();
    p[10] = static_cast<uint8_t>(n);
    // All times come first and the attributes follow, so their place depends on n: three tracks
    // have times at bytes 11 to 19 and attributes at 20 to 22.
    for (int i = 0; i < n; ++i) {
        PlayingTime(doc.Track(i)->duration, p + 11 + 3 * i);
        p[11 + 3 * n + i] = TrackAttributes(*doc.Track(i));
    }
}

void BuildSearch(const TCorvinVCDControl& doc, std::vector<uint8_t>& out) {
    const uint32_t points = ScanPointCount(doc);
    out.assign(SearchSize(doc), 0);
    uint8_t* p = out.data();
    PutText(p, "SEARCHSV", 8);
    p[8] = 1;
    PutBe16(p + 10, points);
    p[12] = 1;
    std::vector<DiscPoint> all;
    for (int i = 0; i < doc.TrackCount(); ++i) {
        // Shifting each track by the length of those before it puts all points on one time line,
        // which the lookups at k / 2 seconds run along.
        const auto track = TrackPoints(doc, i, TotalDuration(doc, i));
        all.insert(all.end(), track.begin(), track.end());
    }
    for (uint32_t k = 0; k < points && !all.empty(); ++k) PutSector(p + 13 + 3 * k, NearestSector(all, k / 2.0));
}

void BuildScanData(const TCorvinVCDControl& doc, std::vector<uint8_t>& out) {
    const int n = doc.TrackCount();
    out.assign(ScanDataSize(doc), 0);
    uint8_t* p = out.data();
    PutText(p, "SCAN_VCD", 8);
    p[8] = 1;
    PutBe16(p + 10, ScanPointCount(doc));
    PutBe16(p + 12, static_cast<uint32_t>(n));
    // Offsets count bytes from the start of the point table: if the first track has 21 points, the
    // second begins at 63.
    uint32_t tableOffset = 0;
    uint8_t* table = p + 18 + 6 * n;
    for (int i = 0; i < n; ++i) {
        // The running end time of each track. fmod wraps it at 100 minutes, where PlayingTime
        // alone would stick at 99:59:74, so 6100 seconds become 01:40:00.
        PlayingTime(std::fmod(TotalDuration(doc, i + 1), kMaxPlayingSeconds), p + 16 + 3 * i);
        p[18 + 3 * n + 3 * i] = static_cast<uint8_t>(i + 2);
        PutBe16(p + 19 + 3 * n + 3 * i, tableOffset);
        const TCorvinMPEGSource& s = *doc.Track(i);
        const auto points = TrackPoints(doc, i, 0);
        const uint32_t count = TrackScanPointCount(s);
        for (uint32_t k = 0; k < count; ++k) PutSector(table + tableOffset + 3 * k, NearestSector(points, k / 2.0));
        tableOffset += 3 * count;
    }
}

}  // namespace

// A minute is 60 * 75 = 4500 sectors: sector 16650 gives 03:42:00. Minutes wrap after 99 to stay
// within two BCD digits.
void SectorToMSF(uint32_t sector, uint8_t* out) {
    out[0] = CdcToBcd(static_cast<uint8_t>(sector / 4500 % 100));
    out[1] = CdcToBcd(static_cast<uint8_t>(sector / 75 % 60));
    out[2] = CdcToBcd(static_cast<uint8_t>(sector % 75));
}

uint32_t PsdSize(const TCorvinVCDControl& doc) {
    return static_cast<uint32_t>(doc.TrackCount()) * kPsdListBytes + kPsdEndListBytes;
}

uint32_t ScanPointCount(const TCorvinVCDControl& doc) {
    return static_cast<uint32_t>(std::ceil(2 * TotalDuration(doc, doc.TrackCount())));
}

uint32_t SearchSize(const TCorvinVCDControl& doc) { return ScanPointCount(doc) * 3 + 13; }

// Rounds each track separately, as BuildScanData fills them: two tracks of 10.2 seconds need 42
// points, one more than rounding their sum would give.
uint32_t ScanDataSize(const TCorvinVCDControl& doc) {
    uint32_t points = 0;
    for (int i = 0; i < doc.TrackCount(); ++i) points += TrackScanPointCount(*doc.Track(i));
    return static_cast<uint32_t>(doc.TrackCount()) * 6 + 20 + 3 * points;
}

bool BuildStructureFile(const TCorvinVCDControl& doc, const char* key, std::vector<uint8_t>& out) {
    struct Generator {
        const char* key;
        void (*build)(const TCorvinVCDControl&, std::vector<uint8_t>&);
    };
    static constexpr Generator kGenerators[] = {
        {kKeyInfo, BuildInfo},     {kKeyEntries, BuildEntries}, {kKeyLotX, BuildLot},         {kKeyLot, BuildLot},
        {kKeyPsd, BuildPsd},       {kKeyPsdX, BuildPsd},        {kKeyTracks, BuildTracks},    {kKeySearch, BuildSearch},
        {kKeyScanData, BuildScanData},
    };
    // Keys match without regard to case, and an unknown one leaves out untouched.
    for (const auto& g : kGenerators) {
        if (strcasecmp(g.key, key) != 0) continue;
        g.build(doc, out);
        return true;
    }
    return false;
}

// A null buffer makes offsetOrRequest a request code; otherwise it is a byte offset. The result is
// 0 for success and 1 for failure, and state receives the file size on a query or the bytes copied
// on a read.
uint32_t VideoCDFileProvider(QuarnellNodeObject* node, uint32_t offsetOrRequest, void* buffer, uint32_t count,
                             uint32_t* state) {
    auto* file = dynamic_cast<QuarnellNodeFile*>(node);
    auto* doc = file ? dynamic_cast<TCorvinVCDControl*>(file->owner) : nullptr;
    if (!doc || !file->providerKey) return 1;
    const char* key = reinterpret_cast<const char*>(file->providerKey);
    if (!buffer) {
        if (offsetOrRequest == kProviderQuery) {
            std::vector<uint8_t> contents;
            if (!BuildStructureFile(*doc, key, contents)) return 1;
            if (state) *state = static_cast<uint32_t>(contents.size());
            // The snapshot keeps size and bytes steady for the reader even if the track list
            // changes; a second query replaces it.
            doc->openContents[node] = std::move(contents);
            return 0;
        }
        if (offsetOrRequest == kProviderClose || offsetOrRequest == kProviderRelease) {
            doc->openContents.erase(node);
            if (state && offsetOrRequest == kProviderClose) *state = 0;
            return 0;
        }
        return 1;
    }
    const auto open = doc->openContents.find(node);
    if (open == doc->openContents.end()) return 1;
    const auto& contents = open->second;
    // Reading at or past the end succeeds with 0 bytes, and that test also keeps the subtraction
    // from wrapping. In a 2048-byte file, offset 2000 with count 100 copies 48.
    const uint32_t copied =
        offsetOrRequest >= contents.size() ? 0 : std::min<uint32_t>(count, contents.size() - offsetOrRequest);
    if (copied) std::memcpy(buffer, contents.data() + offsetOrRequest, copied);
    if (state) *state = copied;
    return 0;
}
