#include "marlow/app/links.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include <filesystem>

#include "marlow/app/product.h"
#include "marlow/app/window_helpers.h"
#include "marlow/base/log.h"
#include "marlow/base/settings.h"
#include "platform/user_page.h"

namespace {

constexpr const char* kLinks = "Links";
constexpr const char* kBrowserMissing = "Error. Internet browser don't installed in your system";

std::string WithProduct(std::string address) {
    if (address.empty() || address.find("?product=") != std::string::npos) return address;
    return address + "?product=" + Product().Code;
}

// Opens an allowed address; a refused one, or one the desktop cannot open,
// is logged and shown.
bool OpenChecked(bool allowed, const QUrl& url, std::string_view address) {
    if (allowed && QDesktopServices::openUrl(url)) return true;
    LogEvent(kLogGeneral, 0, 0, kLogNotice, "Cannot open " + std::string(address));
    ShowMessageBox(std::string(address), kBrowserMissing, QMessageBox::Critical);
    return false;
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

QString MissingHelpPageHint() {
    const std::filesystem::path page = platform::UserPageFolder() / "marlow.html";
    return QStringLiteral("No help: the user page %1 is not installed.").arg(QString::fromStdString(page.string()));
}

bool OpenHelpPage() {
    const QUrl url = HelpPageUrl();
    return url.isValid() && OpenChecked(true, url, url.toString().toStdString());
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
    if (mail.empty()) return false;
    return OpenURL(mail.rfind("mailto:", 0) == 0 ? mail : "mailto:" + mail);
}
