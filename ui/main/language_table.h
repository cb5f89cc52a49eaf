// The translation texts Quarnell carries, in menu order. A further language
// is one resource and one row here.
#pragma once

#include <span>

struct LanguageRow {
    const char* name;      // as shown in the menu and stored in the settings
    const char* resource;  // the text among the program's resources
    const char* itemName;  // objectName of its menu item
};

std::span<const LanguageRow> Languages();

// Settings key and value that remember the chosen language.
inline constexpr char kQuarnellKey[] = "SOFTWARE\\Quarnell";
inline constexpr char kLanguageValue[] = "Language";
