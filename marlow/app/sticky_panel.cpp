/*
 * Hosts one child widget and resizes it along with the panel. The child is held by a guarded
 * pointer, so one destroyed elsewhere reads as null in FitChild. A disabled child keeps its size.
 */
#include "marlow/app/sticky_panel.h"

#include <QWindow>

TStickyPanel::TStickyPanel(QWidget* parent) : QFrame(parent) {}

void TStickyPanel::SetChild(QWidget* child) {
    child_ = child;
    if (child_) {
        child_->setParent(this);
        child_->show();
        FitChild();
    }
}

void TStickyPanel::SetChildWindow(WId window) {
    QWindow* foreign = QWindow::fromWinId(window);
    SetChild(foreign ? QWidget::createWindowContainer(foreign, this) : nullptr);
}

void TStickyPanel::FitChild() {
    if (child_ && child_->isEnabled()) child_->resize(size());
}

void TStickyPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    FitChild();
}
