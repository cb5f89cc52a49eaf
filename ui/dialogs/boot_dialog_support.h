// What the boot dialogs share: their texts and error boxes, the floppy
// drive they read and the progress box of that read, and the file pickers.
#pragma once

#include <QProgressDialog>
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

// The progress box of a floppy read. The read runs on this thread and keeps
// the box live from its progress calls; Cancel stops it at the next block.
class FloppyReadBox {
public:
    FloppyReadBox(QWidget* parent, const CorvinMultiLanguage& language);
    static void Report(void* user, uint64_t done, uint64_t total);
    const std::atomic<bool>* Cancel() const { return &cancelled_; }
    bool Cancelled() const { return cancelled_; }
    void Done() { box_.reset(); }

private:
    QProgressDialog box_;
    std::atomic<bool> cancelled_{false};
};

// Asks for a file to open or to save; empty when the user cancels.
// suffix is added to a typed name without one.
using BootFileChooser =
    std::function<QString(QWidget* parent, bool save, const QString& filter, const QString& suffix)>;
QString ChooseBootFile(QWidget* parent, bool save, const QString& filter, const QString& suffix);

// A path's browse button and a named edit, as every boot dialog lays them out.
QToolButton* BootBrowseButton(const char* name);
QLineEdit* BootEdit(const char* name, const QString& text = {});
