/*
 * Draws a preview picture in a scroll area and puts that area in a dock by way of a sticky panel.
 * SetPicture decides between two modes: a page keeps its own size and can scroll, any other
 * picture is shrunk to fit and centred. Scroll ranges and the drawing rectangle both come from the
 * viewport size and the current picture, so a new picture, a resize or a scroll leads to a repaint
 * or new ranges.
 */
#include "marlow/app/preview_panel.h"

#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "marlow/app/sticky_panel.h"

namespace {

constexpr int kMinPreviewPanelHeight = 160;

}  // namespace

TPreviewPicture::TPreviewPicture(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("StickyPanel"));
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(true);
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Window, Qt::white);
    viewport()->setPalette(p);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TPreviewPicture::SetPicture(const QImage& picture, bool page) {
    picture_ = picture;
    // A null picture is never a page, so clearing also turns the scroll bars off.
    page_ = page && !picture.isNull();
    const Qt::ScrollBarPolicy policy = page_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    setHorizontalScrollBarPolicy(policy);
    setVerticalScrollBarPolicy(policy);
    UpdateScrollBars();
    // A new page starts at its first line.
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

void TPreviewPicture::UpdateScrollBars() {
    const QSize shown = viewport()->size();
    const QSize whole = page_ ? picture_.size() : QSize();
    // A page 1000 high in a viewport 600 high scrolls from 0 to 400. Outside page mode the size is
    // QSize(), which is -1 by -1, so both ranges end at 0.
    horizontalScrollBar()->setRange(0, std::max(0, whole.width() - shown.width()));
    horizontalScrollBar()->setPageStep(shown.width());
    verticalScrollBar()->setRange(0, std::max(0, whole.height() - shown.height()));
    verticalScrollBar()->setPageStep(shown.height());
    verticalScrollBar()->setSingleStep(std::max(1, fontMetrics().lineSpacing()));
}

QRect TPreviewPicture::PictureRect() const {
    if (picture_.isNull()) return {};
    const QSize shown = viewport()->size();
    if (page_) return QRect(QPoint(-horizontalScrollBar()->value(), -verticalScrollBar()->value()), picture_.size());
    QSize size = picture_.size();
    // Only shrinks, so a small picture keeps its size. An 800 by 600 picture in a 400 by 400
    // viewport becomes 400 by 300 and is drawn at (0, 50).
    if (size.width() > shown.width() || size.height() > shown.height()) size.scale(shown, Qt::KeepAspectRatio);
    return QRect(QPoint((shown.width() - size.width()) / 2, (shown.height() - size.height()) / 2), size);
}

void TPreviewPicture::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(PictureRect(), picture_);
}

void TPreviewPicture::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

// PictureRect reads the scroll values anew, so a full repaint is enough and no pixels are moved.
void TPreviewPicture::scrollContentsBy(int, int) { viewport()->update(); }

TPreviewDock::TPreviewDock(QWidget* parent) : QDockWidget(QStringLiteral("Preview"), parent) {
    setObjectName(QStringLiteral("dpPreview"));
    sticky_ = new TStickyPanel(this);
    panel_ = new TPreviewPicture;
    sticky_->SetChild(panel_);
    // The sticky panel has no layout and so no size hint: without a minimum
    // the window gives the docked panel no height, only its title bar.
    sticky_->setMinimumHeight(kMinPreviewPanelHeight);
    setWidget(sticky_);
}
