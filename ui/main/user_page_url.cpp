/*
 * Turns a page name into a local file address, or into the text that explains its absence.
 */
#include "ui/main/user_page_url.h"

#include <filesystem>
#include <string>

#include "platform/user_page.h"

QUrl UserPageUrl(const char* name, const QString& anchor) {
    const std::filesystem::path page = platform::UserPagePath(name);
    if (page.empty()) return {};
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(page.string()));
    // A fragment is set only for a real anchor, so without one the address carries no trailing
    // "#".
    if (!anchor.isEmpty()) url.setFragment(anchor);
    return url;
}

QString MissingUserPageHint(const char* name) {
    const std::filesystem::path folder = platform::UserPageFolder() / (std::string(name) + ".html");
    return QString("No help: the user page %1 is not installed.").arg(QString::fromStdString(folder.string()));
}
