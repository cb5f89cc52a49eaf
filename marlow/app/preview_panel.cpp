#include "marlow/app/preview_panel.h"

#include <QPainter>

#include "marlow/app/sticky_panel.h"

namespace {

constexpr int kMinPreviewPanelHeight = 160;

}  // namespace

TPreviewPicture::TPreviewPicture(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StickyPanel"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

void TPreviewPicture::SetPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

QRect TPreviewPicture::PictureRect() const {
    if (picture_.isNull()) return {};
    QSize size = picture_.size();
    if (size.width() > width() || size.height() > height()) size.scale(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void TPreviewPicture::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(PictureRect(), picture_);
}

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
