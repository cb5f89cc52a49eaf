#include "marlow/app/preview_panel.h"

#include <QPainter>

TStickyPanel::TStickyPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StickyPanel"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

void TStickyPanel::SetPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

QRect TStickyPanel::PictureRect() const {
    if (picture_.isNull()) return {};
    QSize size = picture_.size();
    if (size.width() > width() || size.height() > height()) size.scale(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void TStickyPanel::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(PictureRect(), picture_);
}

TPreviewDock::TPreviewDock(QWidget* parent) : QDockWidget(QStringLiteral("Preview"), parent) {
    setObjectName(QStringLiteral("dpPreview"));
    panel_ = new TStickyPanel(this);
    setWidget(panel_);
}
