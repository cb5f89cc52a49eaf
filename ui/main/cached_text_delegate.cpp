#include "ui/main/cached_text_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QWidget>

namespace {

// Enough for every text a screen of rows shows, several times over.
constexpr qsizetype kMaxTexts = 2048;

}  // namespace

const QStaticText& CachedTextDelegate::TextOf(const QString& text, const QFont& font) const {
    if (font != font_ || texts_.size() >= kMaxTexts) {
        texts_.clear();
        font_ = font;
    }
    auto found = texts_.find(text);
    if (found == texts_.end()) {
        QStaticText made(text);
        made.setTextFormat(Qt::PlainText);
        made.prepare(QTransform(), font);
        found = texts_.insert(text, made);
    }
    return *found;
}

void CachedTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // The focus frame is laid out around the text: the one cell that has it
    // is the style's to draw whole, as is text laid out or read right to left.
    const bool plain = (item.features & QStyleOptionViewItem::HasDisplay) && !item.text.isEmpty() &&
                       item.direction == Qt::LeftToRight && !item.text.isRightToLeft() &&
                       !(item.features & QStyleOptionViewItem::WrapText) &&
                       !(item.state & (QStyle::State_Editing | QStyle::State_HasFocus)) &&
                       !item.text.contains(QChar::LineSeparator) && !item.text.contains(QLatin1Char('\n'));
    const QWidget* widget = item.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // Where the style puts the text is worked out below as the one style
    // checked against pixel by pixel does it; other styles draw their own.
    if (!plain || style->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Where and how the style puts the text: its rectangle less the focus
    // frame's margin, the line centred on it.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area =
        style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget).adjusted(margin, 0, -margin, 0);
    const QStaticText& text = TextOf(item.text, item.font);
    const QSizeF size = text.size();
    if (size.width() > area.width() || size.height() > area.height()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The rest of the cell (its panel, icon and focus frame) as the style draws it.
    item.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    const Qt::Alignment align = QStyle::visualAlignment(item.direction, item.displayAlignment);
    const int lineHeight = static_cast<int>(size.height());
    const QRect line = QStyle::alignedRect(Qt::LayoutDirectionAuto, align & Qt::AlignVertical_Mask,
                                           QSize(area.width(), lineHeight), area);
    qreal x = line.x();
    if (align & Qt::AlignRight) x += area.width() - size.width();
    else if (align & Qt::AlignHCenter) x += (area.width() - size.width()) / 2;
    const QPalette::ColorGroup group = !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : !(item.state & QStyle::State_Active) ? QPalette::Inactive
                                                                               : QPalette::Normal;
    painter->save();
    painter->setPen(item.palette.color(group, (item.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                     : QPalette::Text));
    painter->setFont(item.font);
    painter->drawStaticText(QPointF(x, line.y()), text);
    painter->restore();
}
