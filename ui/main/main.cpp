// Quarnell: the windowed image editor.
#include <QMessageBox>
#include <QTimer>

#include <exception>

#include "document/engine_start.h"
#include "ui/main/fatal_error.h"
#include "ui/main/main_window.h"

int main(int argc, char** argv) {
    // The drives stay closed until a window that needs them takes a reference.
    (void)StartOpticalDrives();

    QuarnellApplication application(argc, argv);
    QApplication::setApplicationName("Quarnell");
    try {
        TISOMakerForm window;
        window.show();
        // An image named on the command line opens once the window runs
        // (its questions need the event loop); the burner and shell-verb
        // switches are not image names.
        const QStringList arguments = QApplication::arguments().mid(1);
        const QString first = arguments.value(0).toLower();
        if (!arguments.isEmpty() && first != "/cdburner" && first != "/shext")
            QTimer::singleShot(0, &window, [&window, arguments] { (void)window.OpenImageFile(arguments.join(' ')); });
        (void)QApplication::exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, "Quarnell", QString::fromLocal8Bit(error.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, "Quarnell", QString());
    }
    return 0;
}
