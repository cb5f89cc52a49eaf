// Addresses of the user pages that ship beside the program.
#pragma once

#include <QString>
#include <QUrl>

// The page NAME.html as a file address, at the heading named anchor when one
// is given; invalid when the page is not there.
QUrl UserPageUrl(const char* name, const QString& anchor);
// Why an item that opens the page is disabled.
QString MissingUserPageHint(const char* name);
