// Where a preview's picture is shown: the sticky panel (it keeps the
// picture fitted to itself as it resizes) and the docked preview panel
// dpPreview of the main window that holds one.
#pragma once

#include <QDockWidget>
#include <QImage>
#include <QWidget>

class TStickyPanel : public QWidget {
public:
    explicit TStickyPanel(QWidget* parent = nullptr);
    void SetPicture(const QImage& picture);
    void ClearPicture() { SetPicture(QImage()); }
    const QImage& Picture() const { return picture_; }
    // Where the picture is drawn: fitted, proportional, centred.
    QRect PictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

class TPreviewDock : public QDockWidget {
public:
    explicit TPreviewDock(QWidget* parent = nullptr);
    TStickyPanel* Panel() const { return panel_; }

private:
    TStickyPanel* panel_;
};
