// The Tools menu's conversion and floppy commands, one entry each for the
// main window: each shows its dialogs modally over parent, runs its job on
// the progress dialog's worker thread, and reports a failure (never a cancel)
// in an "ERROR" box with the error's text.
#pragma once

#include <QString>

#include "byteio/engine_error.h"
#include "document/simple_convert.h"

class CorvinMultiLanguage;
class DocumentPrompts;
class QWidget;

// "CD/DVD Image Conversion": the conversion dialog, then its progress dialog.
// tutorialLink is the DMG tutorial's address (empty hides its label).
void RunConvertDialog(QWidget* parent, const CorvinMultiLanguage& language, DocumentPrompts* prompts,
                      const QString& tutorialLink);

// The hidden small converters; imageOpenFilter is the image open dialog's
// filter ("Label|*.EXT|..."), offered by the any-format converters.
void RunSimpleConverter(QWidget* parent, const CorvinMultiLanguage& language, SimpleConversion kind,
                        DocumentPrompts* prompts, const QString& imageOpenFilter);
// The progress part of a small converter, for a source and target chosen.
EngineErrorCode RunSimpleConversion(QWidget* parent, const CorvinMultiLanguage& language, SimpleConversion kind,
                                    const QString& source, const QString& target, DocumentPrompts* prompts);

// "Make Boot Image From Floppy Disk ..." and "Make Floppy Disk Image ...":
// the floppy into a file the user names.
void RunMakeBootImage(QWidget* parent, const CorvinMultiLanguage& language);
// "Write floppy disk image ...": a file the user chooses onto the floppy.
void RunWriteFloppyImage(QWidget* parent, const CorvinMultiLanguage& language);
// The progress parts of the floppy tools, for an image path chosen; the
// floppy is the drive or what QUARNELL_FLOPPY_DEVICE names.
EngineErrorCode RunFloppyRead(QWidget* parent, const CorvinMultiLanguage& language, const QString& image);
EngineErrorCode RunFloppyWrite(QWidget* parent, const CorvinMultiLanguage& language, const QString& image);
