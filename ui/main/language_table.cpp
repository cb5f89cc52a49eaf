/*
 * Keeps the language rows in a constant array and hands out a span over it.
 */
#include "ui/main/language_table.h"

namespace {

constexpr LanguageRow kLanguages[] = {
    {"English", ":/languages/english.lng", "LanguageEnglish"},
    {"German", ":/languages/german.lng", "LanguageGerman"},
};

}  // namespace

std::span<const LanguageRow> Languages() { return kLanguages; }
