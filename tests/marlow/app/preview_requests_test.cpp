// Marlow's answers to the preview program's requests, straight through the
// handler: reads carry exactly what they count, and a picture is kept only
// when every length in its payload holds.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "marlow/app/preview_adaptor.h"
#include "marlow/app/preview_stream.h"
#include "tests/marlow/app/preview_fixtures.h"

namespace {

// Packs requests into TRemoteMessage objects, passes them to TRemoteStreamAdaptor::HandleRequest
// and checks what is left in the same message and in the adaptor. Bmp encodes a real picture in
// memory; Thumb and Info put it behind a record and the words written with Append32. The read
// cases run in order against one source, whose position carries over from row to row, while each
// picture case gets an adaptor of its own.
std::vector<uint8_t> Bmp(int w, int h) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return {bytes.begin(), bytes.end()};
}

// The address is taken after the resize, because growing the vector can move its bytes.
void Append32(std::vector<uint8_t>& p, uint32_t v) {
    p.resize(p.size() + 4);
    PutLe32(p.data() + p.size() - 4, v);
}

// Everything between the word and the picture is zero, and the picture starts at offset 4 +
// kThumbRecordSize.
std::vector<uint8_t> Thumb(uint32_t word, const std::vector<uint8_t>& bmp) {
    std::vector<uint8_t> p;
    Append32(p, word);
    p.resize(4 + kThumbRecordSize);
    p.insert(p.end(), bmp.begin(), bmp.end());
    return p;
}

// The declared lengths l1 and l2 are separate from the counts really sent, so a case can declare
// 5000 bytes and send 3.
std::vector<uint8_t> Info(uint32_t word, uint32_t l1, size_t sent1, uint32_t l2, size_t sent2,
                          const std::vector<uint8_t>& bmp) {
    std::vector<uint8_t> p(kInfoRecordSize, 0);
    PutLe32(p.data(), word);
    Append32(p, l1);
    p.insert(p.end(), sent1, 'a');
    Append32(p, l2);
    p.insert(p.end(), sent2, 'b');
    p.insert(p.end(), bmp.begin(), bmp.end());
    return p;
}

TEST(PreviewRequests, ReadsCarryExactlyTheBytesTheirResultCounts) {
    TRemoteStreamAdaptor adaptor;
    TMemoryPreviewSource source(std::vector<uint8_t>(100, 9));
    // Keep the order of the rows: the first read takes 10 of the 100 bytes, so the second gets 90
    // of its 1000 and the third finds nothing left.
    const struct {
        bool stream;
        int32_t wanted;
        int64_t result;
    } cases[] = {
        {true, 10, 10}, {true, 1000, 90}, {true, 10, 0},  // the end of the file
        {true, 0, 0},   {true, -5, 0},    {true, static_cast<int32_t>(kMaxPayload) + 1, 0},
        {false, 10, 0},
    };
    for (const auto& c : cases) {
        adaptor.SetStream(c.stream ? &source : nullptr);
        TRemoteMessage msg;
        msg.Command = kReqRead;
        // A negative count travels as a large unsigned one, -5 as 4294967291, and must still be
        // answered with 0.
        msg.Param1 = static_cast<uint32_t>(c.wanted);
        adaptor.HandleRequest(msg);
        EXPECT_EQ(msg.Result(), c.result) << c.wanted;
        EXPECT_EQ(msg.Length, static_cast<uint32_t>(c.result)) << c.wanted;
        EXPECT_EQ(msg.Payload.size(), static_cast<size_t>(c.result)) << c.wanted;
    }
}

TEST(PreviewRequests, SeeksNeedTheirWholePayload) {
    TRemoteStreamAdaptor adaptor;
    TMemoryPreviewSource source(std::vector<uint8_t>(100, 9));
    adaptor.SetStream(&source);
    for (const auto& [size, expected] : {std::pair{18, 40}, std::pair{17, 0}, std::pair{0, 0}}) {
        TRemoteMessage msg;
        msg.Command = kReqSeek;
        std::vector<uint8_t> p(size, 0);
        // PutLe32 writes four bytes, which the empty payload has no room for. The 17-byte payload
        // does carry the 40, so only its missing last byte explains the result 0.
        if (size >= 4) PutLe32(p.data(), 40);
        msg.SetPayload(p);
        adaptor.HandleRequest(msg);
        EXPECT_EQ(msg.Result(), expected) << size;
        EXPECT_EQ(msg.Length, 0u);
    }
}

TEST(PreviewRequests, PicturesAreKeptOnlyWhenEveryLengthHolds) {
    previewtest::LogCapture log;
    const std::vector<uint8_t> bmp = Bmp(3, 2);
    std::vector<uint8_t> hugeBmp = Bmp(2, 2);
    // Offsets 18 and 22 hold the width and height in a BMP header. The file now claims 3.6 billion
    // pixels but still carries the data of four.
    PutLe32(&hugeBmp[18], 60000);
    PutLe32(&hugeBmp[22], 60000);
    const struct {
        const char* name;
        uint32_t request;
        std::vector<uint8_t> payload;
        bool kept;
        const char* logged;
    } cases[] = {
        {"thumbnail", kReqThumbnail, Thumb(503, bmp), true, ""},
        {"thumbnail record size", kReqThumbnail, Thumb(502, bmp), false, "Server version mismatch"},
        {"thumbnail cut short", kReqThumbnail, std::vector<uint8_t>(300, 0), false, "Server version mismatch"},
        {"huge picture", kReqThumbnail, Thumb(503, hugeBmp), false, "Preview picture refused"},
        {"broken picture", kReqThumbnail, Thumb(503, {'B', 'M', 1, 2, 3}), false, ""},
        {"picture", kReqPicture, Info(1532, 3, 3, 2, 2, bmp), true, ""},
        {"picture record size", kReqPicture, Info(1531, 3, 3, 2, 2, bmp), false, "incoming error (sizeof(si))"},
        {"short picture", kReqPicture, std::vector<uint8_t>(1532, 0), false, "Server version mismatch"},
        {"first text longer than sent", kReqPicture, Info(1532, 5000, 3, 2, 2, {}), false,
         "incoming error (text error)"},
        {"empty second text", kReqPicture, Info(1532, 3, 3, 0, 0, bmp), false, "incoming error (text error)"},
        {"second text at its bound", kReqPicture, Info(1532, 3, 3, 0x10000, 0x10000, bmp), false,
         "incoming error (text error)"},
    };
    for (const auto& c : cases) {
        // A fresh adaptor for each row, so a picture kept by an earlier row cannot pass for this
        // one's.
        TRemoteStreamAdaptor adaptor;
        TRemoteMessage msg;
        msg.Command = c.request;
        msg.SetPayload(c.payload);
        adaptor.HandleRequest(msg);
        EXPECT_EQ(!adaptor.Picture().isNull(), c.kept) << c.name;
        EXPECT_EQ(msg.Result(), c.kept ? 1 : 0) << c.name;
        // An empty text means the row says nothing about the log, not that the log stayed empty.
        if (*c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.name;
        }
    }
}

}  // namespace
