#include "ui/dialogs/boot_dialog_support.h"

#include <QApplication>
#include <QFileDialog>
#include <QEventLoop>
#include <QLineEdit>
#include <QProgressDialog>
#include <QToolButton>

#include <cstdlib>
#include <thread>

#include "document/boot_item_wizard.h"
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

namespace {

void ReportFloppyRead(void* user, uint64_t done, uint64_t total) {
    auto* box = static_cast<QProgressDialog*>(user);
    const int value = total ? int(done * 100 / total) : 0;
    // The box lives on the window's thread.
    QMetaObject::invokeMethod(box, [box, value] { box->setValue(value); }, Qt::QueuedConnection);
}

}  // namespace

bool RunFloppyWork(QWidget* parent, const CorvinMultiLanguage& language, const FloppyWork& work) {
    QProgressDialog box(BootDialogText(language, 20, "Make boot image file from disk ..."), "Cancel", 0, 100, parent);
    box.setObjectName("TISOConvertProgressForm");
    // A floppy image file reads in a moment; a drive shows the box.
    box.setWindowModality(Qt::WindowModal);
    box.setMinimumDuration(1000);
    box.setValue(0);
    std::atomic<bool> cancelled{false};
    QObject::connect(&box, &QProgressDialog::canceled, &box, [&cancelled] { cancelled = true; });
    QEventLoop wait;
    std::thread worker([&] {
        work(&ReportFloppyRead, &box, &cancelled);
        QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    wait.exec();
    worker.join();
    // The box's last queued values come to nothing once it is gone.
    QCoreApplication::removePostedEvents(&box);
    return cancelled;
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
