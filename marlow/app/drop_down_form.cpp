/*
 * Runs a frameless popup that rolls out from an anchor point and holds its caller until it hides.
 * DropDown places the form, plays the optional animation and spins an event loop of its own;
 * hideEvent sets closed_ and ends that loop, whatever hid the form. Place also decides whether the
 * form lies below or above the anchor, and the mouse handlers use that to choose which edges can
 * be dragged.
 */
#include "marlow/app/drop_down_form.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

constexpr int kEdge = 5;
constexpr int kCorner = 10;

// Waits in an event loop rather than sleeping, so the form is painted between frames and can be
// hidden meanwhile; that is why RollDown tests closed_ in its loop.
void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

TfmDropDown::TfmDropDown(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setMouseTracking(true);
}

void TfmDropDown::Place(int left, int height, int width, int top) {
    // A negative width or height keeps the form's present one.
    const int w = width < 0 ? this->width() : width;
    const int h = height < 0 ? this->height() : height;
    QRect r(left, top, w, h);
    DropDownPosition = ddpBelow;
    const QScreen* screen = QGuiApplication::screenAt(QPoint(left, top));
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect();
    if (screen && r.bottom() > work.bottom()) {
        // With the work area ending at 1079, a form 300 high at 1000 would reach 1299, so it moves
        // to 700 and ends at 999, just above the anchor.
        r.moveTop(top - h);
        if (r.bottom() > work.bottom()) r.moveBottom(work.bottom());
        DropDownPosition = ddpAbove;
    }
    setGeometry(r);
}

void TfmDropDown::DropDown(QWidget* parentForm, int left, int height, int width, int top) {
    if (!parentForm) throw std::invalid_argument("DropDownForm must have a parent form.");
    Place(left, height, width, top);
    closed_ = false;
    if (RollDownSpeed > 0) RollDown();
    // A form closed during the animation must not come up again.
    if (!closed_) show();
    // The form's own loop: it ends when the form hides, whatever hid it (a
    // click outside, Esc, deactivation or Close).
    QEventLoop loop;
    loop_ = &loop;
    // If the form is already hidden, its hideEvent has passed and nothing would end the loop.
    if (!closed_ && isVisible()) loop.exec();
    // The loop is a local object, so a later hideEvent must not find its address.
    loop_ = nullptr;
    hide();
    parentForm->activateWindow();
}

void TfmDropDown::RollDown() {
    // The picture of the form slides in from the anchor, its bottom rows first.
    const QPixmap picture = grab();
    const int h = std::max(1, height());
    // A height of 200 at a resolution of 10 gives steps of 20 and 10 frames. Frame 1 draws the
    // picture at -180 under a mask 20 high, so only its bottom 20 rows show; min stops rounding
    // from pushing it past 0.
    const int s = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) / std::max(1, AnimationResolution))));
    const int n = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) / s)));
    auto* roll = new QLabel(this);
    roll->setGeometry(rect());
    show();
    roll->show();
    for (int i = 1; i <= n && !closed_; ++i) {
        QPixmap frame(size());
        frame.fill(Qt::transparent);
        QPainter(&frame).drawPixmap(0, std::min(0, s * i - h), picture);
        roll->setPixmap(frame);
        setMask(QRect(0, 0, width(), std::min(h, s * i)));
        Wait(RollDownSpeed);
    }
    clearMask();
    delete roll;
}

void TfmDropDown::hideEvent(QHideEvent* event) {
    closed_ = true;
    if (loop_) loop_->quit();
    QWidget::hideEvent(event);
}

Qt::Edges TfmDropDown::SizingEdges(QPoint p) const {
    // The left edge and the edge at the anchor stay fixed: a form below can grow down and right,
    // one above up and right.
    if (!Sizable) return {};
    const int w = width(), h = height();
    const bool right = p.x() >= w - kEdge;
    if (DropDownPosition == ddpBelow) {
        if (p.x() >= w - kCorner && p.y() >= h - kCorner) return Qt::BottomEdge | Qt::RightEdge;
        if (p.y() >= h - kEdge) return Qt::BottomEdge;
        if (right) return Qt::RightEdge;
        return {};
    }
    if (p.y() < kEdge && right) return Qt::TopEdge | Qt::RightEdge;
    if (p.y() < kEdge) return Qt::TopEdge;
    if (right) return Qt::RightEdge;
    return {};
}

void TfmDropDown::mousePressEvent(QMouseEvent* event) {
    sizing_ = SizingEdges(event->position().toPoint());
    pressAt_ = event->globalPosition().toPoint();
    pressGeometry_ = geometry();
    QWidget::mousePressEvent(event);
}

void TfmDropDown::mouseMoveEvent(QMouseEvent* event) {
    // During a drag the edges chosen at the press hold, even when the pointer leaves them.
    const Qt::Edges edges = Sizing() ? sizing_ : SizingEdges(event->position().toPoint());
    if (edges == (Qt::BottomEdge | Qt::RightEdge)) setCursor(Qt::SizeFDiagCursor);
    else if (edges == (Qt::TopEdge | Qt::RightEdge)) setCursor(Qt::SizeBDiagCursor);
    else if (edges & (Qt::TopEdge | Qt::BottomEdge)) setCursor(Qt::SizeVerCursor);
    else if (edges & Qt::RightEdge) setCursor(Qt::SizeHorCursor);
    else unsetCursor();
    if (!Sizing()) return;
    // Measured in global coordinates from the press, because dragging the top edge moves the form
    // and its local coordinates with it.
    const QPoint d = event->globalPosition().toPoint() - pressAt_;
    QRect r = pressGeometry_;
    if (sizing_ & Qt::RightEdge) r.setRight(std::max(r.left() + kCorner, r.right() + d.x()));
    if (sizing_ & Qt::BottomEdge) r.setBottom(std::max(r.top() + kCorner, r.bottom() + d.y()));
    if (sizing_ & Qt::TopEdge) r.setTop(std::min(r.bottom() - kCorner, r.top() + d.y()));
    setGeometry(r);
}

void TfmDropDown::mouseReleaseEvent(QMouseEvent* event) {
    sizing_ = {};
    QWidget::mouseReleaseEvent(event);
}
