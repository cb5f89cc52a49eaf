#include "ui/dialogs/boot_dialog_support.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QToolButton>

#include <cstdlib>

#include "boot/floppy_reader.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/error_messages.h"
#include "ui/language/multi_language.h"

QString BootDialogText(const CorvinMultiLanguage& language, int id, const char* english) {
    return QString::fromStdString(language.GetString(std::to_string(id), english));
}

void ShowBootError(QWidget* parent, const CorvinMultiLanguage& language, const QString& text) {
    ShowMessageBox(parent, QMessageBox::Critical, BootDialogText(language, 2, "ERROR"), text, QMessageBox::Ok);
}

void ShowBootCodeError(QWidget* parent, const CorvinMultiLanguage& language, int code) {
    ShowBootError(parent, language, QString::fromStdString(ErrorMessageText(language, code)));
}

std::string BootFloppyDevice() {
    const char* named = std::getenv("QUARNELL_FLOPPY_DEVICE");
    return named && *named ? named : kDefaultFloppyDevice;
}

FloppyReadBox::FloppyReadBox(QWidget* parent, const CorvinMultiLanguage& language)
    : box_(BootDialogText(language, 20, "Make boot image file from disk ..."), "Cancel", 0, 100, parent) {
    box_.setObjectName("TISOConvertProgressForm");
    // A floppy image file reads in a moment; a drive shows the box.
    box_.setWindowModality(Qt::WindowModal);
    box_.setMinimumDuration(1000);
    box_.setValue(0);
}

void FloppyReadBox::Report(void* user, uint64_t done, uint64_t total) {
    auto* self = static_cast<FloppyReadBox*>(user);
    self->box_.setValue(total ? int(done * 100 / total) : 0);
    QApplication::processEvents();
    if (self->box_.wasCanceled()) self->cancelled_ = true;
}

QString ChooseBootFile(QWidget* parent, bool save, const QString& filter, const QString& suffix) {
    QFileDialog dialog(parent, {}, {}, filter);
    dialog.setObjectName(save ? "BootSaveDialog" : "BootOpenDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

QToolButton* BootBrowseButton(const char* name) {
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setText("...");
    button->setAutoRaise(true);
    return button;
}

QLineEdit* BootEdit(const char* name, const QString& text) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(name);
    return edit;
}
