// The recording builders as a recorder receives them, the decoders of their
// answers over hostile bytes, and the repeat on LONG WRITE IN PROGRESS.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "common/byte_order.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_track_queries.h"
#include "tests/optical/optical_fixture.h"

using namespace opticaltest;

// Each builder runs once against an emulated DVD+RW drive, and the drive's record of the last
// command is compared with the row: the CDB bytes, the transfer direction, the data length and the
// sense length. What the drive answers is secondary here, so rows the drive refuses are as useful
// as those it carries out.
TEST(BurnBuilders, CdbDirectionAndLengthsOfEveryBuilder) {
    EmulatedLayer layer(",media=dvd+rw");
    _CDC_HANDLE1* d = layer.Handle(0);
    emulated::EmulatedDrive& drive = layer.Drive(0);

    _CDC_CAPABILITIES caps{};
    _Array<_CDC_WRITE_SPEED_DESC> speeds(8);
    _Array<_CDC_DEVICE_PROFILE> profiles(8);
    _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR> capacities(8);
    _CDC_PERFORMANCE performance{};
    _CDC_TRACK_INFO track{};
    uint16_t current = 0;
    uint8_t feature[kCdcMaxFeatureDescriptorLength] = {};
    std::vector<uint8_t> block(2048 * 16), answer(1024);
    const _CDC_FORMAT_CAPACITY_DESCRIPTOR format{2295104, 0x26, 0, 0};
    const _CDC_STREAMING_DESC streaming{0, 0, 2295103, 22160, 1000, 1760, 1000};
    uint8_t cue[3 * 8] = {};

    // The call is stored as a lambda so that nothing is sent while the table is being built. Each
    // command goes out inside the loop, between the two readings of the command count.
    struct Row {
        const char* name;
        std::function<bool()> call;
        // False means the call reports failure although its command still reached the drive, so
        // the CDB of such a row is checked like the others.
        bool succeeds;
        std::vector<uint8_t> cdb;
        uint32_t direction, dataLength;
    };
    // Lengths inside a CDB are big-endian: 0x01, 0x00 in bytes 7 and 8 of MODE SENSE is 256, and
    // 0x03, 0xE8 in READ TOC is 1000. The length in the CDB and the size of the buffer handed over
    // are separate values. Both READ TRACK INFORMATION rows ask for 64 bytes while their buffers
    // are 1024 and 255 long. FORMAT UNIT sends 12 bytes, a four-byte header and one eight-byte
    // descriptor.
    const Row rows[] = {
        {"MODE SENSE write speeds", [&] { return CdcGetWriteSpeeds(d, caps, speeds); }, true,
         {0x5A, 0, 0x2A, 0, 0, 0, 0, 0x01, 0x00, 0}, 0, 256},
        {"GET CONFIGURATION profiles", [&] { return CdcGetProfiles(d, profiles, &current); }, true,
         {0x46, 2, 0, 0, 0, 0, 0, 0x04, 0x00, 0}, 0, 1024},
        {"GET CONFIGURATION current feature", [&] { return CdcGetCurrentFeature(d, 0x2A, feature, sizeof(feature)); },
         true, {0x46, 1, 0, 0, 0, 0, 0, 0x04, 0x00, 0}, 0, 1024},
        {"ScsiHasFeature", [&] { return ScsiHasFeature(d, 0x1F); }, true, {0x46, 1, 0, 0, 0, 0, 0, 0x04, 0x00, 0},
         0, 1024},
        {"READ FORMAT CAPACITIES", [&] { return CdcReadFormatCapacities(d, capacities); }, true,
         {0x23, 0, 0, 0, 0, 0, 0, 0x04, 0x00, 0}, 0, 1024},
        {"FORMAT UNIT", [&] { return CdcFormatUnit(d, &format, 1); }, true, {0x04, 0x11, 0, 0, 0, 0}, 1, 12},
        {"GET PERFORMANCE", [&] { return CdcGetPerformance(d, performance); }, true,
         {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 50, 3, 0}, 0, 1024},
        {"SET STREAMING", [&] { return CdcSetStreaming(d, streaming); }, true,
         {0xB6, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, 1, 28},
        {"WRITE(10) at -150 refused off the next writable address", [&] {
             // A negative address travels as its 32-bit two's complement: -150 is 0xFFFFFF6A,
             // which fills bytes 2 to 5 of the CDB. The builder has to pass it on rather than
             // reject it, or no command would be recorded for this row.
             return CdcWrite10(d, -150, 16, block.data(), 2048 * 16);
         }, false, {0x2A, 0, 0xFF, 0xFF, 0xFF, 0x6A, 0, 0, 16, 0}, 1, 2048 * 16},
        {"WRITE(10)", [&] { return CdcWrite10(d, 0x1230, 16, block.data(), 2048 * 16); }, true,
         {0x2A, 0, 0, 0, 0x12, 0x30, 0, 0, 16, 0}, 1, 2048 * 16},
        {"SYNCHRONIZE CACHE", [&] { return CdcSynchronizeCache(d); }, true, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"READ TRACK INFORMATION raw", [&] { return ScsiReadTrackInformationRaw(d, 1, 1, answer.data(), 1024); }, true,
         {0x52, 1, 0, 0, 0, 1, 0, 0, 64, 0}, 0, 1024},
        {"READ TRACK INFORMATION invisible", [&] { return CdcReadInvisibleTrackInfo(d, track); }, false,
         {0x52, 1, 0, 0, 0, 0xFF, 0, 0, 64, 0}, 0, 255},
        {"READ TOC format 2", [&] { return ScsiReadToc(d, 0x12, 1, answer.data(), 1000); }, false,
         {0x43, 0, 2, 0, 0, 0, 1, 0x03, 0xE8, 0}, 0, 1000},
        {"RESERVE TRACK", [&] { return CdcReserveTrack(d, 0x01020304); }, false,
         {0x53, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0}, 1, 0},
        {"CLOSE TRACK/SESSION", [&] { return CdcCloseTrackSession(d, true, true, true, 0x0102); }, true,
         {0x5B, 1, 3, 0, 0x01, 0x02, 0, 0, 0, 0}, 1, 0},
        {"SEND CUE SHEET", [&] { return CdcSendCueSheet(d, cue, sizeof(cue)); }, false,
         {0x5D, 0, 0, 0, 0, 0, 0, 0, 24, 0}, 1, 24},
        {"BLANK immediate", [&] { return CdcBlank(d, true); }, false, {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 0},
        {"BLANK", [&] { return CdcBlank(d, false); }, false, {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The drive may already have counted commands before this row, so the difference is
        // compared and not the total. A difference of exactly one also shows that a refused
        // command is not sent again.
        const uint64_t before = drive.CommandCount();
        EXPECT_EQ(row.call(), row.succeeds);
        EXPECT_EQ(drive.CommandCount() - before, 1u);
        const emulated::RecordedCommand c = drive.LastCommand();
        EXPECT_EQ(c.size, 52u);
        EXPECT_EQ(c.timeout, 7200u);
        EXPECT_EQ(c.cdbLength, row.cdb.size());
        // The recorded CDB field is compared over all 16 bytes. Padding the expected bytes with
        // zeros means that a 6, 10 or 12 byte command must leave the rest of the field zero too.
        std::vector<uint8_t> expected(16, 0);
        std::copy(row.cdb.begin(), row.cdb.end(), expected.begin());
        EXPECT_EQ(std::vector<uint8_t>(c.cdb, c.cdb + 16), expected);
        EXPECT_EQ(c.direction, row.direction);
        EXPECT_EQ(c.dataLength, row.dataLength);
        // The expectation hangs on the first letter of the row's name, so a new row whose name
        // begins with M would be expected to go without sense as well.
        EXPECT_EQ(c.senseLength, row.name[0] == 'M' ? 0u : 18u);  // MODE SENSE goes without sense
    }
    // What the answers said along the way.
    EXPECT_EQ(current, 0x1A);
    // From here on the checks read what the rows above left in the shared outputs, so they depend
    // on the whole table having run.
    EXPECT_TRUE(caps.writesCdR && caps.writesDvdR);
    EXPECT_EQ(speeds.Count(), 4);
    EXPECT_EQ(speeds[0].writeSpeed, 22160);
    // The feature's own code stands in the first two bytes, so the buffer starts with the
    // descriptor itself and not with the header of the GET CONFIGURATION answer.
    EXPECT_EQ(ReadBe16(feature), 0x2A);
    // Stops the test on a short list, because the next line reads entry 1.
    ASSERT_GE(capacities.Count(), 2);
    EXPECT_EQ(capacities[1].formatType, 0x26);
    EXPECT_EQ(performance.endLba, 2295103u);
}

TEST(BurnBuilders, RecordsAndCueMsf) {
    struct Msf {
        uint32_t frames;
        uint8_t m, s, f;
    };
    // There are 75 frames to a second and 60 seconds to a minute, and the fields are plain binary,
    // not BCD. 1150 frames are 15 seconds (1125 frames) and 25 frames, hence 0x0F and 0x19. 359999
    // is the last frame before minute 80: 79 * 4500 + 59 * 75 + 74. No lead-in offset is added,
    // since 0 gives 0:0:0 and 150 gives two seconds.
    for (const Msf& row : {Msf{150, 0, 2, 0}, Msf{1150, 0, 0x0F, 0x19}, Msf{0, 0, 0, 0}, Msf{359999, 79, 59, 74}}) {
        // The fourth byte is a guard: the conversion writes three bytes, and 0xEE has to survive
        // behind them.
        uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        CdcFramesToCueMsf(bytes, row.frames);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{row.m, row.s, row.f, 0xEE}));
    }
    // The page is left uninitialised on purpose of the comparison below, which covers 60 bytes:
    // the builder has to set every one of them, zeros included.
    uint8_t page[kCdcWriteParametersLength];
    CdcBuildWriteParameters(page, cdcwp::kTrackAtOnce | cdcwp::kTestWrite, cdcwp::kNextSessionAllowed, cdcwp::kMode2Form1,
                            true);
    std::vector<uint8_t> expected(60, 0);
    // Eight header bytes come first, then page 05h with length 0x32, and 8 + 2 + 50 gives the 60
    // bytes. 0x11 joins the test write bit 0x10 with write type 1 for track at once. 0xC4 holds
    // the multi-session field in its top two bits and track mode 4 in its low four. The 10 is the
    // block type for Mode 2 Form 1.
    expected[8] = 0x05, expected[9] = 0x32, expected[10] = 0x11, expected[11] = 0xC4, expected[12] = 10;
    // Bytes 22 and 23 are the audio pause length, 150 frames or two seconds. Byte 58 is the
    // submode in the Mode 2 subheader, where 0x08 marks data.
    expected[23] = 150, expected[58] = 0x08;
    EXPECT_EQ(std::vector<uint8_t>(page, page + 60), expected);
    uint8_t entry[8];
    // Control 4 goes into the high half of the first byte and ADR 1 into the low half, giving
    // 0x41. Track 0xAA is the lead-out, and the last three bytes are 1150 frames as minute, second
    // and frame.
    CdcPutCueEntry(entry, 0x4, 0xAA, 1, cdccue::kMode1NoData, 1150);
    EXPECT_EQ(std::vector<uint8_t>(entry, entry + 8), (std::vector<uint8_t>{0x41, 0xAA, 1, 0x14, 0, 0, 0x0F, 0x19}));
}

namespace {

// Builds a MODE SENSE(10) answer: an eight-byte header, the block descriptors, then page 2Ah. The
// page length and the speed count are written as given, whether or not they fit the size, so a
// case can make the answer claim more than it holds.
std::vector<uint8_t> CapabilitiesAnswer(uint32_t size, uint16_t blockDescriptors, uint8_t pageLength, uint16_t speeds) {
    std::vector<uint8_t> a(size, 0);
    PutBe16(a.data(), size - 2);
    PutBe16(a.data() + 6, blockDescriptors);
    const uint32_t at = 8u + blockDescriptors;
    // With no room for the fixed 32 bytes of the page, the answer is returned with its header
    // alone. 248 bytes of block descriptors put the page at byte 256, just past the end of a
    // 256-byte answer.
    if (at + 32 > size) return a;
    a[at] = 0x2A;
    a[at + 1] = pageLength;
    a[at + 3] = 0x03;
    PutBe16(a.data() + at + 18, 7056);
    PutBe16(a.data() + at + 30, speeds);
    // The table starts 32 bytes into the page with four bytes per entry, the speed in the last
    // two. Entry i holds 100 + i, so the last value decoded tells how many entries were read.
    // Entries that would cross the end are left out, though the count still claims them.
    for (uint32_t i = 0; i < speeds && at + 32 + 4 * i + 4 <= size; ++i) PutBe16(a.data() + at + 34 + 4 * i, 100 + i);
    return a;
}

// Builds a GET CONFIGURATION answer with the current profile 1Bh in the header and the first
// feature descriptor at byte 8. All 64 profiles are filled in whatever the lengths say, so the
// number decoded depends on the two length fields alone.
std::vector<uint8_t> ConfigurationAnswer(uint32_t dataLength, uint16_t firstFeature, uint8_t profileBytes) {
    std::vector<uint8_t> a(1024, 0);
    PutBe32(a.data(), dataLength);
    PutBe16(a.data() + 6, 0x1B);
    PutBe16(a.data() + 8, firstFeature);
    a[11] = profileBytes;
    for (uint32_t i = 0; i < 64; ++i) PutBe16(a.data() + 12 + 4 * i, 0x100 + i);
    return a;
}

}  // namespace

TEST(BurnAnswerDecoding, WriteSpeedsCapabilitiesProfilesFeatures) {
    _CDC_CAPABILITIES caps{};
    _Array<_CDC_WRITE_SPEED_DESC> speeds(8);
    struct SpeedCase {
        const char* what;
        std::vector<uint8_t> answer;
        bool ok;
        int count;
    };
    // In the 256-byte case without block descriptors the table begins at byte 40, and (256 - 40) /
    // 4 leaves 54 entries, fewer than the 60 claimed. The last one holds 153.
    const SpeedCase speedCases[] = {
        {"block descriptors of 248 bytes", CapabilitiesAnswer(256, 248, 0x5E, 4), false, 0},
        {"page length 20: no table", CapabilitiesAnswer(256, 0, 20, 4), true, 0},
        {"60 speeds in a long answer: 55", CapabilitiesAnswer(300, 0, 0xFE, 60), true, 55},
        {"60 speeds in 256 bytes: what the answer holds", CapabilitiesAnswer(256, 0, 0xFE, 60), true, 54},
        {"not page 2Ah", [] { auto a = CapabilitiesAnswer(256, 0, 0x5E, 4); a[8] = 0x05; return a; }(), false, 0},
    };
    for (const SpeedCase& c : speedCases) {
        SCOPED_TRACE(c.what);
        // A leftover entry goes in before each decode. The expected counts then hold only if the
        // decoder empties the list first, on failure as well as on success.
        speeds.Append(_CDC_WRITE_SPEED_DESC{});
        EXPECT_EQ(CdcDecodeWriteSpeeds(c.answer.data(), static_cast<uint32_t>(c.answer.size()), caps, speeds), c.ok);
        EXPECT_EQ(speeds.Count(), c.count);
        if (c.ok) {
            EXPECT_EQ(caps.maxWriteSpeed, 7056);
        }
        // Guards the index, which would be -1 for an empty table.
        if (c.count > 0) {
            EXPECT_EQ(speeds[c.count - 1].writeSpeed, 100 + c.count - 1);
        }
    }

    _Array<_CDC_DEVICE_PROFILE> profiles(8);
    struct ProfileCase {
        const char* what;
        std::vector<uint8_t> answer;
        bool ok;
        int count;
    };
    // The additional length of 255 is no multiple of four: 63 whole profiles fit and three bytes
    // remain. The data length does not count its own four bytes, so 16 means an answer of 20
    // bytes. Profiles start at byte 12, which leaves room for two.
    const ProfileCase profileCases[] = {
        {"additional length 255: 63 profiles", ConfigurationAnswer(1020, 0, 255), true, 63},
        {"data length 0", ConfigurationAnswer(0, 0, 8), false, 0},
        {"first feature not the profile list", ConfigurationAnswer(1020, 1, 8), false, 0},
        {"profiles cut by the data length", ConfigurationAnswer(8 + 8, 0, 255), true, 2},
    };
    for (const ProfileCase& c : profileCases) {
        SCOPED_TRACE(c.what);
        uint16_t current = 0;
        profiles.Append(_CDC_DEVICE_PROFILE{});
        EXPECT_EQ(CdcDecodeProfiles(c.answer.data(), 1024, profiles, &current), c.ok);
        EXPECT_EQ(profiles.Count(), c.count);
        if (c.ok) {
            EXPECT_EQ(current, 0x1B);
        }
    }

    // Feature walk: a descriptor running past the answer ends it.
    std::vector<uint8_t> features(64, 0);
    // The data length of 16 covers the rest of the header (4), the first descriptor (8) and the
    // bare header of the second (4), so the answer ends at byte 20.
    PutBe32(features.data(), 4 + 8 + 4);
    PutBe16(features.data() + 8, 0x1D);
    // Four bytes of additional data plus the four-byte descriptor header make the length of 8
    // expected below.
    features[11] = 4;
    PutBe16(features.data() + 16, 0x2E);
    features[19] = 200;  // longer than the answer
    uint32_t offset = 0, length = 0;
    EXPECT_TRUE(CdcFindFeature(features.data(), 64, 0x1D, offset, length));
    EXPECT_EQ(offset, 8u);
    EXPECT_EQ(length, 8u);
    EXPECT_FALSE(CdcFindFeature(features.data(), 64, 0x2E, offset, length));
    // Adding the four bytes of the length field to 0xFFFFFFFF would wrap to 3 in 32 bits.
    PutBe32(features.data(), 0xFFFFFFFF);  // a data length beyond the buffer is held to it
    EXPECT_FALSE(CdcFindFeature(features.data(), 64, 0x2F, offset, length));
}

TEST(BurnAnswerDecoding, FormatCapacitiesPerformanceTrackInformation) {
    _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR> list(8);
    // Byte 3 announces 16 bytes, two descriptors of eight. 0x00230540 is 2295104 blocks. The fifth
    // byte of a descriptor shares two fields: the low two bits are the descriptor type and the
    // upper six the format type, hence the shift of 0x26. The last three bytes are the parameter,
    // 0x000800 being 2048.
    std::vector<uint8_t> capacities = {0, 0, 0, 16, 0, 0x23, 0x05, 0x40, 0x02, 0, 0x08, 0,
                                       0, 0x23, 0x05, 0x40, 0x26 << 2, 0, 0, 1};
    ASSERT_TRUE(CdcDecodeFormatCapacities(capacities.data(), 20, list));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0].blocks, 2295104u);
    EXPECT_EQ(list[0].descriptorType, 2);
    EXPECT_EQ(list[0].parameter, 2048u);
    EXPECT_EQ(list[1].formatType, 0x26);
    EXPECT_EQ(list[1].parameter, 1u);
    // 0xF8 claims 31 descriptors, but the 20 bytes handed over hold (20 - 4) / 8 = 2.
    capacities[3] = 0xF8;  // more than the answer holds
    ASSERT_TRUE(CdcDecodeFormatCapacities(capacities.data(), 20, list));
    EXPECT_EQ(list.Count(), 2);
    // Seven bytes are less than one descriptor. The decode fails, and the two entries of the
    // previous call must be gone.
    capacities[3] = 7;
    EXPECT_FALSE(CdcDecodeFormatCapacities(capacities.data(), 20, list));
    EXPECT_EQ(list.Count(), 0);

    std::vector<uint8_t> performance(24, 0);
    // One descriptor needs 8 + 16 = 24 bytes, and the length field leaves out its own four. So 20
    // is the smallest length accepted, and 19 is one short.
    PutBe32(performance.data(), 19);
    // The nines show that a failed decode leaves the output as it was.
    _CDC_PERFORMANCE p{9, 9, 9, 9};
    EXPECT_FALSE(CdcDecodePerformance(performance.data(), 24, p));
    EXPECT_EQ(p.flags, 9);
    PutBe32(performance.data(), 20);
    performance[8] = 0x04;
    PutBe32(performance.data() + 12, 2295103);
    PutBe32(performance.data() + 20, 11080);
    ASSERT_TRUE(CdcDecodePerformance(performance.data(), 24, p));
    EXPECT_EQ(p.flags, 4);
    EXPECT_EQ(p.endLba, 2295103u);
    EXPECT_EQ(p.writeSpeed, 11080u);

    std::vector<uint8_t> track(36, 0);
    _CDC_TRACK_INFO info{};
    EXPECT_FALSE(CdcDecodeTrackInfo(track.data(), 36, info));  // data length 0
    // The length leaves out its own two bytes, so 26 means 28 bytes of answer, ending right before
    // the last recorded address.
    PutBe16(track.data(), 26);  // an older drive: no last recorded address
    // 0x34 splits into damage 0x20, copy 0x10 and track mode 4, and 0x41 into flags 4 and data
    // mode 1. Byte 7 sets the valid bits for both the next writable and the last recorded address.
    track[2] = 3, track[3] = 2, track[5] = 0x34, track[6] = 0x41, track[7] = 0x03;
    PutBe32(track.data() + 12, 11400);
    // The 777 lies beyond the announced 28 bytes. It must not be reported, and the valid bit for
    // it must be dropped, although the buffer itself reaches that far.
    PutBe32(track.data() + 28, 777);
    ASSERT_TRUE(CdcDecodeTrackInfo(track.data(), 36, info));
    EXPECT_EQ(info.trackNumber, 3);
    EXPECT_EQ(info.damage, 1);
    EXPECT_EQ(info.copy, 1);
    EXPECT_EQ(info.trackMode, 4);
    EXPECT_EQ(info.flags, 4);
    EXPECT_EQ(info.dataMode, 1);
    EXPECT_EQ(info.nextWritableValid, 1);
    EXPECT_EQ(info.lastRecordedValid, 0);
    EXPECT_EQ(info.nextWritable, 11400u);
    EXPECT_EQ(info.lastRecorded, 0u);
    // One byte less than the shortest answer accepted above.
    PutBe16(track.data(), 25);
    EXPECT_FALSE(CdcDecodeTrackInfo(track.data(), 36, info));
}

TEST(LongWriteRepeat, RetriesUntilTheDriveTakesTheWriteAndGivesUpOnOtherSenseOrTime) {
    std::vector<uint8_t> block(2048 * 16, 0x5A);
    {
        // The emulated drive answers the first three writes with LONG WRITE IN PROGRESS and takes
        // the fourth, so one call makes four identical commands.
        EmulatedLayer layer(",media=dvd+r,longwrite=3");
        emulated::EmulatedDrive& drive = layer.Drive(0);
        const uint64_t before = drive.CommandCount();
        EXPECT_TRUE(CdcWrite10(layer.Handle(0), 0, 16, block.data(), 2048 * 16));
        EXPECT_EQ(drive.CommandCount() - before, 4u);
        const std::vector<std::string> log = drive.CommandLog();
        ASSERT_GE(log.size(), 4u);
        // The log keeps the CDB in hex, the byte count (16 * 2048 = 32768) and the sense. 2/04/08
        // is the not-ready state that asks for a repeat.
        EXPECT_EQ(log[log.size() - 4], "2a000000000000001000 32768 sense 2 04 08");
        EXPECT_EQ(log.back(), "2a000000000000001000 32768 ok");
    }
    {
        EmulatedLayer layer(",media=dvd+r,writeerror=3");
        const uint64_t before = layer.Drive(0).CommandCount();
        EXPECT_FALSE(CdcWrite10(layer.Handle(0), 0, 16, block.data(), 2048 * 16));
        EXPECT_EQ(layer.Drive(0).CommandCount() - before, 1u);
        // 3/0C/00 is a write error on the medium. Repeating would not help, so the call fails
        // after a single command.
        EXPECT_EQ(layer.Drive(0).CommandLog().back(), "2a000000000000001000 32768 sense 3 0c 00");
    }
    {
        EmulatedLayer layer(",media=dvd-r,longwrite=1000000");
        // The bound is set without a handle and therefore applies beyond this layer. It is put
        // back to four minutes below, and the two calls in between use EXPECT, which does not
        // leave the test early and skip that.
        CdcSetLongWriteBound(std::chrono::milliseconds(150));
        const auto start = std::chrono::steady_clock::now();
        // The drive would refuse far longer than 150 milliseconds, so the time bound is what ends
        // the repeat, for RESERVE TRACK as well as for the write.
        EXPECT_FALSE(CdcReserveTrack(layer.Handle(0), 1024));
        EXPECT_FALSE(CdcWrite10(layer.Handle(0), 0, 16, block.data(), 2048 * 16));
        CdcSetLongWriteBound(std::chrono::minutes(4));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_GT(layer.Drive(0).CommandCount(), 4u);
    }
}
