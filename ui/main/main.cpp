// Quarnell: the windowed image editor.
#include <fcntl.h>
#include <unistd.h>

#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "document/engine_start.h"
#include "platform/signal_cleanup.h"
#include "ui/main/command_line.h"
#include "ui/main/fatal_error.h"
#include "ui/main/main_window.h"
#include "ui/main/work_folder_lease.h"

namespace {

// SIGTERM, SIGINT and SIGHUP (a logout, a closed terminal) reach the event
// loop through this pipe: the loop removes the work folder with the decoded
// files it showed, then the process ends as the signal would have ended it.
// Ending there rather than through the window's own close means no question
// is asked and no running job can hold the process.
class SignalEnding {
public:
    // Made before the window, so a signal that comes while it is built
    // waits in the pipe for the loop.
    SignalEnding() {
        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            unsigned char signo = 0;
            if (::read(pipe_[0], &signo, 1) != 1) return;
            if (cleanup_) cleanup_();
            // A job may have gone on to its next file since the handler
            // removed the ones it was writing.
            platform::EndBySignalRemovingFiles(signo);
        });
        platform::NotifySignalsTo(pipe_[1]);
    }
    ~SignalEnding() {
        platform::NotifySignalsTo(-1);
        notifier_.reset();
        for (int fd : pipe_)
            if (fd >= 0) ::close(fd);
    }
    SignalEnding(const SignalEnding&) = delete;
    SignalEnding& operator=(const SignalEnding&) = delete;

    void CleanUpWith(std::function<void()> cleanup) { cleanup_ = std::move(cleanup); }

private:
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> cleanup_;
};

}  // namespace

int main(int argc, char** argv) {
    // The drives stay closed until a window that needs them takes a reference.
    // Starting asks every drive who it is: a drive that does not answer holds
    // only that start, and the window's scans wait for it off the window's thread.
    StartOpticalDrivesBeside();
    // A save stopped by SIGTERM, SIGINT or SIGHUP removes its half-written
    // file instead of leaving it hidden beside the target.
    platform::InstallSignalCleanup();

    QuarnellApplication application(argc, argv);
    QApplication::setApplicationName("Quarnell");
    // The entry the settings install; the desktop ties the window to it.
    QGuiApplication::setDesktopFileName("quarnell");
    try {
        SignalEnding ending;
        TISOMakerForm window;
        ending.CleanUpWith([&window] { window.RemoveWorkFolders(); });
        // Work folders of earlier runs whose process is gone, swept beside
        // the loop so the window does not wait for the disk. Some engine
        // work goes to the system temporary folder whatever the chosen
        // place, so both are swept.
        std::jthread sweeper;
        if (!window.WorkFolder().empty())
            sweeper = std::jthread([chosen = std::filesystem::path(window.WorkFolder()).parent_path()] {
                SweepAbandonedWorkFolders(chosen.string());
                std::error_code ec;
                const std::filesystem::path system = std::filesystem::temp_directory_path(ec);
                if (!ec && !std::filesystem::equivalent(system, chosen, ec) && !ec)
                    SweepAbandonedWorkFolders(system.string());
            });
        std::vector<std::string> arguments;
        for (const QString& argument : QCoreApplication::arguments().mid(1)) arguments.push_back(argument.toStdString());
        // The burner shortcut shows the burn dialog alone: the program ends
        // with it, so the window is never there to use.
        if (ParseCommandLine(arguments).action != StartAction::CdBurner) window.show();
        window.ActOnCommandLine(arguments);
        return QApplication::exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, "Quarnell", QString::fromLocal8Bit(error.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, "Quarnell", QString());
    }
    return 0;
}
