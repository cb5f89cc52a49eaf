/*
 * Turns the bytes behind a device into one picture and packs that picture for sending.
 * RenderPreview tries the image readers first; when they refuse, it reads the head of the device
 * again and draws it as text or as a hex dump, on a canvas sized to its lines. A thumbnail of
 * either sort is then centred on a fixed square. The payload builders take the finished result and
 * write its sizes, and for a full picture its texts, ahead of a BMP, so they expect a render that
 * succeeded.
 */
#include "marlow/preview/preview_render.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QStringList>
#include <algorithm>

namespace {

constexpr int kTextLines = 36;
constexpr int kTextColumns = 100;
constexpr int kHexPerLine = 16;
constexpr int kLinesPixelSize = 14;
constexpr int kLinesLeft = 6;
constexpr int kLinesTop = 4;
// The narrowest canvas of lines: an upright page, 3 wide by 4 high.
constexpr int kPageWidthParts = 3;
constexpr int kPageHeightParts = 4;

// The colour is packed with red in the lowest byte: 0x0000FF is pure red, 0xFF0000 pure blue.
QColor Background(const TPreviewOptions& options) {
    const uint32_t c = options.Background;
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

QSize FitInside(QSize size, QSize box) {
    // A size that already fits is returned unchanged, so small pictures are not enlarged.
    if (size.width() <= box.width() && size.height() <= box.height()) return size;
    // Very flat pictures would round to nothing: 10000 by 10 in a box of 800 by 600 scales to 800
    // by 0, which is raised to 800 by 1.
    return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QByteArray ReadHead(QIODevice& device, int64_t count) {
    // The image reader may have left the position anywhere, so the head is read from the start
    // again.
    if (!device.seek(0)) return {};
    return device.read(count);
}

bool LooksLikeText(const QByteArray& bytes) {
    if (bytes.isEmpty()) return false;
    int control = 0;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // One zero byte settles it as binary. Bytes from 0x80 up are not counted against the text,
        // so UTF-8 passes.
        if (c == 0) return false;
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') ++control;
    }
    // At most one byte in a hundred may be a stray control character: 200 bytes may hold two,
    // while a third makes 300 > 200 and gives hex.
    return control * 100 <= bytes.size();
}

QImage Canvas(QSize size, const TPreviewOptions& options) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(Background(options));
    return image;
}

QFont LinesFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(kLinesPixelSize);
    return font;
}

// The canvas is only as large as its lines: a short text drawn on the full
// 800 by 600 page came out as a speck once the panel scaled the page down.
// It is never narrower than an upright page, though: many short lines
// (numbers, a word each) made a canvas a few pixels wide and the page tall,
// which the panel and the side bar shrank to a sliver.
QSize LinesCanvasSize(const QStringList& lines) {
    const QFontMetrics fm(LinesFont());
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, fm.horizontalAdvance(line));
    // With a line spacing of 17, ten lines need 4 + 170 + 4 = 178 pixels, and the page is then at
    // least 178 * 3 / 4 = 133 wide.
    const int64_t height = kLinesTop + int64_t(lines.size()) * fm.lineSpacing() + kLinesTop;
    const int shownHeight = static_cast<int>(std::clamp<int64_t>(height, 1, kPictureMaxHeight));
    const int pageWidth = shownHeight * kPageWidthParts / kPageHeightParts;
    return QSize(std::clamp(std::max(widest + 2 * kLinesLeft, pageWidth), 1, kPictureMaxWidth), shownHeight);
}

void DrawLines(QImage& image, const QStringList& lines) {
    QPainter painter(&image);
    painter.setFont(LinesFont());
    painter.setPen(Qt::black);
    const int step = painter.fontMetrics().lineSpacing();
    // drawText places the baseline at y, so the ascent is added to keep the first line's tops
    // below the margin.
    int y = kLinesTop + painter.fontMetrics().ascent();
    for (const QString& line : lines) {
        // The canvas height is capped, so lines whose baseline falls below it are left out.
        if (y > image.height()) break;
        painter.drawText(kLinesLeft, y, line);
        y += step;
    }
}

QStringList TextLines(const QByteArray& bytes) {
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (lines.size() > kTextLines) lines = lines.mid(0, kTextLines);
    for (QString& line : lines) {
        line.remove(QLatin1Char('\r'));
        line.replace(QLatin1Char('\t'), QLatin1String("    "));
        // Cut after the tabs are expanded, so that each tab counts as four of the 100 columns.
        line.truncate(kTextColumns);
    }
    return lines;
}

QStringList HexLines(const QByteArray& bytes) {
    QStringList lines;
    // Each row is the offset, 16 byte values and the same bytes as characters. 20 bytes give two
    // rows, the second at offset 00000010 with four values.
    for (qsizetype at = 0; at < bytes.size(); at += kHexPerLine) {
        QString line = QString::asprintf("%08llX ", static_cast<unsigned long long>(at));
        QString text;
        for (int i = 0; i < kHexPerLine; ++i) {
            if (at + i < bytes.size()) {
                const auto c = static_cast<unsigned char>(bytes[at + i]);
                line += QString::asprintf(" %02X", c);
                text += (c >= 0x20 && c < 0x7F) ? QChar(c) : QChar('.');
            } else {
                // Three blanks stand for a missing " XX", which keeps the character column of a
                // short last row in line.
                line += QLatin1String("   ");
            }
        }
        lines << line + QLatin1String("  ") + text;
    }
    return lines;
}

bool RenderPicture(QIODevice& device, const QSize& box, QImage& out, QString& kind) {
    if (!device.seek(0)) return false;
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) return false;
    const QSize size = reader.size();
    if (size.isValid()) {
        // Checked before read(), since the header alone tells the size. The product is taken in 64
        // bits because 20000 * 20000 is close to the limit of an int.
        if (int64_t(size.width()) * size.height() > kMaxSourcePixels) return false;
        const QSize target = FitInside(size, box);
        // Asking the reader itself for the smaller size lets formats that support it avoid
        // decoding at full size.
        if (target != size) reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull()) return false;
    // A format that tells no size beforehand arrives here unscaled and is shrunk after decoding.
    if (image.width() > box.width() || image.height() > box.height())
        image = image.scaled(FitInside(image.size(), box), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    kind = QString::fromLatin1(reader.format()).toUpper();
    out = image.convertToFormat(QImage::Format_RGB888);
    return true;
}

// A thumbnail is always the full square: the picture centred on the
// background colour.
QImage Square(const QImage& picture, const TPreviewOptions& options) {
    QImage square = Canvas(QSize(kThumbnailSide, kThumbnailSide), options);
    // Pictures were already fitted to this side by RenderPicture; text and hex canvases can be
    // larger and shrink here, 800 by 600 becoming 180 by 135.
    const QImage fitted = picture.width() > kThumbnailSide || picture.height() > kThumbnailSide
                              ? picture.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio,
                                               Qt::SmoothTransformation)
                              : picture;
    QPainter painter(&square);
    painter.drawImage((kThumbnailSide - fitted.width()) / 2, (kThumbnailSide - fitted.height()) / 2, fitted);
    return square;
}

std::vector<uint8_t> Bmp(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "BMP");
    return {bytes.begin(), bytes.end()};
}

}  // namespace

bool RenderPreview(QIODevice& device, const TOpenRecord& record, TRendered& out) {
    const TPreviewOptions& options = record.Options;
    out = TRendered{};
    out.Thumbnail = options.Flag0 != 0 && options.Embed == 0;
    const QSize box = out.Thumbnail ? QSize(kThumbnailSide, kThumbnailSide)
                                    : QSize(kPictureMaxWidth, kPictureMaxHeight);
    const QString name = QString::fromStdU16String(record.Name);
    QString kind;
    if (!options.WholeDisk && RenderPicture(device, box, out.Picture, kind)) {
        out.Kind = kPictureKindPicture;
        out.Description = QString(QStringLiteral("%1: %2 picture")).arg(name, kind).toStdString();
    } else {
        // The text check wants a long sample, but the hex view shows only the first 512 bytes of
        // it. An empty file fails the text check and yields no hex lines, leaving a blank canvas
        // of 12 by 8.
        const QByteArray head = ReadHead(device, options.WholeDisk ? kHexBytes : kTextProbeBytes);
        const bool text = !options.WholeDisk && LooksLikeText(head);
        const QStringList lines = text ? TextLines(head) : HexLines(head.left(kHexBytes));
        out.Picture = Canvas(LinesCanvasSize(lines), options);
        DrawLines(out.Picture, lines);
        out.Kind = text ? kPictureKindText : kPictureKindHex;
        out.Description = QString(QStringLiteral("%1: %2 bytes")).arg(name).arg(record.Size).toStdString();
    }
    if (out.Description.empty()) out.Description = out.Kind;
    if (out.Thumbnail) out.Picture = Square(out.Picture, options);
    return !out.Picture.isNull();
}

std::vector<uint8_t> BuildThumbnailPayload(const QImage& picture) {
    // The size written first does not count its own four bytes, hence the extra 4 here. Record
    // bytes not set below stay zero.
    std::vector<uint8_t> payload(4 + kThumbRecordSize, 0);
    PutLe32(payload.data(), kThumbRecordSize);
    PutLe32(payload.data() + 4, static_cast<uint32_t>(picture.width()));
    PutLe32(payload.data() + 8, static_cast<uint32_t>(picture.height()));
    const std::vector<uint8_t> bmp = Bmp(picture);
    payload.insert(payload.end(), bmp.begin(), bmp.end());
    return payload;
}

std::vector<uint8_t> BuildPicturePayload(const TRendered& rendered) {
    // Unlike in the thumbnail payload, this record's size includes the size field itself.
    std::vector<uint8_t> payload(kInfoRecordSize, 0);
    PutLe32(payload.data(), kInfoRecordSize);
    PutLe32(payload.data() + 4, static_cast<uint32_t>(rendered.Picture.width()));
    PutLe32(payload.data() + 8, static_cast<uint32_t>(rendered.Picture.height()));
    for (const std::string* text : {&rendered.Description, &rendered.Kind}) {
        // Each text is its byte count followed by its bytes, with no terminator. The place is kept
        // as an index because growing the vector may move its storage.
        const size_t at = payload.size();
        payload.resize(at + 4);
        PutLe32(payload.data() + at, static_cast<uint32_t>(text->size()));
        payload.insert(payload.end(), text->begin(), text->end());
    }
    const std::vector<uint8_t> bmp = Bmp(rendered.Picture);
    payload.insert(payload.end(), bmp.begin(), bmp.end());
    return payload;
}
