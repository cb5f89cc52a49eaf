// What the storage model and the readers use of the reader application: its
// numbered message texts (English until a language file replaces them) and two
// process-wide switches read from the settings file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

inline constexpr int kMessageCount = 170;

// Entry 0..169 of the message table; other numbers give their decimal text.
std::string GetMessageText(int number);
// Replaces entry 0..169 (language loading); other numbers are ignored.
void SetMessageText(int number, std::string_view text);
// Puts the English defaults back.
void ResetMessageTexts();

// Replaces the entries 0..44 of the error texts with the [errcode] entries of a
// language file; a missing entry keeps its text.
void LoadErrorTextsFromLanguage(const std::filesystem::path& languageFile);
// The same over a lookup that answers false for an absent entry (a language
// unit that decodes and converts its values).
void LoadErrorTextsFromLanguage(const std::function<bool(int code, std::string& text)>& lookup);

// [main] "floppysupport" (default 1) and "FatAdvSearch" (default 1).
bool FloppySupport();
bool FatAdvSearch();
void SetFatAdvSearch(bool on);
// Reads both switches from the settings file.
void LoadReaderSwitches();
// Writes "FatAdvSearch" back.
void SaveReaderSwitches();
