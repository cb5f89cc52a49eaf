/*
 * Paints a byte source as rows of text, reading through a callback just the part in view. The
 * scroll bar's value is the first row: paintEvent passes it to Lines, which turns rows into a byte
 * range, reads it and has Line format each row. Row length depends on the mode and the row count
 * on the size, so a change of source, mode or window size must recompute the scroll range.
 */
#include "marlow/app/properties_viewer.h"

#include <QFontDatabase>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>

namespace {

constexpr int kHexBytes = 16;
constexpr int kTextBytes = 64;
constexpr int kMargin = 4;

QChar Shown(uint8_t byte) { return byte >= 0x20 && byte < 0x7F ? QChar(byte) : QChar(u'.'); }

// Missing bytes become three blanks, as wide as a byte's two digits and space, so the text column
// of a short last row stays in line. With 5 bytes of 16, 15 characters are followed by 33 blanks.
QString Hex(const uint8_t* data, int count, int width) {
    QString out;
    for (int i = 0; i < width; ++i)
        out += i < count ? QStringLiteral("%1 ").arg(data[i], 2, 16, QLatin1Char('0')).toUpper() : QStringLiteral("   ");
    return out;
}

QString Utf16(const uint8_t* data, int count) {
    QString out;
    for (int i = 0; i + 1 < count; i += 2) {
        // Low byte first: 41 00 gives A. Surrogates become dots because each unit is drawn by
        // itself, and an odd last byte is left out by the loop's bound.
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        out += unit >= 0x20 && unit != 0x7F && !(unit >= 0xD800 && unit <= 0xDFFF) ? QChar(unit) : QChar(u'.');
    }
    return out;
}

}  // namespace

TStreamViewer::TStreamViewer(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("Hex"));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(fixed);
    viewport()->setFont(fixed);
}

void TStreamViewer::SetSource(TReader reader, int64_t size) {
    reader_ = std::move(reader);
    size_ = std::max<int64_t>(size, 0);
    verticalScrollBar()->setValue(0);
    UpdateScrollBar();
    viewport()->update();
}

void TStreamViewer::Clear() { SetSource({}, 0); }

void TStreamViewer::SetMode(int mode) {
    if (mode < kViewText || mode > kViewUnicodeHex) return;
    mode_ = mode;
    UpdateScrollBar();
    viewport()->update();
}

int TStreamViewer::BytesPerLine() const {
    return mode_ == kViewHex || mode_ == kViewUnicodeHex ? kHexBytes : kTextBytes;
}

// Rounded up so that a partly filled last row counts: 33 bytes at 16 a row make 3 rows, and 0
// bytes make none.
int64_t TStreamViewer::LineCount() const { return (size_ + BytesPerLine() - 1) / BytesPerLine(); }

int TStreamViewer::VisibleRows() const {
    const int height = QFontMetrics(font()).height();
    // The extra row is the one cut off by the lower edge. The inner max keeps a font height of 0
    // from dividing by zero.
    return std::max(1, viewport()->height() / std::max(1, height) + 1);
}

void TStreamViewer::UpdateScrollBar() {
    // The + 1 takes the cut-off row out again, so the last line can be scrolled fully into view.
    // With 100 lines and 14 visible rows the last position is 87, which shows rows 87 to 99 whole.
    const int64_t last = std::max<int64_t>(0, LineCount() - VisibleRows() + 1);
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<int64_t>(last, INT_MAX)));
    verticalScrollBar()->setPageStep(VisibleRows());
}

QString TStreamViewer::Line(int64_t offset, const uint8_t* data, int count) const {
    const QString address = QStringLiteral("%1  ").arg(offset, 8, 16, QLatin1Char('0')).toUpper();
    QString text;
    switch (mode_) {
        case kViewHex:
            for (int i = 0; i < count; ++i) text += Shown(data[i]);
            return address + Hex(data, count, kHexBytes) + QStringLiteral(" ") + text;
        case kViewUnicodeHex:
            return address + Hex(data, count, kHexBytes) + QStringLiteral(" ") + Utf16(data, count);
        case kViewUnicode:
            return Utf16(data, count);
        case kViewText:
            // Text keeps blanks for control characters, so words stand apart.
            for (int i = 0; i < count; ++i) text += data[i] < 0x20 ? QChar(u' ') : Shown(data[i]);
            return text;
        default:
            for (int i = 0; i < count; ++i) text += Shown(data[i]);
            return text;
    }
}

QStringList TStreamViewer::Lines(int64_t first, int count) const {
    QStringList lines;
    if (!reader_ || count <= 0 || first < 0) return lines;
    const int per = BytesPerLine();
    const int64_t start = first * per;
    if (start >= size_) return lines;
    // The range stops at the end of the stream. For 100 bytes in rows of 16, asking for 4 rows
    // from row 5 starts at 80 and reads 20 bytes, giving a row of 16 and one of 4.
    const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(count) * per, size_ - start);
    std::vector<uint8_t> data(static_cast<size_t>(wanted));
    // The reader's answer is forced into the buffer's bounds: a negative one gives no lines, and a
    // short one gives lines for the bytes that came.
    const int64_t got = std::clamp<int64_t>(reader_(start, data.data(), wanted), 0, wanted);
    bytesRead_ += got;
    for (int64_t at = 0; at < got; at += per)
        lines << Line(start + at, data.data() + at, static_cast<int>(std::min<int64_t>(per, got - at)));
    return lines;
}

void TStreamViewer::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().base());
    painter.setPen(palette().text().color());
    const int height = QFontMetrics(font()).height();
    const QStringList lines = Lines(verticalScrollBar()->value(), VisibleRows());
    // drawText takes the baseline, so the first row starts one ascent down, not at 0.
    int y = QFontMetrics(font()).ascent();
    for (const QString& line : lines) {
        painter.drawText(kMargin, y, line);
        y += height;
    }
}

void TStreamViewer::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBar();
}
