// The program's web links. Addresses, the support mail and the web-site name
// are settings ([Links] in tlv.ini) with empty defaults; an empty one
// disables its link. Only http, https and mailto addresses are opened.
#pragma once

#include <QString>
#include <QUrl>

#include <string>
#include <string_view>

struct TLinks {
    std::string HomePage;
    std::string SupportPage;
    std::string SupportMail;
    std::string WebSiteName;
};

// Reads [Links]; the two pages get "?product=" and the product code when
// they do not carry it yet.
TLinks LoadLinks();
// Opens the address with the desktop's handler. A refused scheme or a failed
// start shows the address in an error box; false then.
bool OpenURL(std::string_view address);
// Help Topics, F1 and the dialogs' Help buttons open the user page that
// ships beside the program (a file address); invalid when it is missing,
// which disables them.
QUrl HelpPageUrl();
// Why they are disabled then.
QString MissingHelpPageHint();
// Opens the page with the desktop's opener without waiting for it; when no
// program could open it, a box says where the page lies. False without the
// page.
bool OpenHelpPage();
bool OpenHomePage();
bool OpenSupportPage();
// The mail address, with "mailto:" put in front when it lacks it.
bool OpenSupportMail();
