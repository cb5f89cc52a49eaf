// The ISO page's pictures of nodes: a system object carries the theme's
// emblem over its icon, and a hidden node is faded.
#pragma once

#include <QIcon>
#include <QImage>

// Every pixel that is not pure white gets each colour channel c replaced by
// (100 - p) * c / 100 + p * 255 / 100; p of 0 changes nothing, above 99
// counts as 100.
QImage FadeImage(const QImage& source, int percent);

// How hidden nodes are faded.
inline constexpr int kHiddenFadePercent = 50;

// base with the emblem for a system object and faded for a hidden node; the
// same base and marks give the same (cached) picture.
QIcon NodePicture(const QIcon& base, bool system, bool hidden);
