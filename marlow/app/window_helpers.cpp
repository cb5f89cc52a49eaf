#include "marlow/app/window_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

QMessageBox::StandardButton ShowMessageBox(const std::string& text, const std::string& caption,
                                           QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), buttons,
                    QApplication::activeWindow());
    box.setObjectName("MarlowMessageBox");
    return static_cast<QMessageBox::StandardButton>(box.exec());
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
