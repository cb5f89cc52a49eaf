// What the boot dialogs share: their texts and error boxes, the floppy
// drive they read and the progress box of that read, and the file pickers.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CorvinMultiLanguage;
class QLineEdit;
class QToolButton;
class QWidget;

// Numbered text id of the current language, or english.
QString BootDialogText(const CorvinMultiLanguage& language, int id, const char* english);
// A box captioned "ERROR" (text 2) with text, or with an engine code's text.
void ShowBootError(QWidget* parent, const CorvinMultiLanguage& language, const QString& text);
void ShowBootCodeError(QWidget* parent, const CorvinMultiLanguage& language, int code);

// The floppy drive read: QUARNELL_FLOPPY_DEVICE when set, else the default.
std::string BootFloppyDevice();

// Told the bytes done and the total of a floppy read.
using FloppyProgress = void (*)(void* user, uint64_t done, uint64_t total);
// What runs behind the box: a floppy read and what follows it, told where
// to report its progress and which flag to poll for a cancel.
using FloppyWork = std::function<void(FloppyProgress progress, void* user, const std::atomic<bool>* cancel)>;
// Told on the UI thread once the work ended, whether the user cancelled.
using FloppyWorkEnd = std::function<void(bool cancelled)>;
// Starts work as a window job of parent: it runs on a worker behind the job
// progress box, whose Cancel sets the flag, and the call returns at once;
// ended follows by a queued call. False, and nothing runs, while another job
// of parent runs.
bool StartFloppyWork(QWidget* parent, const CorvinMultiLanguage& language, FloppyWork work, FloppyWorkEnd ended);

// Asks for a file to open or to save; empty when the user cancels.
// suffix is added to a typed name without one.
using BootFileChooser =
    std::function<QString(QWidget* parent, bool save, const QString& filter, const QString& suffix)>;
QString ChooseBootFile(QWidget* parent, bool save, const QString& filter, const QString& suffix);

// A path's browse button and a named edit, as every boot dialog lays them out.
QToolButton* BootBrowseButton(const char* name);
QLineEdit* BootEdit(const char* name, const QString& text = {});
