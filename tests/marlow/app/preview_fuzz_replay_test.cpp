// Replays the two preview fuzz targets' entries (tests/fuzz/) on real
// messages and files and on mutations of them.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <random>

#include "tests/fuzz/preview_entry.h"

namespace {

// Fills one plain colour and lets Qt write the file bytes into memory through a QBuffer. A format
// that Qt cannot write leaves the vector empty, and Replay then runs that seed once without
// mutations.
std::vector<uint8_t> Encoded(const char* format, QSize size) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return {bytes.begin(), bytes.end()};
}

// One message as it lies in the block: header, then payload.
std::vector<uint8_t> Message(uint32_t command, uint32_t param1, const std::vector<uint8_t>& payload) {
    // Header bytes other than these three fields stay zero. The length field always matches the
    // payload here, so a disagreement between them comes only from Replay's mutations.
    std::vector<uint8_t> b(kHeaderSize, 0);
    PutLe32(&b[kMsgCommand], command);
    PutLe32(&b[kMsgParam1], param1);
    PutLe32(&b[kMsgLength], static_cast<uint32_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

template <class Entry>
void Replay(Entry entry, const std::vector<std::vector<uint8_t>>& seeds, int rounds, uint32_t seed) {
    // The fixed seed makes a failing round repeatable. One generator serves all seeds in turn, so
    // adding a seed or changing the rounds alters the mutations of the seeds after it.
    std::mt19937 random(seed);
    for (const auto& s : seeds) {
        ASSERT_TRUE(entry(s));
        // An empty seed has no byte to change, and the modulo by its size would divide by zero.
        for (int round = 0; round < rounds && !s.empty(); ++round) {
            std::vector<uint8_t> m = s;
            for (int flips = 0; flips < 1 + round % 8; ++flips) m[random() % m.size()] = static_cast<uint8_t>(random());
            // Rounds 4, 9, 14 and so on also cut the input, to between 0 and size - 1 bytes.
            if (round % 5 == 4) m.resize(random() % m.size());
            ASSERT_TRUE(entry(m)) << "round " << round;
        }
    }
}

TEST(PreviewFuzzReplay, RequestsFromTheProgram) {
    const std::vector<uint8_t> bmp = Encoded("BMP", QSize(5, 3));
    std::vector<uint8_t> thumb(4 + kThumbRecordSize, 0);
    PutLe32(thumb.data(), kThumbRecordSize);
    thumb.insert(thumb.end(), bmp.begin(), bmp.end());
    // The size field is part of this record, whereas in the thumbnail payload above it comes in
    // front of the record.
    std::vector<uint8_t> info(kInfoRecordSize, 0);
    PutLe32(info.data(), kInfoRecordSize);
    // Appends two length-prefixed texts, "tt" and "ttt", 13 bytes in all, so the bitmap starts at
    // kInfoRecordSize + 13.
    for (uint32_t length : {2u, 3u}) {
        info.resize(info.size() + 4);
        PutLe32(info.data() + info.size() - 4, length);
        info.insert(info.end(), length, 't');
    }
    info.insert(info.end(), bmp.begin(), bmp.end());
    std::vector<uint8_t> seek(18, 0);
    seek[0] = 7;
    std::vector<std::vector<uint8_t>> seeds = {Message(kReqRead, 16, {}), Message(kReqSeek, 0, seek),
                                               Message(kReqThumbnail, 0, thumb), Message(kReqPicture, 0, info),
                                               Message(kReqReady, 1, {}), Message(kReqDone, 0, {})};
    std::vector<uint8_t> all;
    for (const auto& s : seeds) all.insert(all.end(), s.begin(), s.end());
    // The seventh seed holds all six messages back to back.
    seeds.push_back(all);
    Replay(fuzzentry::PreviewMessagesEntry, seeds, 40, 66);
}

TEST(PreviewFuzzReplay, FilesTheProgramDraws) {
    const std::string text = "plain text\nsecond line\n";
    const std::vector<std::vector<uint8_t>> seeds = {
        Encoded("JPG", QSize(40, 30)), Encoded("PNG", QSize(20, 50)), Encoded("BMP", QSize(9, 9)),
        Encoded("GIF", QSize(12, 8)), {text.begin(), text.end()}, std::vector<uint8_t>(700, 0xE5), {}};
    Replay(fuzzentry::PreviewRenderEntry, seeds, 6, 67);
}

}  // namespace
