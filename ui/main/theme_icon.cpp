/*
 * Looks a named icon up in the desktop theme and otherwise returns an icon whose engine puts off
 * calling the style. The drawing and measuring calls of that engine all go through one private
 * accessor, which fetches the standard picture on first use and keeps it for later calls.
 */
#include "ui/main/theme_icon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>

namespace {

// Stands for style->standardIcon(which) and asks the style for it the first
// time the icon is drawn or measured.
class StandardIconEngine : public QIconEngine {
public:
    StandardIconEngine(QStyle* style, QStyle::StandardPixmap which) : style_(style), which_(which) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        Made().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Made().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return Made().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Made().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Made().availableSizes(mode, state);
    }
    // A standard picture always exists; asking must not draw it.
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("QuarnellStandardIcon"); }
    // QIcon clones its engine when a shared icon detaches. The copy takes over a picture already
    // fetched, so the style is not asked again.
    QIconEngine* clone() const override {
        auto* copy = new StandardIconEngine(style_, which_);
        copy->made_ = made_;
        copy->icon_ = icon_;
        return copy;
    }

private:
    const QIcon& Made() {
        if (!made_) {
            // The style may be destroyed before the first draw; the QPointer is then null and the
            // application's style stands in.
            QStyle* style = style_ ? style_.data() : QApplication::style();
            if (style) icon_ = style->standardIcon(which_);
            // Set even when there was no style, so the lookup happens once and icon_ then stays
            // empty.
            made_ = true;
        }
        return icon_;
    }

    QPointer<QStyle> style_;
    QStyle::StandardPixmap which_;
    bool made_ = false;
    QIcon icon_;
};

}  // namespace

QIcon ThemeIcon(const QWidget& widget, const char* theme, QStyle::StandardPixmap fallback) {
    // As QIcon::fromTheme(theme, fallback) decides, without making the
    // fallback first.
    QIcon themed = QIcon::fromTheme(QString::fromLatin1(theme));
    // A themed icon can be non-null and still have no sizes to draw, so both are tested.
    if (!themed.isNull() && !themed.availableSizes().isEmpty()) return themed;
    return QIcon(new StandardIconEngine(widget.style(), fallback));
}
