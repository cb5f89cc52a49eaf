// Pieces the small dialogs share: a button with its name and translation
// tag, and the user-interface font with the form's translation.
#pragma once

class QLabel;
class QPushButton;
class QString;
class QRadioButton;
class QWidget;

QPushButton* TaggedButton(QWidget* parent, const char* name, const char* text, int tag = 0);
QRadioButton* TaggedRadio(QWidget* parent, const char* name, const char* text, int tag = 0);
// A link whose caption is plain text (a settings value never becomes markup).
QLabel* LinkLabel(QWidget* parent, const char* name, const QString& caption);
// The choosers' filter of disk images.
inline constexpr const char* kDiskImageFilter = "Disk Image (*.dsk *.img);;All Files (*)";
// A dialog's Help button does what Help Topics does: it opens the user page,
// and is disabled while it is missing.
void HookHelpButton(QPushButton* button);
// ApplyUIFont on the form's font, then TranslateForm; the form's Help button
// (btHelp) is hooked.
void FinishForm(QWidget* form);
