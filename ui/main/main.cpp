// Quarnell: the windowed image editor.
#include <QMessageBox>

#include <exception>

#include "optical/cdc_device.h"
#include "ui/main/fatal_error.h"
#include "ui/main/main_window.h"

int main(int argc, char** argv) {
    // The drive list's first reference is given back at once: the drives stay
    // closed until a window that needs them takes a reference.
    CdcInitialize();
    CdcReleaseDevices();

    QuarnellApplication application(argc, argv);
    QApplication::setApplicationName("Quarnell");
    try {
        TISOMakerForm window;
        window.show();
        (void)QApplication::exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, "Quarnell", QString::fromLocal8Bit(error.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, "Quarnell", QString());
    }
    return 0;
}
