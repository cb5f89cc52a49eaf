/*
 * Makes the marked versions of a node's icon: the emblem is painted in first and the fade runs
 * over the result, so a hidden system node gets a faded emblem too. Finished icons are kept in a
 * cache that lives as long as the process.
 */
#include "ui/main/iso_pictures.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QStyle>

namespace {

constexpr int kPictureSize = 16;

QIcon SystemEmblem() {
    static const QIcon emblem =
        QIcon::fromTheme("emblem-system", QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
    return emblem;
}

}  // namespace

QImage FadeImage(const QImage& source, int percent) {
    const int p = percent < 0 ? 0 : percent > 99 ? 100 : percent;
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    if (p == 0) return image;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            // White is skipped because the two divisions each round down: at 50, a channel of 255
            // would become 127 + 127 = 254.
            if ((pixel & 0xFFFFFFu) == 0xFFFFFFu) continue;
            auto fade = [p](int c) { return (100 - p) * c / 100 + p * 255 / 100; };
            line[x] = qRgba(fade(qRed(pixel)), fade(qGreen(pixel)), fade(qBlue(pixel)), qAlpha(pixel));
        }
    }
    return image;
}

QIcon NodePicture(const QIcon& base, bool system, bool hidden) {
    if (!system && !hidden) return base;
    if (base.isNull()) return base;
    static QHash<quint64, QIcon> cache;
    // The shift frees two low bits for the marks: cache key 5 with both marks gives 5 * 4 + 3 =
    // 23.
    const quint64 key = (base.cacheKey() << 2) | (system ? 1u : 0u) | (hidden ? 2u : 0u);
    if (auto found = cache.constFind(key); found != cache.constEnd()) return *found;
    QImage image = base.pixmap(kPictureSize, kPictureSize).toImage().convertToFormat(QImage::Format_ARGB32);
    if (system) {
        QPainter painter(&image);
        // For a 16-pixel image half is 9, so the emblem covers the corner from (7, 7).
        const int half = image.width() / 2 + 1;
        painter.drawPixmap(image.width() - half, image.height() - half, SystemEmblem().pixmap(half, half));
    }
    if (hidden) image = FadeImage(image, kHiddenFadePercent);
    const QIcon made(QPixmap::fromImage(image));
    cache.insert(key, made);
    return made;
}
