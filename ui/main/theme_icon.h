// The desktop theme's icon of that name, or Qt's standard picture where the
// theme has none.
#pragma once

#include <QIcon>
#include <QStyle>
#include <QWidget>

inline QIcon ThemeIcon(const QWidget& widget, const char* theme, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(theme, widget.style()->standardIcon(fallback));
}
