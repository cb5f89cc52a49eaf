// Paints a list's cells as the style does, keeping the laid-out text of the
// cells it has drawn: a big folder's list repaints the same sizes, types and
// dates over and over, and laying text out is most of what a repaint costs.
// Text that would not fit whole, that the style would wrap, or that a style
// other than the one checked against draws, is left to the style.
#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

class CachedTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QStaticText& TextOf(const QString& text, const QFont& font) const;

    mutable QFont font_;
    mutable QHash<QString, QStaticText> texts_;
};
