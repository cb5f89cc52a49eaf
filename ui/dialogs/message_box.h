// Quarnell's message boxes: a caption, a text and the standard buttons; the
// answer is the button pressed.
#pragma once

#include <QMessageBox>
#include <QString>

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                           const QString& text, QMessageBox::StandardButtons buttons);
