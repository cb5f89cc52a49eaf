#include "marlow/app/window_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>

namespace {

constexpr QChar kEllipsis(0x2026);

}  // namespace

QString BreakLongRuns(const QString& text, const QFontMetrics& metrics, int width) {
    width = std::max(width, metrics.maxWidth() * 2);
    QString out;
    out.reserve(text.size() + text.size() / 16);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !text[end].isSpace()) ++end;
        QString run = text.mid(start, end - start);
        while (metrics.horizontalAdvance(run) > width) {
            // The longest head that fits, cut after its last separator when
            // it has one.
            qsizetype fits = 1;
            while (fits < run.size() && metrics.horizontalAdvance(run.left(fits + 1)) <= width) ++fits;
            qsizetype cut = fits;
            for (qsizetype i = fits; i > fits / 2; --i)
                if (run[i - 1] == u'\\' || run[i - 1] == u'/') {
                    cut = i;
                    break;
                }
            // Never split a surrogate pair.
            if (cut < run.size() && run[cut].isLowSurrogate() && cut > 1) --cut;
            out += run.left(cut);
            out += u'\n';
            run.remove(0, cut);
        }
        out += run;
        start = end;
        while (start < text.size() && text[start].isSpace()) out += text[start++];
    }
    return out;
}

void SetBoundedText(QLabel* label, const QString& text, int width, int height) {
    if (label == nullptr) return;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMaximumWidth(width);
    const QFontMetrics metrics(label->font());
    QString shown = text;
    for (qsizetype keep = text.size();;) {
        const QString broken = BreakLongRuns(shown, metrics, width);
        const QRect needed = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, broken);
        if (needed.height() <= height || keep < 8) {
            label->setText(broken);
            return;
        }
        // A tenth less at a time, from the middle, as a long path is shown.
        keep -= std::max<qsizetype>(keep / 10, 2);
        qsizetype head = keep / 2;
        if (head > 0 && text[head - 1].isHighSurrogate()) --head;
        qsizetype tail = keep - head;
        if (tail > 0 && text[text.size() - tail].isLowSurrogate()) --tail;
        shown = text.left(head) + kEllipsis + text.right(tail);
    }
}

QMessageBox::StandardButton ShowMessageBox(const std::string& text, const std::string& caption,
                                           QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), buttons,
                    QApplication::activeWindow());
    box.setObjectName("MarlowMessageBox");
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void SetFolderLink(QLabel* label, const QString& folder, int width) {
    if (label == nullptr) return;
    label->setTextFormat(Qt::RichText);
    const QString shown = QFontMetrics(label->font()).elidedText(folder, Qt::ElideMiddle, width);
    label->setText("<a href=\"folder\">" + shown.toHtmlEscaped() + "</a>");
}

QRect ScreenWorkArea(const QWidget* widget) {
    const QScreen* screen = widget ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

void KeepOnScreen(QWidget* window) {
    if (window == nullptr) return;
    // Placed as a saved window is; only where it stands is taken.
    const QRect frame = window->frameGeometry();
    const QRect placed = FitOnWorkArea(frame, ScreenWorkArea(window), QSize(), frame.size());
    if (placed.topLeft() != frame.topLeft()) window->move(window->pos() + placed.topLeft() - frame.topLeft());
}

void CentreOn(QWidget* window, const QWidget* owner) {
    if (window == nullptr || owner == nullptr) return;
    const QRect o = owner->frameGeometry();
    window->move(o.x() + (o.width() - window->width()) / 2, o.y() + (o.height() - window->height()) / 2);
}

QRect FitOnWorkArea(const QRect& saved, const QRect& workArea, const QSize& minimum, const QSize& fallback) {
    if (!workArea.isValid()) return saved;
    QSize size = saved.size();
    if (size.width() < minimum.width() || size.height() < minimum.height()) size = fallback;
    size = size.boundedTo(workArea.size());
    QRect placed(saved.topLeft(), size);
    if (placed.right() > workArea.right()) placed.moveRight(workArea.right());
    if (placed.bottom() > workArea.bottom()) placed.moveBottom(workArea.bottom());
    if (placed.left() < workArea.left()) placed.moveLeft(workArea.left());
    if (placed.top() < workArea.top()) placed.moveTop(workArea.top());
    return placed;
}

void UpdateLabelHint(QLabel* label) {
    const QWidget* parent = label ? label->parentWidget() : nullptr;
    if (parent == nullptr) return;
    label->setToolTip(label->x() + label->width() > parent->width() ? label->text() : QString());
}

void SetPngButtonImage(QAbstractButton* button, const QStringList& themeIcons, int i) {
    if (button == nullptr) return;
    button->setIcon(i >= 0 && i < themeIcons.size() ? QIcon::fromTheme(themeIcons[i]) : QIcon());
    button->setEnabled(false);
}

TPaintPanel::TPaintPanel(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setContentsMargins(0, 0, 0, 0);
}

void TPaintPanel::SetIcon(const QIcon& icon, int width, int height) {
    icon_ = icon;
    iconWidth_ = width;
    iconHeight_ = height;
    update();
}

void TPaintPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    if (!icon_.isNull() && iconWidth_ > 0 && iconHeight_ > 0)
        icon_.paint(&painter, QRect(0, 0, iconWidth_, iconHeight_));
    if (OnPaint) OnPaint(*this, painter);
}

void TPaintPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (OnClick && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) OnClick(*this);
}
