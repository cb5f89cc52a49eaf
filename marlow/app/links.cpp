/*
 * Reads the program's links from the settings and hands them, or the local help page, to the
 * desktop. Web and mail addresses go through a scheme check and report success or failure to the
 * caller at once. The help page is a file address, which that check refuses, so it takes a
 * separate path through a watched child process whose failure shows up later. The settings are
 * read again for each link opened.
 */
#include "marlow/app/links.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

#include <filesystem>
#include <functional>

#include "marlow/app/product.h"
#include "marlow/app/window_helpers.h"
#include "marlow/base/log.h"
#include "marlow/base/settings.h"
#include "platform/user_page.h"

namespace {

constexpr const char* kLinks = "Links";
constexpr const char* kBrowserMissing = "Error. Internet browser don't installed in your system";

// An empty address stays empty, so that a link without a setting remains disabled instead of
// becoming a bare "?product=" text.
std::string WithProduct(std::string address) {
    if (address.empty() || address.find("?product=") != std::string::npos) return address;
    return address + "?product=" + Product().Code;
}

// Opens an allowed address; a refused one, or one the desktop cannot open,
// is logged and shown.
bool OpenChecked(bool allowed, const QUrl& url, std::string_view address) {
    // The allowed test stands first, so a refused address never reaches the desktop.
    if (allowed && QDesktopServices::openUrl(url)) return true;
    LogEvent(kLogGeneral, 0, 0, kLogNotice, "Cannot open " + std::string(address));
    ShowMessageBox(std::string(address), kBrowserMissing, QMessageBox::Critical);
    return false;
}

// Opens a file address with the desktop's opener, which may find no program
// for it only after it started: its end is watched without waiting, and
// failed runs on the UI thread then. The opener lives with the application
// and its own text goes nowhere.
void OpenWatched(const QUrl& url, std::function<void()> failed) {
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setProgram(QStringLiteral("xdg-open"));
    // The encoded form turns a space in the path into %20. The argument goes to the program
    // directly, without a shell, so it needs no quoting.
    opener->setArguments({url.toString(QUrl::FullyEncoded)});
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    // Connected before start(), because a failed start may be signalled from within it.
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, failed](QProcess::ProcessError error) {
        // Only a failed start is handled here, as finished is not emitted for it. A crash emits
        // finished too, and handling it in both places would show the box twice and schedule the
        // deletion twice.
        if (error != QProcess::FailedToStart) return;
        failed();
        // Comes after failed() and defers the deletion, so the opener and the callback held by its
        // connection stay alive while the callback runs.
        opener->deleteLater();
    });
    QObject::connect(opener, &QProcess::finished, opener, [opener, failed](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0) failed();
        opener->deleteLater();
    });
    opener->start();
}

}  // namespace

TLinks LoadLinks() {
    TLinks links;
    links.HomePage = WithProduct(SettingsReadString(kLinks, "HomePage", ""));
    links.SupportPage = WithProduct(SettingsReadString(kLinks, "SupportPage", ""));
    links.SupportMail = SettingsReadString(kLinks, "SupportMail", "");
    links.WebSiteName = SettingsReadString(kLinks, "WebSiteName", "");
    return links;
}

// Strict parsing leaves a malformed address invalid instead of repairing it. An address without a
// scheme is refused as well, with the error box; an empty one returns false without a box.
bool OpenURL(std::string_view address) {
    if (address.empty()) return false;
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool allowed = url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto");
    return OpenChecked(allowed, url, address);
}

QUrl HelpPageUrl() {
    const std::filesystem::path page = platform::UserPagePath("marlow");
    return page.empty() ? QUrl() : QUrl::fromLocalFile(QString::fromStdString(page.string()));
}

// HelpPageUrl has no path to give when the page is missing, so the expected place is built from
// the folder.
QString MissingHelpPageHint() {
    const std::filesystem::path page = platform::UserPageFolder() / "marlow.html";
    return QStringLiteral("No help: the user page %1 is not installed.").arg(QString::fromStdString(page.string()));
}

// True means only that the opener was launched. A later failure reaches the user through the
// callback, which holds its own copy of the URL because it runs after this function has returned.
bool OpenHelpPage() {
    const QUrl url = HelpPageUrl();
    if (!url.isValid()) return false;
    OpenWatched(url, [url] {
        const std::string page = url.toLocalFile().toStdString();
        LogEvent(kLogGeneral, 0, 0, kLogNotice, "Cannot open " + page);
        ShowMessageBox("No program could open the help page. It is \"" + page + "\".", kBrowserMissing,
                       QMessageBox::Critical);
    });
    return true;
}

bool OpenHomePage() {
    const std::string address = LoadLinks().HomePage;
    return !address.empty() && OpenURL(address);
}

bool OpenSupportPage() {
    const std::string address = LoadLinks().SupportPage;
    return !address.empty() && OpenURL(address);
}

bool OpenSupportMail() {
    const std::string mail = LoadLinks().SupportMail;
    // Needed before the prefix is added: an empty mail would otherwise become "mailto:", which
    // OpenURL does not see as empty.
    if (mail.empty()) return false;
    return OpenURL(mail.rfind("mailto:", 0) == 0 ? mail : "mailto:" + mail);
}
