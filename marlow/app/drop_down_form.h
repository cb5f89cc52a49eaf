// A borderless pop-up that rolls down from an anchor, runs until a click
// outside, Esc or Close ends it, and can be sized from its free edges. The
// column filter derives from it.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

class QEventLoop;

enum TDropDownPosition : uint8_t { ddpBelow, ddpAbove };

class TfmDropDown : public QWidget {
public:
    explicit TfmDropDown(QWidget* parent = nullptr);

    // Shows the form at (left, top) with the size given (negative values keep
    // the current one) and returns when it closes. Near the bottom of the
    // screen it opens above the anchor. Throws without a parent form.
    void DropDown(QWidget* parentForm, int left, int height, int width, int top);
    // Places the form as DropDown would, without showing it.
    void Place(int left, int height, int width, int top);

    bool AnimateDropDown = true;
    int AnimationResolution = 16;
    TDropDownPosition DropDownPosition = ddpBelow;
    bool DropShadow = false;
    int RollDownSpeed = 10;
    bool Sizable = true;

    // The sizing edges of a point in the form: bits of Qt::Edge, 0 for none.
    Qt::Edges SizingEdges(QPoint local) const;
    bool Sizing() const { return sizing_ != Qt::Edges(); }

protected:
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void RollDown();

    Qt::Edges sizing_;
    QPoint pressAt_;
    QRect pressGeometry_;
    QEventLoop* loop_ = nullptr;
    // Set when the form hides, also while it still rolls down.
    bool closed_ = false;
};
