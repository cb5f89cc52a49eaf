// Quarnell: the windowed image editor.
#include <QMessageBox>
#include <QTimer>

#include <exception>
#include <string>
#include <vector>

#include "document/engine_start.h"
#include "platform/signal_cleanup.h"
#include "ui/main/fatal_error.h"
#include "ui/main/main_window.h"

int main(int argc, char** argv) {
    // The drives stay closed until a window that needs them takes a reference.
    (void)StartOpticalDrives();
    // A save stopped by SIGTERM, SIGINT or SIGHUP (a logout, a closed terminal)
    // removes its half-written file instead of leaving it hidden beside the target.
    platform::InstallSignalCleanup();

    QuarnellApplication application(argc, argv);
    QApplication::setApplicationName("Quarnell");
    try {
        TISOMakerForm window;
        window.show();
        std::vector<std::string> arguments;
        for (const QString& argument : QCoreApplication::arguments().mid(1)) arguments.push_back(argument.toStdString());
        window.ActOnCommandLine(arguments);
        return QApplication::exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, "Quarnell", QString::fromLocal8Bit(error.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, "Quarnell", QString());
    }
    return 0;
}
