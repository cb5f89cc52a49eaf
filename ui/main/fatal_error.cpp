/*
 * Turns an exception that escapes an event handler into a message box and then ends the program.
 * QuarnellApplication::notify sends events through DeliverGuarded, which catches what is thrown
 * and calls AppException; that shows the box and may open a prepared support mail. The program is
 * ended only when AppException answers that it showed the box.
 */
#include "ui/main/fatal_error.h"

#include <QMessageBox>
#include <QUrlQuery>

#include <sys/utsname.h>

#include <exception>

#include "ui/dialogs/about_form.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/main/web_links.h"

namespace {

// The box's whole text is kept within this many characters.
constexpr qsizetype kFatalTextLimit = 1024;
// Not zero while the box is up. The box runs its own event loop, in which another handler may
// throw.
int g_fatalNesting = 0;

QString SystemName() {
    utsname name{};
    if (uname(&name) != 0) return "unknown";
    return QStringLiteral("%1 %2 %3 %4").arg(name.sysname, name.release, name.version, name.machine);
}

QString FatalText(const QString& message, bool offerMail) {
    const QString head = "We are very sorry, Quarnell has encountered a fetal error and will have to terminate!\n\n"
                         "Error Message: \n\n-------------\n";
    const QString tail = offerMail ? QString("\n-------------\n\n\nClick \"Yes\" to email this message to us for "
                                             "helping us resolve this problem. We appreciate any help!\nClick \"No\" "
                                             "to terminate")
                                   : QString("\n-------------\n\n\nClick \"OK\" to terminate");
    // Only the message is shortened, so the closing words about the buttons survive. If head and
    // tail took 300 characters, the first 724 of the message would stay.
    const qsizetype room = std::max<qsizetype>(0, kFatalTextLimit - head.size() - tail.size());
    return head + message.left(room) + tail;
}

}  // namespace

QUrl SupportMail(const QString& address, const QString& errorMessage) {
    QUrl mail;
    mail.setScheme("mailto");
    mail.setPath(address);
    QString body;
    // An empty message, as for an exception of unknown type, leaves this section out.
    if (!errorMessage.isEmpty()) body += "Error Message:\n" + errorMessage + "\n\n";
    body += "OS Version: " + SystemName() + "\n\nHardware Information:\n\n\nProblem Description:\n\n";
    QUrlQuery query;
    query.addQueryItem("subject", "Quarnell Maker " + TAboutForm::VersionText());
    query.addQueryItem("body", body);
    mail.setQuery(query);
    return mail;
}

bool AppException(const QString& message) {
    // False tells DeliverGuarded not to end the program for this second error; the call that owns
    // the open box does so.
    if (g_fatalNesting != 0) return false;
    ++g_fatalNesting;
    const QString address = ReadWebLink("ProductSupport1");
    // Without a support address the box has just OK, so the Yes that opens the mail cannot be
    // returned.
    const bool offerMail = !address.isEmpty();
    QMessageBox box(QMessageBox::Critical, "Quarnell has encountered a fetal error!", FatalText(message, offerMail),
                    offerMail ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    box.setObjectName("FatalErrorBox");
    if (box.exec() == QMessageBox::Yes) (void)CurrentDesktopLauncher().OpenUrl(SupportMail(address, message));
    --g_fatalNesting;
    return true;
}

bool DeliverGuarded(const std::function<bool()>& deliver, const std::function<void()>& endProgram) {
    try {
        return deliver();
    } catch (const std::exception& error) {
        if (AppException(QString::fromLocal8Bit(error.what()))) endProgram();
    } catch (...) {
        if (AppException(QString())) endProgram();
    }
    // After an exception the event counts as not handled.
    return false;
}

bool QuarnellApplication::notify(QObject* receiver, QEvent* event) {
    // exit(1) asks the event loop to stop and returns, so notify still comes back to its caller.
    return DeliverGuarded([&] { return QApplication::notify(receiver, event); }, [] { QCoreApplication::exit(1); });
}
