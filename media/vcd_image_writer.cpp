// Saving a Video-CD document: track 1 written through the image writer into
// a work folder, a 24-byte record per sector of the MPEG tracks, then the
// finished sectors read out into the ".bin" file and the cue sheet written.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "byteio/edc_ecc.h"
#include "byteio/engine_error.h"
#include "byteio/raw_file.h"
#include "common/byte_order.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"
#include "imagemodel/cue_bin_pair.h"
#include "media/track_mpeg_file.h"
#include "media/vcd_control.h"
#include "media/vcd_node_file.h"
#include "media/vcd_structure_files.h"

namespace {

// Raw offset of the primary volume descriptor, which ISO 9660 puts in sector 16.
constexpr uint64_t kPvdRawOffset = 16ull * kRawSectorBytes;
// "CD-XA001" in the primary descriptor's application use area.
constexpr char kCdxaMark[] = "CD-XA001";
constexpr uint32_t kCdxaMarkOffset = kForm2UserOffset + 1024;
// Bytes of a sector after its sync and header, with and without EDC.
constexpr uint32_t kSectorBodyBytes = 2336;
// Subheader twice (8) and user data (2,324); the EDC takes the last 4 of the 2,336.
constexpr uint32_t kSectorNoEdcBytes = 2332;
constexpr uint32_t kSyncHeaderBytes = 16;
constexpr uint32_t kSectorsPerWrite = 256;
// Records gathered before one write to the record file.
constexpr size_t kRecordBatchBytes = 4096 * kVcdSectorRecordBytes;

// Subheaders: file number, channel, submode, coding.
constexpr uint8_t kSubmodeEndOfRecord = 0x01, kSubmodeVideo = 0x02, kSubmodeAudio = 0x04, kSubmodeForm2 = 0x20,
                  kSubmodeRealTime = 0x40;
constexpr uint8_t kCodingVideo = 0x0F, kCodingAudio = 0x7F, kCodingSvcd = 0x80;

bool SeekTo(CorvinRAWFile* raw, uint64_t at) {
    return RawFileSeek(raw, SeekLow(static_cast<int64_t>(at)), SeekHigh(static_cast<int64_t>(at)), 0) == 0;
}

bool ReadAt(CorvinRAWFile* raw, uint64_t at, void* out, size_t length) {
    return SeekTo(raw, at) && RawFileRead(out, 1, length, raw) == length;
}

bool WriteAtRaw(CorvinRAWFile* raw, uint64_t at, const void* data, size_t length) {
    return SeekTo(raw, at) && RawFileWrite(data, 1, length, raw) == length;
}

// The sync pattern is 00, ten FF, 00; then come the three address bytes and mode 2. The address is
// the sector's absolute disc time, hence the added kMsfOffset.
void PutSyncHeader(uint8_t* sector, uint32_t discSector) {
    sector[0] = 0;
    std::memset(sector + 1, 0xFF, 10);
    sector[11] = 0;
    SectorToMSF(discSector + kMsfOffset, sector + 12);
    sector[15] = 2;
}

// A zero Form 1 sector that pads track 1 to its least length.
void MakePaddingSector(uint8_t* sector, uint32_t discSector) {
    std::memset(sector, 0, kRawSectorBytes);
    PutSyncHeader(sector, discSector);
    // The subheader is stored twice, at 16 and 20, and both copies must agree.
    sector[16 + 2] = sector[20 + 2] = 0x08;  // data
    FinishMode2Form1Sector(sector);
}

// Video goes on channel 1, and audio on channel 1 or, for audio streams 1 and 2, on channel 2. The
// last audio pack of stream 0 in track 2 of a VCD gives 2, 1, 0x65, 0x7F, where 0x65 joins real
// time, Form 2, audio and end of record. A pack of none of the tested kinds keeps channel 0 and
// submode 0x60.
void PackSubheader(const TCorvinVCDControl& doc, const _VCD_PACK_INFO& info, uint8_t track, bool last,
                   uint8_t sub[4]) {
    sub[0] = track;
    sub[1] = 0;
    sub[2] = kSubmodeRealTime | kSubmodeForm2;
    sub[3] = 0;
    if (info.kind == kPackVideo || info.kind == kPackPrivate) {
        sub[1] = info.kind == kPackVideo ? 1 : 2;
        sub[2] |= kSubmodeVideo;
        sub[3] = kCodingVideo;
    } else if (info.kind == kPackAudio) {
        sub[1] = info.audio1 || info.audio2 ? 2 : 1;
        sub[2] |= kSubmodeAudio;
        sub[3] = kCodingAudio;
    }
    if (last) sub[2] |= kSubmodeEndOfRecord;
    // Super-VCD has its own file number and coding for the packs built here, so these replace the
    // values chosen above; channel and submode stay.
    if (doc.kind == kSvcd) {
        sub[0] = 1;
        sub[3] = kCodingSvcd;
    }
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The state of one pass over track 1.
struct IsoTrackPass {
    TCorvinVCDControl* doc;
    // True for the first pass, which only measures track 1; its file is deleted.
    bool sizing;
    // Remembers an error met inside the callback, which WriteIsoTrack turns into a failure code.
    bool failed = false;
};

int WriteCode(int error) { return error == ENOSPC ? kErrNoDiskSpace : kErrWriteFile; }

}  // namespace

// Places the files players read at fixed sectors, reports the passes as
// document events, and points the track files' records at their tracks.
uint32_t IsoTrackSaveCallback(CorvinOuputControl* out, void* user, uint32_t kind, uintptr_t value, uintptr_t extra) {
    auto* pass = static_cast<IsoTrackPass*>(user);
    TCorvinVCDControl* doc = pass->doc;
    switch (kind) {
        case kSaveLayoutStart: {
            // Reserves one run at the start of the layout for the files that kSaveLayoutPlace puts
            // there. The run includes its last sector, hence the + 1. Kind 1 stops at the entries
            // file because it has no LOT or PSD.
            const uint32_t last = doc->kind == kVcd11 ? kEntriesSector : kPsdSector;
            if (!out->Allocator() || out->Allocator()->ClaimAt(nullptr, kInfoSector, last + 1 - kInfoSector, true) != 0) {
                pass->failed = true;
                return 0;
            }
            return kSaveLayoutAccepted;
        }
        // Keys are compared by address. Nodes that are not generated files, and generated ones
        // without a fixed sector, return 0 and leave the request untouched.
        case kSaveLayoutPlace: {
            auto* request = reinterpret_cast<_LAYOUT_PLACE*>(value);
            auto* file = dynamic_cast<QuarnellNodeFile*>(request->node);
            if (!file || file->provider != VideoCDFileProvider) return 0;
            const char* key = reinterpret_cast<const char*>(file->providerKey);
            if (key == kKeyInfo) request->sector = kInfoSector;
            else if (key == kKeyEntries) request->sector = kEntriesSector;
            else if (key == kKeyLot) request->sector = kLotSector;
            else if (key == kKeyPsd) request->sector = kPsdSector;
            else return 0;
            return kSaveLayoutAccepted;
        }
        // The writer's value is the amount done and extra the total; the document's events carry
        // them the other way round, total first.
        case kSaveProgress:
            doc->callback && doc->callback(doc, pass->sizing ? 2 : 3, static_cast<int>(extra), static_cast<int>(value));
            return 0;
        // Directory records of the track files are overwritten in the second pass alone, since
        // isoTrackSectors is final only after the first. ISO 9660 keeps the start sector at byte 2
        // of a record and the data length at byte 10, each little-endian and then big-endian.
        case kSaveObject: {
            if (pass->sizing) return 0;
            for (const auto& placeholder : out->virtualObjects) {
                auto* node = dynamic_cast<QuarnellVCDNodeFile*>(placeholder.node);
                if (!node || !node->Source()) continue;
                const TCorvinMPEGSource& s = *node->Source();
                uint8_t both[8];
                PutLe32(both, doc->DiscSector(s.startSector));
                PutBe32(both + 4, doc->DiscSector(s.startSector));
                if (out->WriteAt64(both, placeholder.isoRecordOffset + 2, 8) != 0) pass->failed = true;
                // The file starts at the front margin, so its length covers that margin and the
                // packs, but not the rear margin: 1,000 packs give 1,030 sectors on a VCD.
                const uint32_t length = kVcdSectorBytes * (s.packCount + doc->frontMarginSectors);
                PutLe32(both, length);
                PutBe32(both + 4, length);
                if (out->WriteAt64(both, placeholder.isoRecordOffset + 10, 8) != 0) pass->failed = true;
            }
            return 0;
        }
        default:
            return 0;
    }
}

int TCorvinVCDControl::WriteIsoTrack(const char* isoPath, bool sizing) {
    IsoTrackPass pass{this, sizing};
    // Calls the base class by name; an unqualified call would enter this class's own WriteImage
    // and start another save.
    const int rc = QuarnellControl::WriteImage(isoPath, IsoTrackSaveCallback, &pass);
    if (rc != kErrSuccess) return rc;
    return pass.failed ? kErrFailed : kErrSuccess;
}

// Adds the CD-XA mark to the descriptor of the finished track 1 file and pads the file to
// isoTrackSectors. With 250 sectors written and 300 wanted, sectors 250 to 299 are appended.
bool TCorvinVCDControl::MarkCdxaVolume(const char* isoPath, uint32_t writtenSectors) {
    CorvinRAWFile* raw = RawFileOpen(isoPath, "rb+");
    if (!raw) return false;
    uint8_t sector[kRawSectorBytes];
    bool ok = ReadAt(raw, kPvdRawOffset, sector, sizeof sector);
    if (ok) {
        std::memcpy(sector + kCdxaMarkOffset, kCdxaMark, sizeof kCdxaMark - 1);
        FinishMode2Form1Sector(sector);
        ok = WriteAtRaw(raw, kPvdRawOffset, sector, sizeof sector);
    }
    for (uint32_t s = writtenSectors; ok && s < isoTrackSectors; ++s) {
        MakePaddingSector(sector, s);
        ok = WriteAtRaw(raw, uint64_t{s} * kRawSectorBytes, sector, sizeof sector);
    }
    RawFileClose(raw);
    return ok;
}

// Order matters: track 1 is sized, then written with final track positions, then marked and
// padded, and only then are the sector records made. Files opened before a failure stay open until
// CloseTempFiles runs, which the next call does first.
int TCorvinVCDControl::PrepareTracks(const char* workFolder) {
    CloseTempFiles();
    lastSaveError = 0;
    const std::string folder = workFolder;
    const std::string isoPath = folder + "/tmp_vcdiso.bin", recordPath = folder + "/tmp_vcdtrack.bin";
    // The track files' data lie in tracks 2 onward, not in track 1.
    const int64_t trackBytes = int64_t{totalPacks} * kVcdSectorBytes;
    AddUsedBytes(-trackBytes);
    // Provisional; the size measured by the first pass replaces it.
    isoTrackSectors = UsedSectors();
    int rc = WriteIsoTrack(isoPath.c_str(), true);
    std::remove(isoPath.c_str());
    if (rc == kErrSuccess) {
        isoTrackSectors = std::max(WrittenSectors(), kMinIsoTrackSectors);
        rc = WriteIsoTrack(isoPath.c_str(), false);
    }
    // Restored before the result is looked at, so a failed pass leaves the used total as it was.
    AddUsedBytes(trackBytes);
    if (rc != kErrSuccess) {
        lastSaveError = rc;
        return kVcdFailed;
    }
    if (!MarkCdxaVolume(isoPath.c_str(), WrittenSectors())) {
        lastSaveError = kErrWriteFile;
        return kVcdFailed;
    }
    isoTrackFile = RawFileOpen(isoPath.c_str(), "rb");
    if (!isoTrackFile) return kVcdFailed;
    discImageSectors = isoTrackSectors + nextTrackSector;
    // Reaching the limit is already too much: 359,999 sectors pass, 360,000 do not.
    if (discImageSectors >= kMaxVcdImageSectors) return kVcdFailed;
    trackRecordFile = RawFileOpen(recordPath.c_str(), "wb");
    if (!trackRecordFile) return kVcdFailed;
    recordsWritten = 0;
    pendingRecords.clear();
    for (int i = 0; i < sources.Count(); ++i) {
        // A nonzero result ends the preparation as stopped.
        if (Raise(5, i, 0)) return kVcdStopped;
        if (int result = WriteTrackRecords(i)) return result;
    }
    return FlushRecords() ? kVcdOk : kVcdFailed;
}

// Layout: subheader at 0 and again at 4, track at 8, 64-bit offset at 12, length at 20. Records
// gather in pendingRecords and are written 4,096 at a time, so the caller has to end with
// FlushRecords.
bool TCorvinVCDControl::WriteRecord(const uint8_t subheader[4], uint32_t track, uint64_t offset, uint32_t length) {
    uint8_t record[kVcdSectorRecordBytes];
    std::memcpy(record, subheader, 4);
    std::memcpy(record + 4, subheader, 4);
    PutLe32(record + 8, track);
    PutLe64(record + 12, offset);
    PutLe32(record + 20, length);
    pendingRecords.insert(pendingRecords.end(), record, record + sizeof record);
    ++recordsWritten;
    return pendingRecords.size() < kRecordBatchBytes || FlushRecords();
}

bool TCorvinVCDControl::FlushRecords() {
    const size_t bytes = pendingRecords.size();
    const bool ok = bytes == 0 || RawFileWrite(pendingRecords.data(), 1, bytes, trackRecordFile) == bytes;
    // The batch is dropped even after a failed write, which the callers treat as the end of the
    // preparation.
    pendingRecords.clear();
    return ok;
}

// Makes one record for each sector of the track, in disc order: pregap, front margin, packs, rear
// margin. Their number must equal the track's share of nextTrackSector, 152 + 30 + 1,000 + 45 =
// 1,227 for 1,000 packs on a VCD, because a sector's record is found by its position alone.
int TCorvinVCDControl::WriteTrackRecords(int index) {
    if (index < 0 || index >= sources.Count() || !trackRecordFile) return kVcdOk;
    TCorvinMPEGSource& s = *sources[index];
    const auto t = static_cast<uint8_t>(index + 1);
    const uint8_t pregap[4] = {0, 0, kSubmodeForm2, 0};
    const uint8_t margin[4] = {t, 0, kSubmodeRealTime | kSubmodeForm2, 0};
    const auto progress = [&] { return Raise(6, static_cast<int>(nextTrackSector), static_cast<int>(recordsWritten)); };
    // Track 0 marks a sector without source data; ReadSectorBody leaves its user data zero.
    auto empties = [&](const uint8_t* sub, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            if (!WriteRecord(sub, 0, 0, 0)) return false;
        return true;
    };
    if (!empties(pregap, pregapSectors)) return kVcdFailed;
    if (progress()) return kVcdStopped;
    if (!empties(margin, frontMarginSectors)) return kVcdFailed;
    if (progress()) return kVcdStopped;
    for (uint32_t j = 0; j < s.packCount; ++j) {
        uint64_t offset = 0;
        int length = 0;
        uint8_t sub[kSubheaderBytes];
        // A file source gets a subheader built from the pack's kind; a track source keeps the one
        // read from its sector.
        if (s.IsFileSource()) {
            _VCD_PACK_INFO info;
            // Every pack needs its one sector, or every later sector shifts.
            if (s.LocatePack(j, offset, length, info) != 0) return kVcdFailed;
            PackSubheader(*this, info, t, j + 1 == s.packCount, sub);
        } else if (s.LocateTrackSector(static_cast<int>(j), offset, length, sub) != 0) {
            return kVcdFailed;
        }
        if (!WriteRecord(sub, t, offset, static_cast<uint32_t>(length))) return kVcdFailed;
        if ((j + 1) % kScanProgressPacks == 0 && progress()) return kVcdStopped;
    }
    if (progress()) return kVcdStopped;
    if (!empties(margin, rearMarginSectors)) return kVcdFailed;
    if (progress()) return kVcdStopped;
    return kVcdOk;
}

// Clearing the pointers makes a second call do nothing and lets ForEachSector tell that nothing is
// prepared.
void TCorvinVCDControl::CloseTempFiles() {
    if (isoTrackFile) RawFileClose(isoTrackFile);
    if (trackRecordFile) RawFileClose(trackRecordFile);
    isoTrackFile = trackRecordFile = nullptr;
}

namespace {

// One finished sector after its sync and header (kSectorBodyBytes) from its
// record (null for a sector of track 1); false when a part of it cannot be
// read.
bool ReadSectorBody(TCorvinVCDControl& doc, uint32_t sector, const uint8_t* record, uint8_t* out) {
    // Track 1 already holds complete sectors, so the body is copied with the codes it was written
    // with.
    if (sector < doc.isoTrackSectors)
        return ReadAt(doc.isoTrackFile, uint64_t{sector} * kRawSectorBytes + kSyncHeaderBytes, out, kSectorBodyBytes);
    if (!record) return false;
    std::memcpy(out, record, kSubheaderBytes);
    uint8_t* data = out + kSubheaderBytes;
    // Zeroed first, so a pack shorter than 2,324 bytes is followed by zeros.
    std::memset(data, 0, kForm2UserBytes);
    const uint32_t track = ReadLe32(record + 8);
    const uint64_t offset = ReadLe64(record + 12);
    const uint32_t length = std::min(ReadLe32(record + 20), kForm2UserBytes);
    if (track != 0) {
        if (track > static_cast<uint32_t>(doc.TrackCount())) return false;
        TCorvinMPEGSource& s = *doc.Track(static_cast<int>(track - 1));
        if (s.IsFileSource()) {
            if (!s.ReadFileBytes(offset, data, length)) return false;
        } else {
            CorvinRAWFile* from = s.trackRawFile;
            if (!from) return false;
            // The raw file is shared with the opened image, so its position is put back, also
            // after a failed read.
            const uint64_t before = RawFileTell(from);
            const bool read = ReadAt(from, offset, data, length);
            SeekTo(from, before);
            if (!read) return false;
        }
    }
    // The EDC covers both subheader copies and the data, so it comes last; it lands in bytes 2,332
    // to 2,335.
    PutLe32(out + kSectorNoEdcBytes, ComputeEdc(out, kSectorNoEdcBytes));
    return true;
}

}  // namespace

namespace {

// Delivers the finished sectors [first, first + count) one by one to put,
// reading the records of the run in one piece; the sectors delivered.
template <typename Put>
uint32_t ForEachSector(TCorvinVCDControl& doc, uint32_t first, uint32_t count, Put put) {
    if (!doc.isoTrackFile || !doc.trackRecordFile || first >= doc.discImageSectors) return 0;
    // The check above keeps the subtraction from wrapping, and the clipped count does the same for
    // first + count.
    count = std::min(count, doc.discImageSectors - first);
    // Records exist only for sectors behind track 1. With 300 sectors in track 1, a run of 4 from
    // 298 needs two records, starting at record 0; sectors 298 and 299 get none.
    const uint32_t recordsFrom = std::max(first, doc.isoTrackSectors);
    const uint32_t end = first + count;
    std::vector<uint8_t> records;
    if (end > recordsFrom) {
        records.resize(size_t{end - recordsFrom} * kVcdSectorRecordBytes);
        if (!ReadAt(doc.trackRecordFile, uint64_t{recordsFrom - doc.isoTrackSectors} * kVcdSectorRecordBytes,
                    records.data(), records.size()))
            return 0;
    }
    uint8_t body[kSectorBodyBytes];
    uint32_t done = 0;
    for (; done < count; ++done) {
        const uint32_t sector = first + done;
        const uint8_t* record =
            sector >= recordsFrom ? records.data() + size_t{sector - recordsFrom} * kVcdSectorRecordBytes : nullptr;
        // Ends at the first sector that fails; the count returned covers the ones before it.
        if (!ReadSectorBody(doc, sector, record, body)) break;
        put(done, body);
    }
    return done;
}

}  // namespace

uint32_t TCorvinVCDControl::ReadSectorsRaw(uint32_t first, uint8_t* buffer, uint32_t count) {
    return ForEachSector(*this, first, count, [buffer](uint32_t i, const uint8_t* body) {
        std::memcpy(buffer + size_t{i} * kSectorBodyBytes, body, kSectorBodyBytes);
    });
}

// The body is built in full either way; here the stride is 2,332 and the 4 EDC bytes are dropped.
uint32_t TCorvinVCDControl::ReadSectorsNoEdc(uint32_t first, uint8_t* buffer, uint32_t count) {
    return ForEachSector(*this, first, count, [buffer](uint32_t i, const uint8_t* body) {
        std::memcpy(buffer + size_t{i} * kSectorNoEdcBytes, body, kSectorNoEdcBytes);
    });
}

namespace {

// Forwards the document's events of a save to its progress callback.
struct SaveRecord {
    TCorvinVCDControl* doc;
    SaveProgressCallback callback;
    void* user;
    CorvinOuputControl* out;
    bool sized = false;
    uint32_t sizingTotal = 0;
};

uint32_t Forward(SaveRecord& r, uint32_t kind, uintptr_t value, uintptr_t extra) {
    return r.callback ? r.callback(r.out, r.user, kind, value, extra) : 0;
}

int VCDSaveEventHandler(TCorvinVCDObject* object, int kind, int a, int b) {
    auto* doc = static_cast<TCorvinVCDControl*>(object);
    auto& r = *static_cast<SaveRecord*>(doc->callbackUser);
    switch (kind) {
        // Kind 2 is the sizing pass. Its first event just fixes the total and shows zero progress;
        // later ones report against that stored total.
        case 2:
            if (!r.sized) {
                r.sized = true;
                r.sizingTotal = static_cast<uint32_t>(a);
                Forward(r, kSaveProgress, 0, r.sizingTotal);
            } else {
                Forward(r, 6, reinterpret_cast<uintptr_t>("Preparing data"), static_cast<uint32_t>(b));
                Forward(r, kSaveProgress, static_cast<uint32_t>(b), r.sizingTotal);
            }
            break;
        case 3:
            Forward(r, kSaveProgress, static_cast<uint32_t>(b), static_cast<uint32_t>(a));
            break;
        case 5: {
            const std::string text = "Writing '" + BaseName(doc->Track(a)->path.Text()) + "' track";
            // The text lives until the end of this case, so a callback that keeps it has to copy
            // it.
            Forward(r, 6, reinterpret_cast<uintptr_t>(text.c_str()), 0);
            break;
        }
        case 6:
            Forward(r, kSaveProgress, doc->recordsWritten, doc->nextTrackSector);
            break;
        default:
            break;
    }
    return 0;
}

// Clears the document's save hooks, temporary files and work folder however
// the save ends.
struct SaveScope {
    TCorvinVCDControl* doc;
    std::string workFolder;
    ~SaveScope() {
        doc->CloseTempFiles();
        doc->callback = nullptr;
        doc->callbackUser = nullptr;
        if (!workFolder.empty()) DeleteFolderTree(workFolder.c_str());
    }
};

// Reads up to 256 bodies of 2,336 bytes, puts sync and header before each and writes the batch of
// 2,352-byte sectors in one call. The last batch may be smaller.
int WriteBinFile(TCorvinVCDControl& doc, StagedOutput& out, SaveRecord& r) {
    CorvinRAWFile* bin = out.Raw();
    Forward(r, 6, reinterpret_cast<uintptr_t>("Saving VCD image file ..."), 0);
    Forward(r, kSaveProgress, 0, doc.discImageSectors);
    std::vector<uint8_t> batch(size_t{kSectorsPerWrite} * kRawSectorBytes);
    std::vector<uint8_t> bodies(size_t{kSectorsPerWrite} * kSectorBodyBytes);
    int rc = kVcdOk;
    for (uint32_t s = 0; s < doc.discImageSectors && rc == kVcdOk; s += kSectorsPerWrite) {
        const uint32_t n = std::min(kSectorsPerWrite, doc.discImageSectors - s);
        if (doc.ReadSectorsRaw(s, bodies.data(), n) != n) {
            // A source that shrank or cannot be read ends the save.
            doc.lastSaveError = kErrReadImageFile;
            rc = kVcdStopped;
            break;
        }
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t* sector = batch.data() + size_t{i} * kRawSectorBytes;
            PutSyncHeader(sector, s + i);
            std::memcpy(sector + kSyncHeaderBytes, bodies.data() + size_t{i} * kSectorBodyBytes, kSectorBodyBytes);
        }
        if (rc == kVcdOk && RawFileWrite(batch.data(), 1, size_t{n} * kRawSectorBytes, bin) != size_t{n} * kRawSectorBytes) {
            // errno is read straight after the write, before another call can change it.
            doc.lastSaveError = WriteCode(errno);
            rc = kVcdFailed;
        }
        Forward(r, kSaveProgress, s, doc.discImageSectors);
    }
    return rc;
}

// Index times count from the start of the ".bin" file, so kMsfOffset is not added. Sector 452
// gives 0 minutes, 6 seconds (450 sectors) and frame 2: 00:06:02. The MPEG tracks are numbered
// from 02, behind the ISO track.
std::string CueSheetText(TCorvinVCDControl& doc, const std::string& binPath) {
    std::string text = "FILE \"" + BaseName(binPath) + "\" BINARY\r\n   TRACK 01 MODE2/2352\r\n      INDEX 01 00:00:00\r\n";
    for (int j = 0; j < doc.TrackCount(); ++j) {
        const uint32_t n = doc.DiscSector(doc.Track(j)->startSector);
        char line[64];
        std::snprintf(line, sizeof line, "   TRACK %02d MODE2/2352\r\n      INDEX 01 %02u:%02u:%02u\r\n", j + 2,
                      n / 4500, n / 75 % 60, n % 75);
        text += line;
    }
    return text;
}

}  // namespace

int TCorvinVCDControl::WriteImage(const char* path, SaveProgressCallback progress, void* user) {
    lastSaveError = 0;
    if (!path || !*path) return kVcdOutputNotCreated;
    const std::string sheet = path;
    // The sheet and its ".bin" must be two files.
    if (EndsWithBin(sheet)) return kVcdOutputNotCreated;
    const std::string binPath = BinBesideSheet(sheet);
    // Set up before the hooks and files, so each return below cleans up through its destructor.
    SaveScope scope{this, CreateTempFolder().Text()};
    if (scope.workFolder.empty()) return kVcdFailed;
    CorvinOuputControl out(this, progress, user);
    SaveRecord record{this, progress, user, &out};
    callback = VCDSaveEventHandler;
    callbackUser = &record;
    if (int rc = PrepareTracks(scope.workFolder.c_str())) return rc;
    // Whoever opens the sheet finds the old pair or the new one, whenever
    // the save stops.
    CueBinPair pair(binPath, sheet);
    // The output files are created only after the preparation succeeded, so a failed one does not
    // touch them.
    if (!pair.Create()) return kVcdOutputNotCreated;
    if (int rc = WriteBinFile(*this, pair.Data(), record)) return rc;
    if (pair.Commit([this](const std::string& bin) { return CueSheetText(*this, bin); }) != 0) {
        lastSaveError = kErrWriteFile;
        return kVcdFailed;
    }
    return kVcdOk;
}
