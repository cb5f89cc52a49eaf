/*
 * Draws a bar on which a position is set against a size. EndValue stretches the axis a quarter
 * beyond the size, so an overfull position has room to show; XOf maps values onto that axis, and
 * both the ticks and the painting go through it. SetSize and SetPos only store values and ask for
 * a repaint.
 */
#include "marlow/app/scale.h"

#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxDivisionPixels = 50;
constexpr int kPosRepaintPixels = 9;
constexpr int kTextMargin = 2;

}  // namespace

TScale::TScale(QWidget* parent) : QWidget(parent) {
    resize(200, 30);
    setFocusPolicy(Qt::NoFocus);
}

void TScale::SetSize(int64_t size) {
    size_ = std::max<int64_t>(size, 0);
    update();
}

void TScale::SetPos(int64_t pos) {
    pos_ = pos;
    const int x = XOf(pos);
    // The comparison is with the x of the last repaint SetPos asked for, so many small steps add
    // up until they pass the threshold.
    if (std::abs(x - lastPosX_) > kPosRepaintPixels) {
        lastPosX_ = x;
        update();
    }
}

int64_t TScale::EndValue() const {
    if (size_ == 0) return 100;
    // Size × 5 ÷ 4 without overflowing near the top of the range.
    return size_ / 4 * 5 + size_ % 4 * 5 / 4;
}

// At width 200 and Intent 20 the span is 160; with size 1000 the axis ends at 1250, so value 1000
// lands at 20 + 1000 * 160 / 1250 = 148. Values past the end stop one pixel right of the span.
int TScale::XOf(int64_t value) const {
    const double span = std::max(0, width() - 2 * Intent);
    const double x = Intent + static_cast<double>(value) * span / static_cast<double>(EndValue());
    return static_cast<int>(std::clamp(x, static_cast<double>(Intent), static_cast<double>(width() - Intent + 1)));
}

// The size picks the unit, not the value, so the labels of one scale share it.
QString TScale::ValueText(int64_t value, int64_t size) {
    if (size < 1000) return QString::asprintf("%lld B", static_cast<long long>(value));
    if (size < 1024000) return QString::asprintf("%lld Kb", static_cast<long long>(value / 1024));
    if (size < 1048576000) return QString::asprintf("%lld Mb", static_cast<long long>(value / 1048576));
    QString text = QString::asprintf("%0.1f Gb", static_cast<double>(value) / 1073741824.0);
    const int zero = text.indexOf(QStringLiteral(".0"));
    if (zero >= 0) text.remove(zero, 2);
    return text;
}

std::vector<TScale::TTick> TScale::Ticks() const {
    const int division = WidthDivision > 0 ? WidthDivision : std::min(width() / 6, kMaxDivisionPixels);
    const int span = width() - 2 * Intent;
    std::vector<TTick> ticks;
    if (division <= 0 || span <= 0) return ticks;
    const int count = std::max(1, span / division);
    const int64_t step = std::max<int64_t>(1, std::llround(static_cast<double>(EndValue()) / count));
    // At width 200, Intent 20 and size 1000, division is 33, count 4 and step 313; ticks fall on
    // 0, 313, 626 and 939, while 1252 lies past the end value 1250 and is left out.
    for (int i = 0; i <= count && step * i <= EndValue(); ++i) {
        TTick t;
        t.Value = step * i;
        t.X = XOf(t.Value);
        if (i % 2 == 0) t.Text = ValueText(t.Value, size_);
        ticks.push_back(t);
    }
    return ticks;
}

void TScale::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(ColorLine);
    p.setBrush(Color);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const int x0 = XOf(0), xSize = XOf(size_), xPos = XOf(pos_);
    p.fillRect(QRect(x0, 0, std::min(xPos, xSize) - x0, HeighScale), ColorAvailable);
    if (pos_ > size_) p.fillRect(QRect(xSize, 0, xPos - xSize, HeighScale), ColorNotAvailable);
    const int h = static_cast<int>(Triangle * std::sqrt(3.0) / 2);
    QPolygon tri;
    tri << QPoint(xSize, HeighScale) << QPoint(xSize - Triangle / 2, HeighScale + h)
        << QPoint(xSize + Triangle / 2, HeighScale + h);
    p.setPen(ColorLimit);
    p.setBrush(ColorLimit);
    p.drawPolygon(tri);
    p.setPen(ColorLine);
    const QFontMetrics fm(font());
    for (const TTick& t : Ticks()) {
        p.drawLine(t.X, 0, t.X, HeighScale);
        if (t.Text.isEmpty()) continue;
        const int w = fm.horizontalAdvance(t.Text);
        const int left = std::clamp(t.X - w / 2, kTextMargin, std::max(kTextMargin, width() - w - kTextMargin));
        p.drawText(left, TopText + fm.ascent(), t.Text);
    }
    p.setPen(ColorLimit);
    p.drawLine(xSize, 0, xSize, HeighScale);
}
