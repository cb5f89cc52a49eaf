// A panel that keeps one hosted window (the preview program's) sized to
// itself after every size change.
#pragma once

#include <QFrame>
#include <QPointer>

class TStickyPanel : public QFrame {
public:
    explicit TStickyPanel(QWidget* parent = nullptr);
    // Takes the widget into the panel; null hosts nothing.
    void SetChild(QWidget* child);
    // Hosts a window of another process by its id.
    void SetChildWindow(WId window);
    QWidget* Child() const { return child_; }
    // Sizes an enabled child to the panel without moving it.
    void FitChild();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> child_;
};
