// Marlow's language unit: the language files in "lng" beside the program,
// the choice of one at start, and the three numbered text tables (messages,
// error texts, export-wizard texts) loaded from it. Without a language file
// the built-in English texts stay. The forms side is language_forms.h.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "marlow/base/settings.h"

inline constexpr int kFormsTextCount = 50;
inline constexpr int kDefaultCharset = 1;
// The title of the built-in language, first in the list.
inline constexpr const char* kEnglishTitle = "English (default)";

// The folder that holds "lng": the program's own folder; tests move it.
std::filesystem::path ProgramFolder();
void SetProgramFolder(const std::filesystem::path& folder);

// Code page of a font charset number (0 and 1 give 1252, 204 gives 1251 ...).
int CodePageOfCharset(int charset);
// Bytes of a language file as UTF-8: a file that is valid UTF-8 stays as it
// is, any other is decoded through the code page of the charset.
std::string DecodeLanguageBytes(std::string_view bytes, int charset);
// Every "\n" pair becomes LF CR and every "|" a TAB.
std::string ConvertLanguageValue(std::string_view value);

// One language file read and decoded once. Files over kMaxLanguageFileSize
// are refused as no language file at all.
inline constexpr size_t kMaxLanguageFileSize = 4u << 20;
class TLanguageFile {
public:
    // Empty (Exists() false) when the file is missing, unreadable or too large.
    static TLanguageFile Load(const std::filesystem::path& path);
    static TLanguageFile FromBytes(std::string_view bytes);
    bool Exists() const { return exists_; }
    // A converted value, or nothing when the section or key is missing.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    std::string Value(std::string_view section, std::string_view key, std::string_view def) const;
    // The raw [fileinfo] charset: its number, or false when it is not one.
    bool Charset(int& charset) const;

private:
    bool exists_ = false;
    TIniText ini_;
};

// Current language file: a path, or a text naming no file (English).
std::string CurrentLanguageFile();
void SetCurrentLanguageFile(const std::string& path);
// The charset of the user-interface font, used to decode language files.
int CurrentCharset();
void SetCurrentCharset(int charset);

void InitLanguage();
void DoneLanguage();
void ListLanguageFiles();
// Entries "title|path"; the first is always "English (default)|".
std::vector<std::string> LanguageList();
void SelectLanguageByTitle(std::string_view title);
// The current file's title; the text stays as it is when there is no file.
void GetLanguageTitle(std::string& title);
// Fills the message, error and wizard tables from the current language file
// over the English texts (so switching back to English restores them).
void LoadLanguageTexts();
void LoadLanguageTextsFrom(const TLanguageFile& file);
std::string GetFormsText(int number);
// Puts the built-in English texts back into all three tables.
void ResetLanguageTexts();
