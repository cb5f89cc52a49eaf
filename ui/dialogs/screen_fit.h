// Keeping questions and their buttons on the screen whatever names and paths
// they show: a name without a blank cannot wrap, and a label holding one
// would make its dialog as wide as the name.
#pragma once

#include <QRect>
#include <QString>

class QLabel;
class QWidget;

// The work area of the screen the widget stands on (its owner's, the primary
// screen's without either).
QRect ScreenRoom(const QWidget* widget);

// Puts the text into the word-wrapped label in lines no wider than width:
// broken after blanks where it can, else inside a run (a long name or
// path); only line breaks are added. Past height, the middle lines give way
// to one "...".
void SetFittedText(QLabel* label, const QString& text, int width, int height);

// SetFittedText within the room a name or path takes in a question or a
// progress box: at most a few hundred pixels wide, less on a small screen,
// and a third of the screen high.
void SetNameText(QLabel* label, const QString& text);

// Moves the window the least that brings its frame inside its screen's work
// area; one larger than the area stands at its top-left corner.
void KeepOnScreen(QWidget* window);
