// The desktop theme's icon of that name, or Qt's standard picture where the
// theme has none. The standard picture is drawn by the style only when the
// icon is first shown: most of a window's icons sit in menus and pages that
// start-up never shows.
#pragma once

#include <QIcon>
#include <QStyle>
#include <QWidget>

QIcon ThemeIcon(const QWidget& widget, const char* theme, QStyle::StandardPixmap fallback);
