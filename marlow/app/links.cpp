#include "marlow/app/links.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include "marlow/app/product.h"
#include "marlow/app/window_helpers.h"
#include "marlow/base/log.h"
#include "marlow/base/settings.h"

namespace {

constexpr const char* kLinks = "Links";
constexpr const char* kBrowserMissing = "Error. Internet browser don't installed in your system";

std::string WithProduct(std::string address) {
    if (address.empty() || address.find("?product=") != std::string::npos) return address;
    return address + "?product=" + Product().Code;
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
    if (allowed && QDesktopServices::openUrl(url)) return true;
    LogEvent(kLogGeneral, 0, 0, kLogNotice, "Cannot open " + std::string(address));
    ShowMessageBox(std::string(address), kBrowserMissing, QMessageBox::Critical);
    return false;
}

std::string HelpAddress() { return SettingsReadString(kLinks, "Help", ""); }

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
