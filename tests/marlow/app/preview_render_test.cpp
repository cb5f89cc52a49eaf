// What the preview program draws for texts and hex dumps: a canvas as large
// as its lines (up to the page), so a short text is not shrunk to a speck
// when the panel fits the page into its height.
#include <gtest/gtest.h>

#include <QBuffer>

#include "marlow/preview/preview_render.h"

namespace {

TRendered Render(const QByteArray& bytes, bool wholeDisk) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    TOpenRecord record;
    record.Size = static_cast<uint64_t>(bytes.size());
    record.Name = u"file";
    record.Options.Embed = 1;
    record.Options.WholeDisk = wholeDisk ? 1 : 0;
    record.Options.Background = 0xFFFFFF;
    TRendered out;
    EXPECT_TRUE(RenderPreview(buffer, record, out));
    return out;
}

// Rows (from the top) that hold at least one dark pixel.
int LastInkedRow(const QImage& picture) {
    int last = -1;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) < 128) {
                last = y;
                break;
            }
    return last;
}

TEST(PreviewRender, TextAndHexCanvasesFitTheirLines) {
    QByteArray longText;
    for (int i = 0; i < 60; ++i) longText += QByteArray(120, 'a' + i % 26) + '\n';
    QByteArray numbers;  // 5000 lines of a number each
    for (int i = 1; i <= 5000; ++i) numbers += QByteArray::number(i) + '\n';
    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
    const struct {
        const char* name;
        QByteArray bytes;
        bool wholeDisk;
        const char* kind;
        int maxWidth, maxHeight;  // at most this large
        int minHeight;            // and at least this tall
    } cases[] = {
        {"one word", "one\n", false, "Text", 120, 60, 14},
        {"two lines", "Hello from the walk.\nSecond line.\n", false, "Text", 260, 80, 28},
        // 36 lines of 100 columns are drawn; the page bounds the canvas.
        {"long text", longText, false, "Text", kPictureMaxWidth, kPictureMaxHeight, 400},
        // Short lines, many of them: an upright page, not a sliver.
        {"many short lines", numbers, false, "Text", kPictureMaxWidth, kPictureMaxHeight, 400},
        // 512 bytes are 32 lines of 16.
        {"binary", binary, false, "Hex", kPictureMaxWidth, kPictureMaxHeight, 400},
        {"short text as a disk", "one\n", true, "Hex", kPictureMaxWidth, 60, 14},
    };
    for (const auto& c : cases) {
        const TRendered out = Render(c.bytes, c.wholeDisk);
        EXPECT_EQ(out.Kind, c.kind) << c.name;
        EXPECT_LE(out.Picture.width(), c.maxWidth) << c.name;
        EXPECT_LE(out.Picture.height(), c.maxHeight) << c.name;
        EXPECT_GE(out.Picture.height(), c.minHeight) << c.name;
        EXPECT_GE(out.Picture.width() * 4, out.Picture.height() * 3) << c.name;
        // The last line is drawn, and the canvas ends soon after it.
        const int inked = LastInkedRow(out.Picture);
        EXPECT_GE(inked, 0) << c.name;
        EXPECT_GE(inked, out.Picture.height() - 40) << c.name;
    }
}

}  // namespace
