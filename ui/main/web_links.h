// Web addresses of menu items, kept as text values under
// "SOFTWARE\Quarnell\Links", one per item and named like it. A missing value
// is made empty, so the settings show where an address goes; an item whose
// address is empty is disabled.
#pragma once

#include <QString>

inline constexpr char kLinksKey[] = "SOFTWARE\\Quarnell\\Links";

QString ReadWebLink(const char* itemName);

// Why an item over its link setting is disabled: no address set, or one
// that is not a web or mail address. Its tool tip while greyed.
QString DisabledLinkHint(const char* itemName, const QString& link);
