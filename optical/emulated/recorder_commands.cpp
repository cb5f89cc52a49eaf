// The emulated drive's recording commands and the answers only a recorder
// gives: capabilities with write speeds, configuration (profiles and
// features), format capacities, performance. GET CONFIGURATION also answers
// on a reading drive, with its read profiles.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "byteio/sector_geometry.h"
#include "optical/emulated/emulated_drive.h"
#include "optical/mmc_codes.h"

namespace emulated {
namespace {

// Both speed tables must start with their highest value, because the capabilities page and
// GetPerformance take element 0 as the maximum.
constexpr uint16_t kCdSpeeds[] = {8467, 7056, 5645, 4234, 2822, 1411, 706};  // 48x down to 4x
constexpr uint16_t kDvdSpeeds[] = {22160, 11080, 5540, 3324};                  // 16x down to 2.4x
// Feature 0x002E announces the same limit in its last three payload bytes, 00 FF FF; change both
// together.
constexpr uint32_t kMaxCueSheetBytes = 0xFFFF;

// Profiles a recorder knows, highest first as drives list them.
constexpr uint16_t kRecorderProfiles[] = {0x2B, 0x1B, 0x1A, 0x15, 0x14, 0x13, 0x11, 0x10, 0x0A, 0x09, 0x08};
constexpr uint16_t kReaderProfiles[] = {0x10, 0x08};

void FailField(CommandContext& c) { c.Fail(mmc::kSenseIllegalRequest, mmc::kAscInvalidField, 0); }

// Carries the result of a recorder call into the context. A good result leaves the context
// untouched, which makes the command succeed.
void Report(CommandContext& c, const RecorderSense& sense) {
    if (sense.Ok()) return;
    if (sense.hasInfo)
        c.FailAt(sense.key, sense.asc, sense.ascq, sense.info);
    else
        c.Fail(sense.key, sense.asc, sense.ascq);
}

// Execute searches the recorder table for reading drives too, so a handler has to turn them away
// itself, with the answer an unknown opcode gets. On false the context has already failed and the
// handler just returns.
bool IsRecorder(DriveState& s, CommandContext& c) {
    if (s.recorder) return true;
    c.Fail(mmc::kSenseIllegalRequest, mmc::kAscInvalidOpcode, 0);
    return false;
}

// With a recorder the medium decides, so a blank DVD counts although nothing on it can be read. A
// drive without any disc gives false and is therefore treated as a CD drive by Speeds.
bool DvdLoaded(const DriveState& s) {
    if (s.recorder) return !s.recorder->Cd();
    return s.disc && s.disc->Media() == MediaKind::DvdRom;
}

std::vector<uint16_t> Speeds(const DriveState& s) {
    if (DvdLoaded(s)) return std::vector<uint16_t>(std::begin(kDvdSpeeds), std::end(kDvdSpeeds));
    return std::vector<uint16_t>(std::begin(kCdSpeeds), std::end(kCdSpeeds));
}

// A blocked command of the faults: LONG WRITE IN PROGRESS a few times, and a
// failed power calibration on the first write.
bool LongWriteFault(DriveState& s, CommandContext& c) {
    // With a count of 2, two calls fail and the third goes through. Write10 and ReserveTrack draw
    // on the same count.
    if (s.longWritesLeft == 0) return false;
    --s.longWritesLeft;
    c.Fail(mmc::kSenseNotReady, mmc::kAscNotReady, mmc::kAscqLongWriteInProgress);
    return true;
}

// The payload leaves out the four-byte header, which GetConfiguration adds. Its size goes into one
// byte there, so it must stay below 256; the longest, the recorder's profile list, is 11 * 4 = 44.
struct Feature {
    uint16_t code;
    bool current;
    std::vector<uint8_t> payload;
};

// Lists what the drive can do, in rising order of code, which hosts expect and GetConfiguration
// does not sort for. A disc alters the current flags and some payload values, not which features
// appear.
std::vector<Feature> Features(const DriveState& s) {
    const RecorderDisc* r = s.recorder.get();
    const bool present = s.DiscPresent();
    const bool cd = present && !DvdLoaded(s);
    const bool dvd = present && DvdLoaded(s);
    // Without a disc the current profile is 0, which is in neither list, so no profile is marked
    // current.
    const uint16_t current = r != nullptr ? (present ? r->CurrentProfile() : 0)
                                          : (present ? (dvd ? 0x10 : 0x08) : 0);
    std::vector<Feature> f;
    Feature list{0x0000, true, {}};
    const uint16_t* profiles = r != nullptr ? kRecorderProfiles : kReaderProfiles;
    const size_t count = r != nullptr ? std::size(kRecorderProfiles) : std::size(kReaderProfiles);
    for (size_t i = 0; i < count; ++i) {
        // Each profile takes four bytes: its number in big-endian order, the current bit, and a
        // zero. 0x1B as the current one gives 00 1B 01 00.
        const uint8_t d[4] = {static_cast<uint8_t>(profiles[i] >> 8), static_cast<uint8_t>(profiles[i]),
                              static_cast<uint8_t>(profiles[i] == current ? 1 : 0), 0};
        list.payload.insert(list.payload.end(), d, d + 4);
    }
    f.push_back(list);
    f.push_back({0x0001, true, {0, 0, 0, 1, 1, 0, 0, 0}});
    f.push_back({0x0003, true, {0x29, 0, 0, 0}});
    // The payload gives 0x0800 = 2048 bytes a block, then the blocks read as one unit: 16 for DVD,
    // whose error correction spans 16 sectors, and 1 otherwise.
    f.push_back({0x0010, s.disc != nullptr, {0, 0, 0x08, 0, 0, dvd ? uint8_t(16) : uint8_t(1), 0, 0}});
    if (!s.noCdRead) {
        f.push_back({0x001D, cd, {}});
        f.push_back({0x001E, cd, {0, 0, 0, 0}});
    }
    f.push_back({0x001F, dvd, {0, 0, 0, 0}});
    // Everything below dereferences r, so a reading drive has to leave here.
    if (r == nullptr) return f;
    const RecordableMedia m = r->State().media;
    const bool overwritable = present && r->Overwritable();
    const bool restricted = overwritable && r->State().overwrite == Overwrite::Restricted;
    const bool dashR = present && (m == RecordableMedia::DvdMinusR || m == RecordableMedia::DvdMinusRw ||
                                   m == RecordableMedia::DvdMinusRDl);
    std::vector<uint8_t> random(12, 0);
    // The field holds the last block's address, not a count. The test for 0 keeps an unformatted
    // disc from wrapping to 0xFFFFFFFF.
    PutBe32(random.data(), r->State().formatted != 0 ? r->State().formatted - 1 : 0);
    PutBe32(random.data() + 4, kUserDataSize);
    PutBe16(random.data() + 8, 16);
    f.push_back({0x0020, overwritable, random});
    f.push_back({0x0021, present && (cd || dashR) && !overwritable, {0x00, 0x01, 0x01, 0x01, cd ? uint8_t(7) : uint8_t(16), 0, 0, 0}});
    f.push_back({0x0026, restricted, {}});
    f.push_back({0x002A, present && m == RecordableMedia::DvdPlusRw, {0x01, 0, 0, 0}});
    f.push_back({0x002B, present && (m == RecordableMedia::DvdPlusR || m == RecordableMedia::DvdPlusRDl), {0x01, 0, 0, 0}});
    f.push_back({0x002D, cd, {0x46, 0, 0x03, 0xFF}});
    // CD Mastering: BUF, SAO, test write, CD-RW; the longest cue sheet.
    f.push_back({0x002E, cd, {0x66, 0x00, 0xFF, 0xFF}});
    f.push_back({0x002F, dashR && !overwritable, {0x46, 0, 0, 0}});
    f.push_back({0x003B, present && m == RecordableMedia::DvdPlusRDl, {0x01, 0, 0, 0}});
    return f;
}

// Request type 0 lists all features from the starting code on, 1 only the current ones among them,
// and 2 just the feature with that code. When nothing matches, the eight-byte header still goes
// out, with the length 4. The command works without a disc and on a reading drive.
void GetConfiguration(DriveState& s, CommandContext& c) {
    const uint8_t rt = c.cdb[1] & 0x03;
    const uint16_t from = ReadBe16(c.cdb + 2);
    if (rt == 3) return FailField(c);
    const RecorderDisc* r = s.recorder.get();
    uint16_t current = 0;
    if (s.DiscPresent()) current = r != nullptr ? r->CurrentProfile() : (DvdLoaded(s) ? 0x10 : 0x08);
    std::vector<uint8_t> answer(8, 0);
    PutBe16(answer.data() + 6, current);
    for (const Feature& f : Features(s)) {
        if (f.code < from || (rt == 1 && !f.current) || (rt == 2 && f.code != from)) continue;
        const uint8_t persistent = f.code <= 0x0003 ? 0x02 : 0;
        const uint8_t header[4] = {static_cast<uint8_t>(f.code >> 8), static_cast<uint8_t>(f.code),
                                   static_cast<uint8_t>(persistent | (f.current ? 1 : 0)),
                                   static_cast<uint8_t>(f.payload.size())};
        answer.insert(answer.end(), header, header + 4);
        answer.insert(answer.end(), f.payload.begin(), f.payload.end());
    }
    // Filled in last, when the size is known, and without its own four bytes. It states the full
    // length even if Reply cuts the answer, so a host can ask first for the header and then for
    // the rest.
    PutBe32(answer.data(), static_cast<uint32_t>(answer.size() - 4));
    c.Reply(answer.data(), static_cast<uint32_t>(answer.size()), ReadBe16(c.cdb + 7));
}

void ReadFormatCapacities(DriveState& s, CommandContext& c) {
    if (!IsRecorder(s, c)) return;
    const std::vector<uint8_t> answer = s.recorder->FormatCapacities();
    c.Reply(answer.data(), static_cast<uint32_t>(answer.size()), ReadBe16(c.cdb + 7));
}

// Which sessions can be read changes only with these.
struct ViewKey {
    uint8_t closed, status, overwrite;
    bool operator==(const ViewKey&) const = default;
};
ViewKey KeyOf(const RecorderDisc& r) {
    return {r.State().closedSessions, static_cast<uint8_t>(r.State().status),
            static_cast<uint8_t>(r.State().overwrite)};
}

// The faults are tried in a fixed order: while long writes are pending, the calibration failure
// and the disc swap stay in store for a later write.
void Write10(DriveState& s, CommandContext& c) {
    if (!IsRecorder(s, c) || LongWriteFault(s, c)) return;
    if (s.opcFailPending) {
        s.opcFailPending = false;
        return c.Fail(mmc::kSenseMediumError, mmc::kAscPowerCalibration, mmc::kAscqCalibrationAreaError);
    }
    // The address is signed, since CD writing can start in the pregap before block 0: FF FF FF 6A
    // is -150.
    const int32_t lba = static_cast<int32_t>(ReadBe32(c.cdb + 2));
    const uint32_t blocks = ReadBe16(c.cdb + 7);
    // The sum is done in 64 bits so it cannot wrap. With swapAt 100, 16 blocks from 84 end just
    // before it and are written; from 85 they would include block 100, so the swap happens and
    // nothing of this write is kept.
    if (s.swapAt && int64_t{lba} + blocks > int64_t{*s.swapAt}) {
        // Someone changed the disc: a blank one of the same medium, in
        // memory; the store keeps the disc that was taken out.
        const RecorderSpec blank{s.recorder->State().media, s.recorder->State().capacity, "", false, ""};
        s.swapAt.reset();
        s.recorder.reset();
        std::string error;
        s.recorder = RecorderDisc::Open(blank, error);
        s.RefreshView();
        return c.Fail(mmc::kSenseUnitAttention, mmc::kAscMediumChanged, 0);
    }
    // Rebuilding the view after each write would be wasted work, so the key is taken before and
    // compared after. The comparison runs after a failed write as well, as that may also have
    // changed the disc's state.
    const ViewKey before = KeyOf(*s.recorder);
    Report(c, s.recorder->Write(lba, blocks, c.dataOut, c.dataOutLength, s.CurrentWriteMode(), s.writeFaults));
    if (!(KeyOf(*s.recorder) == before)) s.RefreshView();
}

void ReadTrackInformation(DriveState& s, CommandContext& c) {
    if (!s.recorder) return PressedTrackInformation(s, c);
    std::vector<uint8_t> answer;
    const RecorderSense sense = s.recorder->TrackInformation(c.cdb[1] & 0x03, ReadBe32(c.cdb + 2), answer);
    if (!sense.Ok()) return Report(c, sense);
    c.Reply(answer.data(), static_cast<uint32_t>(answer.size()), ReadBe16(c.cdb + 7));
}

// The size is the 32-bit block count in CDB bytes 5 to 8. The view is refreshed whether or not the
// reservation succeeded.
void ReserveTrack(DriveState& s, CommandContext& c) {
    if (!IsRecorder(s, c) || LongWriteFault(s, c)) return;
    Report(c, s.recorder->Reserve(ReadBe32(c.cdb + 5), s.CurrentWriteMode()));
    s.RefreshView();
}

// Function 1 closes a track, 2 the session, 3 the track and then the session; 5 and 6 go straight
// to the session and leave no room for another. The mode is a copy, so clearing nextSession does
// not alter the kept write page.
void CloseTrackSession(DriveState& s, CommandContext& c) {
    if (!IsRecorder(s, c)) return;
    const uint8_t function = c.cdb[2] & 0x07;
    if (function == 0 || function == 4 || function == 7) return FailField(c);
    WriteMode mode = s.CurrentWriteMode();
    if (function >= 5) mode.nextSession = false;  // closing the disc for good
    if ((function & 0x01) != 0 && function < 5) {
        const RecorderSense sense = s.recorder->CloseTrack(ReadBe16(c.cdb + 4));
        // A failed track close ends the command only for function 1. For 3 the session close still
        // runs and its result alone is reported.
        if (!sense.Ok() && function == 1) return Report(c, sense);
    }
    if ((function & 0x02) != 0 || function >= 5) Report(c, s.recorder->CloseSession(mode));
    s.RefreshView();
}

void SendCueSheet(DriveState& s, CommandContext& c) {
    if (!IsRecorder(s, c)) return;
    // The stated length must be covered by the data that came, because the recorder is told to
    // read that many bytes. Without data dataOutLength is 0, so any other length is refused before
    // the null pointer is used.
    const uint32_t length = ReadBe24(c.cdb + 6);
    if (length > c.dataOutLength || length > kMaxCueSheetBytes)
        return c.Fail(mmc::kSenseIllegalRequest, mmc::kAscParameterListLength, 0);
    Report(c, s.recorder->SendCueSheet(c.dataOut, length, s.CurrentWriteMode()));
}

void Blank(DriveState& s, CommandContext& c) {
    if (!IsRecorder(s, c)) return;
    // Types 0 and 1 lead to the same Blank call.
    if ((c.cdb[1] & 0x07) > 1) return FailField(c);  // whole disc or minimal only
    Report(c, s.recorder->Blank());
    s.RefreshView();
}

void FormatUnit(DriveState& s, CommandContext& c) {
    if (!IsRecorder(s, c)) return;
    // The mask skips bit 0x08, so 0x11 and 0x19 both pass.
    if ((c.cdb[1] & 0x17) != 0x11) return FailField(c);  // a format list of code 001
    // Four header bytes and one descriptor of eight make 12. The size is tested first, so the
    // header is not read from a missing or short buffer.
    if (c.dataOutLength < 12 || ReadBe16(c.dataOut + 2) != 8)
        return c.Fail(mmc::kSenseIllegalRequest, mmc::kAscParameterListLength, 0);
    const uint8_t* d = c.dataOut + 4;
    // The format type sits in the upper six bits of descriptor byte 4: 0x98 gives 0x26. The block
    // count is in bytes 0 to 3.
    Report(c, s.recorder->Format(d[4] >> 2, ReadBe32(d)));
    s.RefreshView();
}

void GetPerformance(DriveState& s, CommandContext& c) {
    if (!IsRecorder(s, c)) return;
    if (c.cdb[10] != 3) return FailField(c);  // write speed descriptors only
    const std::vector<uint16_t> speeds = Speeds(s);
    // The host states how many descriptors it has room for. Asking for 2 on a CD gives 8 + 2 * 16
    // = 40 bytes and a length field of 36.
    const uint32_t count = std::min<uint32_t>(ReadBe16(c.cdb + 8), static_cast<uint32_t>(speeds.size()));
    std::vector<uint8_t> answer(8 + 16 * size_t{count}, 0);
    PutBe32(answer.data(), static_cast<uint32_t>(answer.size() - 4));
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* d = answer.data() + 8 + 16 * i;
        PutBe32(d + 4, s.recorder->State().capacity - 1);
        // The read speed is the top speed in every descriptor; only the write speed at byte 12
        // steps down.
        PutBe32(d + 8, speeds[0]);
        PutBe32(d + 12, speeds[i]);
    }
    // This CDB carries a descriptor count instead of a byte length, so the allocation is worked
    // out from it; even 65535 descriptors fit in 32 bits.
    c.Reply(answer.data(), static_cast<uint32_t>(answer.size()), ReadBe16(c.cdb + 8) * 16u + 8u);
}

// Checks the descriptor and keeps nothing of it, so a valid one succeeds without changing the
// drive's speeds. The end block may not lie before the start, and neither time field may be 0, as
// a rate is a size divided by its time.
void SetStreaming(DriveState& s, CommandContext& c) {
    if (!IsRecorder(s, c)) return;
    if (c.cdb[8] != 0) return FailField(c);  // a performance descriptor
    const uint32_t length = ReadBe16(c.cdb + 9);
    if (length < 28 || length > c.dataOutLength) return c.Fail(mmc::kSenseIllegalRequest, mmc::kAscParameterListLength, 0);
    const uint8_t* d = c.dataOut;
    if (ReadBe32(d + 8) < ReadBe32(d + 4) || ReadBe32(d + 16) == 0 || ReadBe32(d + 24) == 0)
        return c.Fail(mmc::kSenseIllegalRequest, mmc::kAscInvalidParameter, 0);
}

// The second column is the shortest CDB Execute lets through, so it must cover the highest byte
// its handler reads. Only GET CONFIGURATION is answered without a disc; the other handlers can
// count on one being present.
constexpr CommandEntry kRecorderCommands[] = {
    {mmc::kFormatUnit, 6, true, FormatUnit},
    {mmc::kReadFormatCapacities, 10, true, ReadFormatCapacities},
    {mmc::kWrite10, 10, true, Write10},
    {mmc::kGetConfiguration, 10, false, GetConfiguration},
    {mmc::kReadTrackInformation, 10, true, ReadTrackInformation},
    {mmc::kReserveTrack, 10, true, ReserveTrack},
    {mmc::kCloseTrackSession, 10, true, CloseTrackSession},
    {mmc::kSendCueSheet, 10, true, SendCueSheet},
    {mmc::kBlank, 12, true, Blank},
    {mmc::kGetPerformance, 12, true, GetPerformance},
    {mmc::kSetStreaming, 12, true, SetStreaming},
};

}  // namespace

// The answer is an eight-byte mode header, 32 fixed page bytes and four for each write speed.
// Seven CD speeds make 68 bytes, with 66 in the header's length field and 58 in the page's, as
// each leaves out itself and what precedes it.
void RecorderCapabilities(const DriveState& s, CommandContext& c, uint8_t control) {
    const std::vector<uint16_t> speeds = Speeds(s);
    std::vector<uint8_t> answer(8 + 32 + 4 * speeds.size(), 0);
    PutBe16(answer.data(), static_cast<uint32_t>(answer.size() - 2));
    uint8_t* p = answer.data() + 8;
    p[0] = mmc::kPageCapabilities;
    p[1] = static_cast<uint8_t>(30 + 4 * speeds.size());
    // For the changeable values the zeros left in the page are the answer: no bit can be changed.
    if (control != 1) {  // changeable values: none
        const bool dvd = DvdLoaded(s);
        const uint16_t maxRead = dvd ? kDvdMaxReadSpeed : kCdMaxReadSpeed;
        p[2] = 0x1F;  // reads CD-R, CD-RW, Mode 2 Form 2, DVD-ROM, DVD-R
        p[3] = 0x17;  // writes CD-R, CD-RW, DVD-R; test write
        p[4] = 0x70;
        p[5] = 0x03;
        p[6] = 0x29;
        PutBe16(p + 8, maxRead);
        PutBe16(p + 10, 256);
        PutBe16(p + 12, kUserDataSize);
        // A speed never set is 0xFFFF, so the minimum turns it into the maximum: 7056 for a CD.
        PutBe16(p + 14, std::min(s.readSpeed, maxRead));
        PutBe16(p + 18, speeds[0]);
        PutBe16(p + 20, std::min(s.writeSpeed, speeds[0]));
        PutBe16(p + 28, std::min(s.writeSpeed, speeds[0]));
        PutBe16(p + 30, static_cast<uint32_t>(speeds.size()));
        // The speed fills bytes 2 and 3 of each entry. The seventh ends at page byte 59, the last
        // one allocated.
        for (size_t i = 0; i < speeds.size(); ++i) PutBe16(p + 32 + 4 * i + 2, speeds[i]);
    }
    c.Reply(answer.data(), static_cast<uint32_t>(answer.size()), ReadBe16(c.cdb + 7));
}

// Null makes Execute answer with an invalid opcode, as this is the last table it tries.
const CommandEntry* FindRecorderCommand(uint8_t opcode) {
    for (const CommandEntry& entry : kRecorderCommands)
        if (entry.opcode == opcode) return &entry;
    return nullptr;
}

}  // namespace emulated
