// Quarnell: the windowed image editor.
#include <QApplication>
#include <QMessageBox>

#include <exception>

#include "optical/cdc_device.h"
#include "ui/main/main_window.h"

int main(int argc, char** argv) {
    // The drive list's first reference is given back at once: the drives stay
    // closed until a window that needs them takes a reference.
    CdcInitialize();
    CdcReleaseDevices();

    QApplication application(argc, argv);
    QApplication::setApplicationName("Quarnell");
    TISOMakerForm window;
    window.show();
    try {
        (void)QApplication::exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, "Quarnell", QString::fromLocal8Bit(error.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, "Quarnell", QString());
    }
    return 0;
}
