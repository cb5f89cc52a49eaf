// Where a preview's picture is shown: a widget that draws a picture fitted
// and centred, and a page of lines (text, hex) at its own size with scroll
// bars, held by a sticky panel that keeps it sized to the panel; and the
// docked preview panel dpPreview of the main window that holds one.
#pragma once

#include <QAbstractScrollArea>
#include <QDockWidget>
#include <QImage>

class TPreviewPicture : public QAbstractScrollArea {
public:
    explicit TPreviewPicture(QWidget* parent = nullptr);
    // page: a page of lines, whose letters are only readable at the size
    // they were drawn; any other picture is fitted into the panel.
    void SetPicture(const QImage& picture, bool page = false);
    void ClearPicture() { SetPicture(QImage()); }
    const QImage& Picture() const { return picture_; }
    bool ShowsPage() const { return page_; }
    // Where the picture is drawn, in the viewport: a page at its size from
    // the scrolled-to point; a picture fitted, proportional, centred.
    QRect PictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateScrollBars();

    QImage picture_;
    bool page_ = false;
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
