// Fills the placeholders of a (possibly translated) text from typed
// arguments. No translated text ever reaches printf as a format: only %s, %d,
// %u and %% are understood, and a translated text whose placeholders differ
// from those of its English default is not used (the default is), so a wrong
// translation can neither crash nor read arguments that are not there.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

struct TextArg {
    TextArg(std::string_view text) : value(std::string(text)) {}
    TextArg(const char* text) : value(std::string(text ? text : "")) {}
    TextArg(const std::string& text) : value(text) {}
    TextArg(int number) : value(static_cast<int64_t>(number)) {}
    TextArg(long number) : value(static_cast<int64_t>(number)) {}
    TextArg(long long number) : value(static_cast<int64_t>(number)) {}
    TextArg(unsigned number) : value(static_cast<uint64_t>(number)) {}
    TextArg(unsigned long number) : value(static_cast<uint64_t>(number)) {}
    TextArg(unsigned long long number) : value(static_cast<uint64_t>(number)) {}

    std::variant<std::string, int64_t, uint64_t> value;
};

// The placeholders of text in order ('s', 'd' or 'u'); false when the text
// holds a '%' that is none of %s, %d, %u and %%.
bool PlaceholdersOf(std::string_view text, std::string& kinds);

// text with its placeholders filled from args in order; englishDefault in its
// place when their placeholders differ. A placeholder without an argument
// becomes empty, arguments left over are ignored, and an argument of another
// kind is written as what it is.
std::string FormatText(std::string_view text, std::string_view englishDefault, std::initializer_list<TextArg> args);
