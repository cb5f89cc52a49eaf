// Drive answers are outside input: the layout of a disc read from a scripted
// drive whose answers are malformed, and the replay of the disc-layout fuzz
// entry over answers captured from the emulated drive and mutations of them.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "common/byte_order.h"
#include "tests/fuzz/disc_layout_entry.h"
#include "tests/optical/copy_fixture.h"
#include "tests/optical/optical_fixture.h"

using namespace fuzzentry;
using namespace opticaltest;

namespace {

// A full TOC descriptor: session, ADR/CONTROL, point, P address in frames
// (A0/A1 carry a track number in PMIN instead).
void AddDescriptor(std::vector<uint8_t>& toc, uint8_t session, uint8_t adrControl, uint8_t point, uint32_t frames) {
    // An address splits into minutes, seconds and frames at 75 frames a second and 4500 a minute:
    // 1150 becomes 0, 15 and 25. With 4500 * n the minute byte is n and the other two are 0, which
    // is how the A0 and A1 calls below place a track number in that byte.
    const uint8_t d[11] = {session, adrControl, 0, point, 0, 0, 0, 0, static_cast<uint8_t>(frames / 4500),
                           static_cast<uint8_t>(frames / 75 % 60), static_cast<uint8_t>(frames % 75)};
    toc.insert(toc.end(), d, d + 11);
}

// One session, two data tracks at LBA 0 and 1000, lead-out at 3000, a drive
// with CD Read; track information of 1000 and 2000 blocks.
ScriptedDrive& BaseScript(_CDC_HANDLE1& handle) {
    // The cast is unchecked, so a caller must have built the handle with a ScriptedDrive as its
    // transport. The handle goes on owning the drive; the returned reference is good only while
    // the handle lives.
    auto& drive = static_cast<ScriptedDrive&>(*handle.transport);
    std::vector<uint8_t> features(8, 0);
    // Feature 001E with 4 more bytes, placed right behind the 8-byte header of the feature list.
    const uint8_t cdRead[8] = {0x00, 0x1E, 0x01, 0x04, 0, 0, 0, 0};
    features.insert(features.end(), cdRead, cdRead + 8);
    // The length leaves out its own 4 bytes, so the 16 bytes here are announced as 12. It is set
    // last, once the size is final.
    PutBe32(features.data(), static_cast<uint32_t>(features.size() - 4));
    drive.parts[kPartFeatures] = features;
    std::vector<uint8_t> toc(4, 0);
    toc[2] = toc[3] = 1;
    // The order of these calls fixes where each descriptor lies: number i starts at 4 + 11 * i, so
    // A0, A1, A2, track 1 and track 2 are 0 to 4. The rows of the first test patch bytes by these
    // offsets and would hit other fields if the order changed.
    AddDescriptor(toc, 1, 0x14, 0xA0, 4500 * 1);  // PMIN 1: first track
    AddDescriptor(toc, 1, 0x14, 0xA1, 4500 * 2);  // PMIN 2: last track
    // Addresses in the TOC count from 150 frames before LBA 0, so 3150 is the lead-out at LBA
    // 3000, and 150 and 1150 are the tracks at 0 and 1000.
    AddDescriptor(toc, 1, 0x14, 0xA2, 3150);
    AddDescriptor(toc, 1, 0x14, 1, 150);
    AddDescriptor(toc, 1, 0x14, 2, 1150);
    // This length counts what follows its own 2 bytes: 4 + 5 * 11 = 59 bytes are announced as 57.
    PutBe16(toc.data(), static_cast<uint32_t>(toc.size() - 2));
    drive.parts[kPartFullToc] = toc;
    for (auto [part, number, size] : {std::tuple{kPartTrackOdd, 1u, 1000u}, std::tuple{kPartTrackEven, 2u, 2000u}}) {
        std::vector<uint8_t> info(36, 0);
        PutBe16(info.data(), 34);
        info[2] = static_cast<uint8_t>(number);
        info[3] = 1;
        info[5] = 0x04;
        info[6] = 0x01;
        // Bytes 8 to 11 hold the start of the track as an LBA, without the 150 frames of the TOC,
        // and bytes 24 to 27 its size in blocks.
        PutBe32(info.data() + 8, number == 1 ? 0 : 1000);
        PutBe32(info.data() + 24, size);
        drive.parts[part] = info;
    }
    return drive;
}

}  // namespace

TEST(DiscLayoutAnswers, MalformedAnswersAreRefusedAndOddOnesRead) {
    EmulatedLayer layer("");  // the builders need the layer up
    struct Row {
        std::string name;
        // Alters the base script before the disc is read; a row names only what differs from a
        // good disc.
        std::function<void(ScriptedDrive&)> change;
        bool opens;
        std::vector<uint32_t> lengths;
    };
    // In a descriptor, offset 3 is the point and offset 8 the minute. Setting minute 1 moves track
    // 2 from frame 1150 to 5650, behind the lead-out at 3150. The size 0xFFFFFFF0 is picked near
    // the top of 32 bits: added to the start 1000 it would wrap round to 984, which looks like an
    // end before the lead-out.
    const std::vector<Row> rows = {
        {"as it stands", [](ScriptedDrive&) {}, true, {1000, 2000}},
        {"a track whose size is 0 ends at its session's lead-out",
         [](ScriptedDrive& d) { PutBe32(d.parts[kPartTrackEven].data() + 24, 0); }, true, {1000, 2000}},
        {"a size beyond the lead-out is cut there",
         [](ScriptedDrive& d) { PutBe32(d.parts[kPartTrackEven].data() + 24, 0xFFFFFFF0); }, true, {1000, 2000}},
        {"without track information tracks run to the next one",
         [](ScriptedDrive& d) { d.parts[kPartTrackOdd].assign(48, 0), d.parts[kPartTrackEven].assign(48, 0); },
         true, {1000, 2000}},
        {"a track behind the lead-out",
         [](ScriptedDrive& d) { d.parts[kPartFullToc][4 + 4 * 11 + 8] = 1; }, false, {}},
        {"a session number that goes back",
         [](ScriptedDrive& d) {
             // Moves A0, A1, A2 and track 1 to session 2 and leaves track 2 in session 1, so the
             // number falls from 2 to 1 at the fifth descriptor.
             for (int i = 0; i < 4; ++i) d.parts[kPartFullToc][4 + i * 11] = 2;
         },
         false, {}},
        {"tracks out of order",
         [](ScriptedDrive& d) { d.parts[kPartFullToc][4 + 4 * 11 + 3] = 1; }, false, {}},
        {"a session without lead-out", [](ScriptedDrive& d) { d.parts[kPartFullToc][4 + 2 * 11 + 3] = 0xB1; },
         false, {}},
        {"a full TOC without descriptors and no track information path",
         [](ScriptedDrive& d) { PutBe16(d.parts[kPartFullToc].data(), 1); }, false, {}},
        {"a length field beyond the buffer reads only the buffer",
         [](ScriptedDrive& d) { PutBe16(d.parts[kPartFullToc].data(), 0xFFFF); }, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a drive of its own, so the change of one row can't reach the next.
        _CDC_HANDLE1 handle{kCdcTransportEmulated, 0, std::make_unique<ScriptedDrive>()};
        row.change(BaseScript(handle));
        std::vector<_CORVIN_TRACK_STRUCTURE> entries;
        ASSERT_EQ(ReadDiscEntries(&handle, true, entries), row.opens);
        std::vector<uint32_t> lengths;
        for (const auto& e : entries)
            if (e.IsTrack()) lengths.push_back(e.length);
        // Compared for refused rows too: their expected list is empty, so a refused read must not
        // leave track entries behind.
        EXPECT_EQ(lengths, row.lengths);
        if (row.opens) {
            EXPECT_TRUE(LayoutHolds(entries));
        }
    }
}

TEST(DiscLayoutAnswers, TrackInformationPathHoldsSessionsAndTrackCounts) {
    EmulatedLayer layer("");
    // Scripts a drive for the other path. There is one answer for odd and one for even track
    // numbers, so with lastTrack 3 the third track gets the answer of the first again, session 1
    // and start 0.
    auto script = [](ScriptedDrive& d, uint8_t lastTrack, uint8_t secondSession) {
        d.parts[kPartFeatures].assign(8, 0);  // no CD Read: the track-information path
        std::vector<uint8_t> profiles(16, 0);
        // The same layout as the feature list: 16 bytes less the 4 of the length field, then at
        // offset 8 a descriptor with 4 more bytes that names profile 0008, CD-ROM.
        PutBe32(profiles.data(), 12);
        profiles[11] = 4;
        profiles[13] = 0x08;
        d.parts[kPartProfiles] = profiles;
        std::vector<uint8_t> disc(34, 0);
        PutBe16(disc.data(), 32);
        // The low two bits, 2, say the disc is complete, and the next two, 3, say the same of its
        // last session.
        disc[2] = 0x0E;
        disc[6] = lastTrack;
        d.parts[kPartDiscInfo] = disc;
        for (auto [part, session, start] : {std::tuple{kPartTrackOdd, uint8_t{1}, 0u},
                                            std::tuple{kPartTrackEven, secondSession, 20000u}}) {
            std::vector<uint8_t> info(36, 0);
            PutBe16(info.data(), 34);
            info[3] = session;
            info[5] = 0x04;
            info[6] = 0x01;
            PutBe32(info.data() + 8, start);
            PutBe32(info.data() + 24, 500);
            d.parts[part] = info;
        }
    };
    struct Row {
        uint8_t lastTrack, secondSession;
        bool opens;
    };
    // Odd tracks say session 1 and even ones the given session: two tracks
    // in two sessions read; a later odd track going back to session 1, a
    // hundredth track or a session 0 do not.
    for (const Row& row : {Row{2, 2, true}, Row{3, 2, false}, Row{100, 1, false}, Row{2, 0, false}}) {
        // The casts to int are needed because a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << int(row.lastTrack) << " tracks, second session " << int(row.secondSession));
        _CDC_HANDLE1 handle{kCdcTransportEmulated, 0, std::make_unique<ScriptedDrive>()};
        script(static_cast<ScriptedDrive&>(*handle.transport), row.lastTrack, row.secondSession);
        std::vector<_CORVIN_TRACK_STRUCTURE> entries;
        EXPECT_EQ(ReadDiscEntries(&handle, false, entries), row.opens);
        if (row.opens) {
            EXPECT_TRUE(LayoutHolds(entries));
            EXPECT_EQ(entries.back().session, 2);
        }
    }
}

// The fuzz entry over the answers of real emulated discs (full TOC and track
// information paths) and random mutations of them.
TEST(DiscLayoutFuzzReplay, CapturedAnswersAndMutations) {
    // Declared before the layer and so destroyed after it: the files stay as long as the emulated
    // drives that read them.
    testsupport::ScratchDir scratch;
    const TwoSessionCd cd = MakeTwoSessionCd(scratch);
    // The same disc twice, the second drive without CD Read, so that the seeds cover both ways of
    // reading a layout.
    EmulatedLayer layer(cd.cue.string() + ";" + cd.cue.string() + ",nocdread");
    std::vector<std::vector<uint8_t>> seeds;
    for (int drive = 0; drive < 2; ++drive) {
        _CDC_HANDLE1* h = layer.Handle(drive);
        // The order is that of the script parts: answer i is stored with the size of part i, so a
        // command moved or added here must keep step with kDiscLayoutPartSizes.
        const std::vector<std::vector<uint8_t>> answers = {
            RunRaw(h, {0x46, 1, 0, 0, 0, 0, 0, 1, 0, 0}, 256).data,
            RunRaw(h, {0x46, 2, 0, 0, 0, 0, 0, 0, 64, 0}, 64).data,
            RunRaw(h, {0x43, 0, 2, 0, 0, 0, 0, 4, 0, 0}, 1024).data,
            RunRaw(h, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34).data,
            RunRaw(h, {0x52, 1, 0, 0, 0, 1, 0, 0, 48, 0}, 48).data,
            RunRaw(h, {0x52, 1, 0, 0, 0, 2, 0, 0, 48, 0}, 48).data,
            RunRaw(h, {0x43, 0, 0, 0, 0, 0, 1, 0, 20, 0}, 20).data,
            RunRaw(h, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).data,
        };
        std::vector<uint8_t> input;
        for (size_t i = 0; i < kPartCount; ++i) {
            std::vector<uint8_t> part = answers[i];
            // Pads with zeros or cuts to the fixed size of the part. The parts are joined without
            // any marker between them, so only fixed sizes let them be told apart again.
            part.resize(kDiscLayoutPartSizes[i]);
            input.insert(input.end(), part.begin(), part.end());
        }
        seeds.push_back(input);
    }
    // The captured answers read as the disc: two tracks in two sessions.
    for (const auto& seed : seeds) {
        _CDC_HANDLE1 handle{kCdcTransportEmulated, 0, std::make_unique<ScriptedDrive>()};
        LoadScript(static_cast<ScriptedDrive&>(*handle.transport), seed);
        std::vector<_CORVIN_TRACK_STRUCTURE> entries;
        // The loop runs over references into the vector, so the distance from its first element is
        // the index of the seed.
        ASSERT_TRUE(ReadDiscEntries(&handle, true, entries)) << "seed " << (&seed - seeds.data());
        EXPECT_EQ(entries.back().session, 2);
        EXPECT_TRUE(DiscLayoutEntry(seed));
    }
    // A fixed seed gives the same mutations on each run, so a round number in a failure is enough
    // to repeat it.
    std::mt19937 random(21);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> input = seeds[round % seeds.size()];
        // One to eight bytes are overwritten, round 10 for instance changing three. The same byte
        // may be drawn twice or receive the value it had.
        for (int flips = 1 + round % 8; flips > 0; --flips)
            input[random() % input.size()] = static_cast<uint8_t>(random());
        // Every fiftieth round also cuts the input to a random shorter length, possibly 0, to
        // reach parts that end early or are absent.
        if (round % 50 == 0) input.resize(random() % input.size());
        ASSERT_TRUE(DiscLayoutEntry(input)) << "round " << round;
    }
}
