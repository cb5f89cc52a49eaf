// The channel between Marlow and its preview program, driven from a thread
// that plays the program's side over the same block and events.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "marlow/app/preview_messenger.h"
#include "marlow/app/preview_wire.h"

namespace {

// Generous: 50 MB payloads under the sanitizers on a loaded machine take
// seconds, and a passing run never waits this long.
constexpr int kPatienceMs = 30000;

// Plays the program: answers the next command with `reply` applied to it.
template <class Reply>
std::thread Responder(TPreviewChannel& channel, Reply reply) {
    // The thread keeps a reference to the channel, and replies capture the test's locals by
    // reference, so each test joins it before those go away.
    return std::thread([&channel, reply] {
        const int frame[] = {channel.FrameEvent()};
        // Gives up without answering if no command arrives, so that join() returns even when the
        // send went wrong.
        if (previewevent::WaitAny(frame, kPatienceMs) != 0) return;
        TRemoteMessage msg;
        ReadMsg(channel.Block(), msg);
        reply(msg);
        WriteMsg(channel.Block(), msg);
        // Set only after the reply is in the block, because this event tells the sender that it
        // may read.
        previewevent::Set(channel.WaitEvent());
    });
}

struct Channel : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(channel->Create());
        messenger.Recreate(channel);
    }
    std::shared_ptr<TPreviewChannel> channel = std::make_shared<TPreviewChannel>();
    std::vector<TRemoteMessage> handled;
    // Declared after the vector its handler fills, so the messenger is destroyed first and cannot
    // call into a vector that is already gone.
    TQvMessenger messenger{[this](TRemoteMessage& m) { handled.push_back(m); }};
};

TEST_F(Channel, PayloadsUpToTheBlockTravelAndOneByteMoreGoesWithout) {
    struct Case {
        uint32_t length;
        uint32_t arrives;
    };
    // An oversized payload does not fail the send: the command still arrives, with length 0 and no
    // bytes.
    for (const Case c : {Case{kMaxPayload, kMaxPayload}, Case{kMaxPayload + 1, 0}, Case{kBlockSize + 1, 0},
                         Case{1, 1}}) {
        uint32_t seen = 0;
        bool tail = false;
        std::thread program = Responder(*channel, [&](TRemoteMessage& m) {
            seen = m.Length;
            // The last byte shows that the payload came through to its end; a message of length 0
            // must have an empty payload instead.
            tail = m.Payload.size() == m.Length && (m.Length == 0 || m.Payload.back() == 0x5A);
            m.SetResult(1);
            m.SetPayload({});
        });
        TRemoteMessage msg;
        msg.Command = kCmdOpen;
        msg.Payload.assign(std::min(c.length, kBlockSize + 1), 0x5A);
        // Filling Payload directly does not touch Length, so it is set by hand.
        msg.Length = c.length;
        EXPECT_TRUE(messenger.Send(msg, kPatienceMs)) << c.length;
        // The join also makes it safe to read seen and tail, which the other thread writes.
        program.join();
        EXPECT_EQ(seen, c.arrives) << c.length;
        EXPECT_TRUE(tail) << c.length;
        EXPECT_EQ(msg.Result(), 1);
    }
}

TEST_F(Channel, ARequestClaimingMoreThanTheBlockReachesTheHandlerEmpty) {
    // Writes the header straight into the block, since the aim is a length that no payload backs
    // up.
    uint8_t* block = channel->Block().data();
    PutLe32(block + kMsgCommand, kReqRead);
    PutLe32(block + kMsgParam1, 10);
    PutLe32(block + kMsgLength, kMaxPayload + 1);
    previewevent::Set(channel->MainEvent());
    const int wait[] = {channel->WaitEvent()};
    // The answer event marks the request as handled, so the vector is looked at only after it.
    ASSERT_EQ(previewevent::WaitAny(wait, kPatienceMs), 0);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].Command, kReqRead);
    EXPECT_EQ(handled[0].Length, 0u);
    EXPECT_TRUE(handled[0].Payload.empty());
}

// Waits (up to a failure's deadline) until cond holds.
template <class Cond>
bool Eventually(Cond cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(Channel, ACancelEndsAPendingSendInEitherWait) {
    // Nobody answers: the first send waits for its reply, the second for the
    // mutex the first holds. One cancel ends both.
    auto send = [&] {
        // Forces a real thread for each send; a deferred task would not start until get(), and
        // nothing would be pending to cancel.
        return std::async(std::launch::async, [&] {
            TRemoteMessage msg;
            msg.Command = kCmdVersion;
            // Far longer than the waits below, so a send that merely timed out cannot pass for a
            // cancelled one.
            return messenger.Send(msg, 60000);
        });
    };
    auto first = send();
    // The frame is written once the first send holds the exchange.
    const int frame[] = {channel->FrameEvent()};
    ASSERT_EQ(previewevent::WaitAny(frame, kPatienceMs), 0);
    auto second = send();
    // Both sends must be counted before the cancel. A cancel leaves later sends alone, as the next
    // test checks, so a second send that came late would wait on for its full time.
    ASSERT_TRUE(Eventually([&] { return messenger.PendingSends() == 2; }));
    const auto start = std::chrono::steady_clock::now();
    messenger.CancelAll();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());
    // One limit for both sends together; the five-second waits above only keep a failing run from
    // blocking here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(Channel, ACancelWithNothingPendingLeavesTheNextSendAlone) {
    // Must leave nothing behind that would end the send below, which has to get its ordinary
    // reply.
    messenger.CancelAll();
    std::thread program = Responder(*channel, [](TRemoteMessage& m) { m.SetResult(10); });
    TRemoteMessage msg;
    msg.Command = kCmdVersion;
    EXPECT_TRUE(messenger.Send(msg, kPatienceMs));
    program.join();
    EXPECT_EQ(msg.Result(), 10);
}

// Each text starts as "unchanged" to show whether a name was written. 137 is 128 + 9 and gets the
// name of status 9, while 255 becomes 127, which has no name and leaves the text alone.
TEST(PreviewStatus, NamesIgnoreTheTopBitAndStopAtTen) {
    const struct {
        uint8_t status;
        const char* name;
    } cases[] = {{0, "None"}, {1, "Ok"}, {6, "Time Out"}, {10, "Server Terminated"}, {137, "Canceled"},
                 {11, "unchanged"}, {255, "unchanged"}};
    for (const auto& c : cases) {
        std::string text = "unchanged";
        PreviewStatusName(c.status, text);
        EXPECT_EQ(text, c.name) << int(c.status);
    }
}

TEST(PreviewOpenRecord, FieldsSitAtTheirOffsetsAndRoundTrip) {
    TOpenRecord record;
    // Needs more than 32 bits, so both halves are checked: 0x3456789A at offset 8 and 0x12 at
    // offset 12.
    record.Size = 0x123456789AULL;
    record.Name = std::u16string(300, u'\u00e9');  // longer than the field
    record.Options.Flag0 = 1;
    record.Options.Embed = 1;
    record.Options.WholeDisk = 1;
    record.Options.Background = 0x00CCBBAA;
    const std::vector<uint8_t> bytes = BuildOpenRecord(record);
    ASSERT_EQ(bytes.size(), kOpenRecordSize);
    EXPECT_EQ(GetLe32(&bytes[0]), kOpenMark);
    EXPECT_EQ(GetLe32(&bytes[8]), 0x3456789Au);
    EXPECT_EQ(GetLe32(&bytes[12]), 0x12u);
    // The name is stored as little-endian UTF-16, so U+00E9 begins with its low byte.
    EXPECT_EQ(bytes[16], 0xE9);
    // The name field has 260 units from offset 16 and ends at 536, where the options begin. Unit
    // 259 stays zero, so 259 of the 300 characters survive the round trip.
    EXPECT_EQ(bytes[16 + 2 * 259], 0);  // always terminated
    EXPECT_EQ(bytes[536 + 1], 1);
    EXPECT_EQ(bytes[536 + 4], 1);
    EXPECT_EQ(GetLe32(&bytes[536 + 6]), 0x00CCBBAAu);
    EXPECT_EQ(bytes[536 + 270], 1);
    TOpenRecord back;
    ASSERT_TRUE(ParseOpenRecord(bytes, back));
    EXPECT_EQ(back.Size, record.Size);
    EXPECT_EQ(back.Name, record.Name.substr(0, 259));
    EXPECT_EQ(back.Options.Background, 0x00CCBBAAu);
    std::vector<uint8_t> bad = bytes;
    // One flipped bit in the mark is enough for the parser to refuse the record.
    bad[0] ^= 1;
    EXPECT_FALSE(ParseOpenRecord(bad, back));
    // The fields checked above all lie within these 810 bytes, the last at 806, yet a shortened
    // record is still refused.
    EXPECT_FALSE(ParseOpenRecord(std::span(bytes).first(810), back));
}

}  // namespace
