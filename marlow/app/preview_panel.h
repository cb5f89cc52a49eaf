// Where a preview's picture is shown: a widget that draws it fitted and
// centred, held by a sticky panel that keeps it sized to the panel, and the
// docked preview panel dpPreview of the main window that holds one.
#pragma once

#include <QDockWidget>
#include <QImage>
#include <QWidget>

class TPreviewPicture : public QWidget {
public:
    explicit TPreviewPicture(QWidget* parent = nullptr);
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

class TStickyPanel;

class TPreviewDock : public QDockWidget {
public:
    explicit TPreviewDock(QWidget* parent = nullptr);
    TPreviewPicture* Panel() const { return panel_; }
    TStickyPanel* Sticky() const { return sticky_; }

private:
    TStickyPanel* sticky_;
    TPreviewPicture* panel_;
};
