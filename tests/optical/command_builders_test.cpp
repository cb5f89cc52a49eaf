// Every builder's command block, direction and lengths as a drive receives
// them, and the answer decoders over hand-made answers (good, short and
// malformed).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "optical/cdc_commands.h"
#include "tests/optical/optical_fixture.h"

using namespace opticaltest;

// Calls each builder against an emulated drive, which records what it receives, and compares the
// last recorded command with the row.
TEST(CommandBuilders, CdbDirectionAndLengthsOfEveryBuilder) {
    testsupport::ScratchDir scratch;
    const auto iso = scratch / "zero.iso";
    testsupport::WriteFileBytes(iso, std::vector<uint8_t>(2048 * 300));
    EmulatedLayer layer(iso.string());
    _CDC_HANDLE1* d = layer.Handle(0);
    emulated::EmulatedDrive& drive = layer.Drive(0);

    // These are the outputs and buffers of the calls below. The rows capture them by reference, so
    // they have to be declared before the table and outlive it.
    std::vector<uint8_t> buffer(8192);
    bool ready = false;
    uint32_t a = 0, b = 0;
    uint8_t first = 1, last = 0, mode = 0;
    _Array<_CDC_TOC_DESC> toc(8);
    _CDC_DISC_INFO info{};
    _CDC_CAPABILITIES caps{};
    uint8_t modePage[8] = {0, 6, 0, 0, 0, 0, 0, 0};

    // A row with 0 commands describes a call that must return true without sending anything; its
    // other fields are then not compared.
    struct Row {
        const char* name;
        std::function<bool()> call;
        std::vector<uint8_t> cdb;
        uint32_t direction, dataLength, senseLength;
        uint64_t commands;  // how many commands the builder sends
    };
    // Lengths inside a command block have their highest byte first, so 0x08, 0x00 asks for 2048
    // bytes. A read is cut to the whole blocks that fit: 4096 bytes hold two of 2048, and 2352 * 2
    // + 100 bytes hold two of 2352. The data length passed on is still that of the full buffer.
    // READ TOC sends two commands, and its row shows the second, with the MSF bit 0x02 set.
    const Row rows[] = {
        {"TEST UNIT READY", [&] { return CdcTestUnitReady(d, ready); }, {0x00, 0, 0, 0, 0, 0}, 1, 0, 18, 1},
        {"START STOP eject", [&] { return CdcStartStopUnit(d, 1); }, {0x1B, 0, 0, 0, 0x02, 0}, 1, 0, 18, 1},
        {"START STOP load", [&] { return CdcStartStopUnit(d, 0); }, {0x1B, 0, 0, 0, 0x03, 0}, 1, 0, 18, 1},
        {"MODE SELECT(10)", [&] { return CdcModeSelect10(d, 1, 1, modePage, 8); },
         {0x55, 0x11, 0, 0, 0, 0, 0, 0, 8, 0}, 1, 8, 18, 1},
        {"SET CD SPEED", [&] { return CdcSetCdSpeed(d, 0xFFFF, 0x1234); },
         {0xBB, 0, 0xFF, 0xFF, 0x12, 0x34, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 1},
        {"REZERO UNIT", [&] { return CdcRezeroUnit(d); }, {0x01, 0, 0, 0, 0, 0}, 0, 0, 18, 1},
        {"READ DISC INFORMATION", [&] { return CdcReadDiscInfo(d, info); },
         {0x51, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}, 0, 255, 0, 1},
        {"SYNCHRONIZE CACHE", [&] { return CdcSynchronizeCache(d); }, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 18, 1},
        {"MODE SENSE capabilities", [&] { return CdcGetCapabilities(d, caps); },
         {0x5A, 0, 0x2A, 0, 0, 0, 0, 0x01, 0x00, 0}, 0, 256, 0, 1},
        {"READ CAPACITY", [&] { return CdcReadCapacity(d, a, b); }, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 200, 18, 1},
        {"READ TOC (second pass, MSF)", [&] { return CdcReadToc(d, first, last, toc); },
         {0x43, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00, 0}, 0, 2048, 18, 2},
        {"READ TOC full", [&] { return CdcReadFullToc(d, 1).Capacity() != 0; },
         {0x43, 0, 2, 0, 0, 0, 1, 0x04, 0x00, 0}, 0, 1024, 18, 1},
        {"READ TOC session", [&] { return CdcReadSessionInfo(d, 1).Capacity() != 0; },
         {0x43, 0, 1, 0, 0, 0, 1, 0, 32, 0}, 0, 32, 18, 1},
        {"READ(10) cut to the buffer", [&] { return CdcRead10(d, 0x10, 5, buffer.data(), 4096); },
         {0x28, 0, 0, 0, 0, 0x10, 0, 0, 2, 0}, 0, 4096, 18, 1},
        {"READ CD cut to the buffer", [&] { return CdcReadCdRaw(d, 0x0102, 3, buffer.data(), 2352 * 2 + 100); },
         {0xBE, 0, 0, 0, 0x01, 0x02, 0, 0, 2, 0xF8, 0, 0}, 0, 2352 * 2 + 100, 18, 1},
        {"READ HEADER", [&] { return CdcReadHeader(d, 0x11, mode); },
         {0x44, 0, 0, 0, 0, 0x11, 0, 0x04, 0x00, 0, 0, 0}, 0, 1024, 18, 1},
        {"READ(10) into too small a buffer", [&] { return CdcRead10(d, 0, 5, buffer.data(), 1000); }, {}, 0, 0, 0, 0},
        {"READ CD of no block", [&] { return CdcReadCdRaw(d, 0, 0, buffer.data(), 8192); }, {}, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const uint64_t before = drive.CommandCount();
        EXPECT_TRUE(row.call());
        EXPECT_EQ(drive.CommandCount() - before, row.commands);
        // Nothing was sent, so LastCommand would still give the command of an earlier row.
        if (row.commands == 0) continue;
        const emulated::RecordedCommand c = drive.LastCommand();
        EXPECT_EQ(c.size, 52u);
        EXPECT_EQ(c.timeout, 7200u);
        EXPECT_EQ(c.cdbLength, row.cdb.size());
        // The drive records 16 bytes whatever the command's length, so the bytes after a shorter
        // command must be zero. The length itself is compared above.
        std::vector<uint8_t> expected(16, 0);
        std::copy(row.cdb.begin(), row.cdb.end(), expected.begin());
        EXPECT_EQ(std::vector<uint8_t>(c.cdb, c.cdb + 16), expected);
        EXPECT_EQ(c.direction, row.direction);
        EXPECT_EQ(c.dataLength, row.dataLength);
        // A data buffer must be present exactly when its length is nonzero, and the same goes for
        // the sense buffer below.
        EXPECT_EQ(c.hasData, row.dataLength != 0);
        EXPECT_EQ(c.senseLength, row.senseLength);
        EXPECT_EQ(c.hasSense, row.senseLength != 0);
    }
}

TEST(CommandBuilders, BuildersNeedTheLayerAndAHandle) {
    // Closes the layer first, so that the calls below do not find one left open by another test.
    CdcShutdown();
    _CDC_HANDLE1 none{kCdcTransportEmulated, 0, nullptr};
    // The outputs start with values that can be recognised afterwards, which shows that a failed
    // call leaves them as they were.
    bool ready = true;
    uint32_t a = 5, b = 6;
    uint8_t first = 1, last = 9;
    _Array<_CDC_TOC_DESC> toc(8);
    _CDC_DISC_INFO info{};
    _CDC_CAPABILITIES caps{};
    EXPECT_FALSE(CdcTestUnitReady(&none, ready));
    EXPECT_FALSE(CdcReadCapacity(&none, a, b));
    EXPECT_FALSE(CdcReadToc(&none, first, last, toc));
    EXPECT_FALSE(CdcReadDiscInfo(&none, info));
    EXPECT_FALSE(CdcGetCapabilities(&none, caps));
    EXPECT_TRUE(ready);
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(last, 9);
    // Builders that need no start-up still fail without a transport.
    uint8_t data[2048];
    EXPECT_FALSE(CdcRead10(&none, 0, 1, data, sizeof(data)));
    EXPECT_FALSE(CdcStartStopUnit(nullptr, 1));
    // This builder returns an array instead of a success flag, so failure shows as a capacity of
    // 0.
    EXPECT_EQ(CdcReadFullToc(nullptr, 1).Capacity(), 0);
}

TEST(CdAddresses, FramesMsfAndBcd) {
    uint8_t msf[4] = {0xEE, 0, 0, 0};
    // The return value is the whole seconds, 150 / 75 = 2. Byte 0 is not part of the address and
    // must keep its 0xEE.
    EXPECT_EQ(CdcFramesToMsf(msf, 150), 2u);
    EXPECT_EQ(msf[0], 0xEE);
    EXPECT_EQ(msf[1], 0);
    EXPECT_EQ(msf[2], 2);
    EXPECT_EQ(msf[3], 0);
    // The last address that fits: 99 * 60 + 59 = 5999 seconds, times 75 plus 74 frames is 449999.
    EXPECT_EQ(CdcFramesToMsf(msf, 449999), 5999u);
    EXPECT_EQ(msf[1], 99);
    EXPECT_EQ(msf[2], 59);
    EXPECT_EQ(msf[3], 74);

    struct Add {
        uint8_t m, s, f;
        uint32_t frames;
        uint8_t em, es, ef;
    };
    // The rows make frames and seconds carry, alone and together. In the last one 70 + 10 frames
    // leave 5 and carry a second, then 59 + 59 + 1 = 119 seconds leave 59 and carry a minute,
    // giving 1:59:05.
    const Add adds[] = {{0, 59, 74, 1, 1, 0, 0}, {0, 0, 0, 4500 + 75 + 1, 1, 1, 1}, {1, 30, 40, 40, 1, 31, 5},
                        {0, 59, 70, 75 * 59 + 10, 1, 59, 5}};
    for (const Add& add : adds) {
        uint8_t value[4] = {0, add.m, add.s, add.f};
        CdcAddFramesToMsf(value, add.frames);
        EXPECT_EQ(value[1], add.em);
        EXPECT_EQ(value[2], add.es);
        EXPECT_EQ(value[3], add.ef);
    }
    // Each decimal digit takes four bits, with the tens in the upper half.
    EXPECT_EQ(CdcToBcd(42), 0x42);
    EXPECT_EQ(CdcToBcd(0), 0x00);
    EXPECT_EQ(CdcToBcd(99), 0x99);
    EXPECT_EQ(CdcToBcd(7), 0x07);
}

namespace {

// Builds a READ TOC answer: a header of 4 bytes, then 8 bytes per descriptor. The descriptor count
// is independent of first and last, and lengthAdjust falsifies the length field, so answers that
// contradict themselves can be made.
std::vector<uint8_t> TocAnswer(uint8_t first, uint8_t last, bool msf, int descriptors, int lengthAdjust = 0) {
    std::vector<uint8_t> answer(4);
    answer[2] = first;
    answer[3] = last;
    const uint32_t starts[] = {0, 18000, 30000, 45000};
    for (int i = 0; i < descriptors; ++i) {
        // The last descriptor is the lead-out, track 0xAA. Four descriptors from track 1 are
        // therefore 1, 2, 3 and 0xAA.
        const uint8_t track = i + 1 < descriptors ? static_cast<uint8_t>(first + i) : 0xAA;
        const uint32_t start = starts[i % 4];
        // MSF addresses count from 150 frames, or two seconds, before block 0. The block form
        // below uses start without that addition.
        const uint32_t frames = start + 150;
        // The upper half of this byte is adr and the lower half control, so 0x14 decodes to 1 and
        // 4, and 0x10 to 1 and 0.
        std::vector<uint8_t> d = {0, static_cast<uint8_t>(i == 0 ? 0x14 : 0x10), track, 0};
        if (msf) {
            d.insert(d.end(), {0, static_cast<uint8_t>(frames / 4500), static_cast<uint8_t>(frames / 75 % 60),
                               static_cast<uint8_t>(frames % 75)});
        } else {
            d.insert(d.end(), {static_cast<uint8_t>(start >> 24), static_cast<uint8_t>(start >> 16),
                               static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)});
        }
        answer.insert(answer.end(), d.begin(), d.end());
    }
    // The length field does not count its own two bytes: four descriptors give 36 - 2 = 34. It has
    // to be taken before the resize, which pads the answer to 2048 bytes.
    const int length = static_cast<int>(answer.size()) - 2 + lengthAdjust;
    answer[0] = static_cast<uint8_t>(length >> 8);
    answer[1] = static_cast<uint8_t>(length);
    answer.resize(2048, 0);
    return answer;
}

}  // namespace

TEST(AnswerDecoding, TocInBlocksAndMsf) {
    // Tracks 1-3 and a lead-out; whatever the lead-out says, three entries.
    const std::vector<uint8_t> blocks = TocAnswer(1, 3, false, 4);
    CdcTocHeader header{};
    _Array<_CDC_TOC_DESC> toc(8);
    ASSERT_TRUE(CdcDecodeTocBlocks(blocks.data(), 2048, header, toc));
    EXPECT_EQ(header.firstTrack, 1);
    EXPECT_EQ(header.lastTrack, 3);
    ASSERT_EQ(toc.Count(), 3);
    EXPECT_EQ(toc[0].adr, 1);
    EXPECT_EQ(toc[0].control, 4);
    EXPECT_EQ(toc[1].control, 0);
    EXPECT_EQ(toc[1].track, 2);
    EXPECT_EQ(toc[2].start, 30000u);

    const std::vector<uint8_t> msf = TocAnswer(1, 3, true, 4);
    // The second pass works on the entries the first one made and fills in their addresses, so the
    // same array is passed again.
    ASSERT_TRUE(CdcDecodeTocMsf(msf.data(), 2048, toc));
    EXPECT_EQ(toc[1].address[1], 4);  // 18150 frames = 04:02:00
    EXPECT_EQ(toc[1].address[2], 2);
    EXPECT_EQ(toc[1].address[3], 0);
    EXPECT_EQ(toc[2].address[1], 6);  // 30150 = 06:42:00
    EXPECT_EQ(toc[2].address[2], 42);

    struct Bad {
        const char* what;
        std::vector<uint8_t> answer;
        uint32_t length;
    };
    // Each answer breaks one agreement between header, length field and buffer. An adjustment of
    // -20 leaves a length of 14, which covers one whole descriptor for three tracks; a buffer of
    // 20 bytes holds two.
    const Bad bad[] = {
        {"last track before the first", TocAnswer(3, 1, false, 4), 2048},
        {"track 0", TocAnswer(0, 2, false, 4), 2048},
        {"length field too short for the tracks", TocAnswer(1, 3, false, 4, -20), 2048},
        {"more tracks than descriptors", TocAnswer(1, 9, false, 4), 2048},
        {"buffer shorter than the descriptors", TocAnswer(1, 3, false, 4), 20},
        {"buffer shorter than the header", TocAnswer(1, 3, false, 4), 3},
        {"nothing came back", std::vector<uint8_t>(2048, 0), 2048},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        _Array<_CDC_TOC_DESC> kept(8);
        // An entry and a header with known values go in, so that a rejected answer can be seen to
        // have changed neither.
        kept.Append(_CDC_TOC_DESC{1, 4, 7, 99, {}});
        CdcTocHeader h{42, 43};
        EXPECT_FALSE(CdcDecodeTocBlocks(b.answer.data(), b.length, h, kept));
        EXPECT_EQ(kept.Count(), 1);
        EXPECT_EQ(kept[0].track, 7);
        EXPECT_EQ(h.firstTrack, 42);
    }
    // The array holds three tracks and the MSF answer describes two, so the passes do not match
    // and the second is refused.
    _Array<_CDC_TOC_DESC> three = toc;
    const std::vector<uint8_t> shortMsf = TocAnswer(1, 2, true, 3);
    EXPECT_FALSE(CdcDecodeTocMsf(shortMsf.data(), 2048, three));
}

TEST(AnswerDecoding, DiscInformation) {
    std::vector<uint8_t> answer(255, 0);
    // Byte 2 packs three fields: 0x1D has 1 in its lowest two bits for the disc status, 3 in the
    // next two for the last session, and bit 4 set for erasable. The length field 0x0020 covers
    // the fields decoded here.
    const uint8_t head[] = {0x00, 0x20, 0x1D, 0x01, 0x02, 0x03, 0x05, 0x22, 0x20, 0, 0, 0,
                            0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x47, 0x3B, 0x10, 0x00, 0x4F, 0x3B, 0x47};
    std::copy(std::begin(head), std::end(head), answer.begin());
    _CDC_DISC_INFO info{};
    ASSERT_TRUE(CdcDecodeDiscInfo(answer.data(), 255, info));
    EXPECT_EQ(info.discStatus, 1);
    EXPECT_EQ(info.lastSessionState, 3);
    EXPECT_EQ(info.erasable, 1);
    EXPECT_EQ(info.firstTrack, 1);
    EXPECT_EQ(info.sessions, 2);
    EXPECT_EQ(info.firstTrackLastSession, 3);
    EXPECT_EQ(info.lastTrackLastSession, 5);
    EXPECT_EQ(info.bgFormatStatus, 2);
    EXPECT_EQ(info.discType, 0x20);
    EXPECT_EQ(info.discId, 0xDEADBEEFu);
    EXPECT_EQ(info.lastSessionLeadIn[1], 0x47);
    EXPECT_EQ(info.lastSessionLeadIn[3], 0x10);
    EXPECT_EQ(info.lastPossibleLeadOut[1], 0x4F);
    EXPECT_EQ(info.lastPossibleLeadOut[3], 0x47);

    _CDC_DISC_INFO kept{};
    kept.sessions = 9;
    std::vector<uint8_t> empty(255, 0);
    EXPECT_FALSE(CdcDecodeDiscInfo(empty.data(), 255, kept));
    answer[1] = 10;  // claims fewer bytes than the fields need
    EXPECT_FALSE(CdcDecodeDiscInfo(answer.data(), 255, kept));
    // The correct length is put back, so the next refusal is due to the 12 received bytes alone.
    answer[1] = 0x20;
    EXPECT_FALSE(CdcDecodeDiscInfo(answer.data(), 12, kept));
    EXPECT_EQ(kept.sessions, 9);
}

TEST(AnswerDecoding, ReadCapacity) {
    // Both numbers have their highest byte first: the last block is 0x57E3F = 359999 and the block
    // length is 0x800 = 2048.
    const uint8_t good[8] = {0x00, 0x05, 0x7E, 0x3F, 0x00, 0x00, 0x08, 0x00};
    uint32_t last = 0, length = 0;
    ASSERT_TRUE(CdcDecodeCapacity(good, 8, last, length));
    EXPECT_EQ(last, 0x57E3Fu);
    EXPECT_EQ(length, 2048u);
    // A block length of 0 is refused even though all 8 bytes arrived.
    const uint8_t noLength[8] = {0x00, 0x05, 0x7E, 0x3F, 0, 0, 0, 0};
    EXPECT_FALSE(CdcDecodeCapacity(noLength, 8, last, length));
    EXPECT_FALSE(CdcDecodeCapacity(good, 7, last, length));
    // Neither refused answer has overwritten the value from the good one.
    EXPECT_EQ(last, 0x57E3Fu);
}

namespace {

// A MODE SENSE(10) answer with blockDescriptors bytes of descriptors and a
// capabilities page of pageLength (its length byte) bytes.
std::vector<uint8_t> ModeAnswer(uint16_t blockDescriptors, uint8_t pageCode, uint8_t pageLength, bool writer) {
    std::vector<uint8_t> answer(256, 0);
    // The page adds 2 bytes for its own code and length. With 8 bytes of descriptors and a length
    // of 0x1C the total is 8 + 8 + 2 + 28 = 46, and the header stores 44, as it leaves out its own
    // two bytes.
    const uint32_t total = 8u + blockDescriptors + 2u + pageLength;
    answer[0] = static_cast<uint8_t>((total - 2) >> 8);
    answer[1] = static_cast<uint8_t>(total - 2);
    answer[6] = static_cast<uint8_t>(blockDescriptors >> 8);
    answer[7] = static_cast<uint8_t>(blockDescriptors);
    // The fields below go up to byte 21 of the page. When they would not fit in 256 bytes the
    // header is returned alone, still claiming the descriptors: 8 + 250 + 22 = 280 is too much.
    if (8u + blockDescriptors + 22 > answer.size()) return answer;
    uint8_t* p = answer.data() + 8 + blockDescriptors;
    p[0] = static_cast<uint8_t>(0x80 | pageCode);  // the parameters-saveable bit is not part of the code
    // The fields are filled in whatever this length says, so in a short page it alone tells the
    // decoder where the valid bytes end.
    p[1] = pageLength;
    p[2] = 0x3F;
    // 0x37 sets DVD writing bits along with the CD ones, and 0x3F above does the same for reading.
    // The decoder is expected to report the CD flags from them and leave the DVD flags at 0.
    p[3] = writer ? 0x37 : 0x00;
    p[6] = 0x03;
    p[8] = 0x1B, p[9] = 0x90;    // 7056
    p[12] = 0x08, p[13] = 0x00;  // 2048
    p[14] = 0x0B, p[15] = 0x00;  // 2816
    p[18] = 0x1B, p[19] = 0x90;
    p[20] = 0x06, p[21] = 0xE4;  // 1764
    return answer;
}

}  // namespace

TEST(AnswerDecoding, CapabilitiesPage) {
    _CDC_CAPABILITIES caps{};
    // With 8 bytes of block descriptors the page starts at byte 16; the answers below without any
    // have it at byte 8.
    const auto writer = ModeAnswer(8, 0x2A, 0x1C, true);
    ASSERT_TRUE(CdcDecodeCapabilities(writer.data(), 256, caps));
    EXPECT_EQ(caps.readsCdR, 1);
    EXPECT_EQ(caps.readsCdRw, 1);
    EXPECT_EQ(caps.readsMode2Form2, 1);
    EXPECT_EQ(caps.readsDvdRom, 0);  // the DVD flags stay 0 here
    EXPECT_EQ(caps.writesDvdR, 0);
    EXPECT_EQ(caps.writesCdR, 1);
    EXPECT_EQ(caps.writesCdRw, 1);
    EXPECT_EQ(caps.testWrite, 1);
    EXPECT_EQ(caps.lockSupported, 1);
    EXPECT_EQ(caps.locked, 1);
    EXPECT_EQ(caps.maxReadSpeed, 7056);
    EXPECT_EQ(caps.bufferSize, 2048);
    EXPECT_EQ(caps.currentReadSpeed, 2816);
    EXPECT_EQ(caps.maxWriteSpeed, 7056);
    EXPECT_EQ(caps.currentWriteSpeed, 1764);

    const auto reader = ModeAnswer(0, 0x2A, 0x1C, false);
    ASSERT_TRUE(CdcDecodeCapabilities(reader.data(), 256, caps));
    // caps still holds the writer's values from the first decoding, so these zeros show that the
    // decoder resets them.
    EXPECT_EQ(caps.writesCdR, 0);
    EXPECT_EQ(caps.maxWriteSpeed, 0);
    EXPECT_EQ(caps.currentWriteSpeed, 0);

    // A short page of an older drive: read fields only.
    const auto older = ModeAnswer(0, 0x2A, 0x12, true);
    ASSERT_TRUE(CdcDecodeCapabilities(older.data(), 256, caps));
    EXPECT_EQ(caps.maxReadSpeed, 7056);
    EXPECT_EQ(caps.maxWriteSpeed, 0);

    struct Bad {
        const char* what;
        std::vector<uint8_t> answer;
        uint32_t length;
    };
    // With 250 bytes of descriptors the page would start at byte 258, behind the 256 received. A
    // page length of 0x0A ends at byte 11, before the current read speed in bytes 14 and 15.
    const Bad bad[] = {
        {"another page", ModeAnswer(0, 0x05, 0x1C, true), 256},
        {"block descriptors reach past the buffer", ModeAnswer(250, 0x2A, 0x1C, true), 256},
        {"block descriptor length wraps nothing", ModeAnswer(0xFFFF, 0x2A, 0x1C, true), 256},
        {"page too short to hold the read speed", ModeAnswer(0, 0x2A, 0x0A, true), 256},
        {"buffer cut inside the page", ModeAnswer(0, 0x2A, 0x1C, true), 20},
        {"no answer", std::vector<uint8_t>(256, 0), 256},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        _CDC_CAPABILITIES kept{};
        // A marker no valid answer here contains, so a partly decoded page would show.
        kept.maxReadSpeed = 1;
        EXPECT_FALSE(CdcDecodeCapabilities(b.answer.data(), b.length, kept));
        EXPECT_EQ(kept.maxReadSpeed, 1);
    }
}
