// marlow: reads the file systems of the machine's disks and of disk images.
#include <QStringList>

#include "marlow/app/desktop_entry.h"
#include "marlow/app/dialog_commands.h"
#include "marlow/app/language.h"
#include "marlow/app/main_window.h"
#include "marlow/app/marlow_application.h"
#include "marlow/app/product.h"
#include "marlow/app/tlog.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "platform/signal_cleanup.h"

int main(int argc, char** argv) {
    // A file still being written when the program ends (its settings, an
    // image) is removed rather than left hidden beside its target, at a
    // normal end as at SIGTERM, SIGINT or SIGHUP.
    platform::InstallSignalCleanup();
    TMarlowApplication app(argc, argv);
    // The desktop ties the window and its task-bar progress to this entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("marlow"));
    (void)InstallDesktopEntry();
    SelectProduct(kMarlowProductCode);
    ReadProductVersion();
    StartLog();
    InitLanguage();
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    RegisterMarlowDialogs();
    TMainOptions options;
    options.Arguments = arguments;
    int result = 0;
    {
        TfmMain window(options);
        TMarlowApplication::OnSaveLog = [&window] { window.Log().SaveToFile(CrashLogPath(), true); };
        window.show();
        result = app.exec();
        TMarlowApplication::OnSaveLog = {};
    }
    DoneLanguage();
    StopLog();
    return result;
}
