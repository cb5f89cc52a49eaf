/*
 * Fits text and windows to the screen. SetNameText derives a width and height from the screen's
 * work area and hands them to SetFittedText, which breaks the text itself and cuts out middle
 * lines that do not fit. KeepOnScreen works on a window's position alone.
 */
#include "ui/dialogs/screen_fit.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>
#include <QWidget>

#include <algorithm>

namespace {

constexpr QChar kEllipsis(0x2026);
constexpr int kNameWidth = 460;
// Room a picture and the frame take beside a text.
constexpr int kAroundName = 120;

// The lines a paragraph takes at width, breaking anywhere only where a
// word is wider than the line.
QStringList LinesOf(const QString& paragraph, const QFont& font, int width) {
    // A blank paragraph still counts as one line, so empty lines in the message survive.
    if (paragraph.isEmpty()) return {QString()};
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << paragraph.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

}  // namespace

QRect ScreenRoom(const QWidget* widget) {
    const QScreen* screen = widget ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

void SetFittedText(QLabel* label, const QString& text, int width, int height) {
    if (label == nullptr) return;
    // Plain text keeps a name with angle brackets from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMaximumWidth(width);
    QStringList lines;
    for (const QString& paragraph : text.split('\n')) lines += LinesOf(paragraph, label->font(), width);
    const int fit = std::max(3, height / std::max(1, label->fontMetrics().lineSpacing()));
    if (lines.size() > fit) {
        // With height 200 and line spacing 16, fit is 12: head 5, the ellipsis, tail 6. The
        // minimum of 3 leaves one line on either side.
        const qsizetype head = (fit - 1) / 2;
        const qsizetype tail = fit - 1 - head;
        lines = lines.mid(0, head) + QStringList{QString(kEllipsis)} + lines.mid(lines.size() - tail);
    }
    label->setText(lines.join('\n'));
}

void SetNameText(QLabel* label, const QString& text) {
    if (label == nullptr) return;
    const QRect room = ScreenRoom(label);
    SetFittedText(label, text, std::max(120, std::min(kNameWidth, room.width() - kAroundName)),
                  std::max(60, room.height() / 3));
}

void KeepOnScreen(QWidget* window) {
    if (window == nullptr) return;
    const QRect area = ScreenRoom(window);
    const QRect frame = window->frameGeometry();
    if (area.contains(frame)) return;
    // QRect::right() is left + width - 1, hence the + 1. In an area 0 to 1919, a frame 300 wide at
    // 1800 goes to 1620; one 2000 wide gives -80, which the outer max lifts to 0.
    const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    window->move(window->pos() + QPoint(x - frame.left(), y - frame.top()));
}
