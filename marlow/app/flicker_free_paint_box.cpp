/*
 * Keeps a widget's content in an off-screen image that Repaint redraws through OnDraw and
 * paintEvent copies to the screen.
 */
#include "marlow/app/flicker_free_paint_box.h"

#include <QPainter>
#include <QResizeEvent>

TFlickerFreePaintBox::TFlickerFreePaintBox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

void TFlickerFreePaintBox::Repaint() {
    // A size of 0 would make a null image, which no painter can open, hence at least 1 by 1.
    if (picture_.size() != size()) picture_ = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB888);
    picture_.fill(color_);
    if (OnDraw) {
        QPainter painter(&picture_);
        OnDraw(painter);
    }
    update();
}

void TFlickerFreePaintBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

void TFlickerFreePaintBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    picture_ = QImage(event->size().expandedTo(QSize(1, 1)), QImage::Format_RGB888);
    picture_.fill(color_);
}
