// A drawing surface that keeps an off-screen picture of its size: the owner
// draws into the picture on Repaint, and painting only copies it, so a
// control redrawn on every animation tick never flickers.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <functional>

class TFlickerFreePaintBox : public QWidget {
public:
    explicit TFlickerFreePaintBox(QWidget* parent = nullptr);
    // Clears the picture to the colour, lets OnDraw draw into it, shows it.
    void Repaint();
    void SetColor(const QColor& color) { color_ = color; }
    const QImage& Picture() const { return picture_; }

    std::function<void(QPainter& painter)> OnDraw;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage picture_;
    QColor color_ = Qt::white;
};
