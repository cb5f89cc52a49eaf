/*
 * Fills a text's placeholders by hand instead of through printf. FormatText compares the
 * placeholder lists of translation and English default, chooses one text, and lets Fill copy it
 * with the arguments put in.
 */
#include "ui/language/text_format.h"

#include <vector>

// "%s: %d%%" gives "sd", as %% takes no argument.
bool PlaceholdersOf(std::string_view text, std::string& kinds) {
    kinds.clear();
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') continue;
        // Steps onto the character after the '%'; a '%' that ends the text fails.
        if (++at >= text.size()) return false;
        const char kind = text[at];
        if (kind == 's' || kind == 'd' || kind == 'u') kinds += kind;
        else if (kind != '%') return false;
    }
    return true;
}

namespace {

std::string ArgText(const TextArg& arg) {
    if (const auto* text = std::get_if<std::string>(&arg.value)) return *text;
    if (const auto* number = std::get_if<int64_t>(&arg.value)) return std::to_string(*number);
    return std::to_string(std::get<uint64_t>(arg.value));
}

// The default is ours, so it is filled even when it holds a '%' of another
// kind: that is copied as it stands.
std::string Fill(std::string_view text, const std::vector<const TextArg*>& args) {
    std::string out;
    size_t next = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c != '%' || at + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char kind = text[at + 1];
        if (kind == '%') {
            out += '%';
            ++at;
        } else if (kind == 's' || kind == 'd' || kind == 'u') {
            // Inserted text is not scanned again, so a '%' in a path stays as it is.
            if (next < args.size()) out += ArgText(*args[next]);
            ++next;
            ++at;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string FormatText(std::string_view text, std::string_view englishDefault, std::initializer_list<TextArg> args) {
    std::string wanted;
    std::string found;
    // Order counts too: "ds" against "sd" falls back to the English, because arguments are taken
    // by position.
    const bool usable = PlaceholdersOf(englishDefault, wanted) && PlaceholdersOf(text, found) && found == wanted;
    std::vector<const TextArg*> list;
    for (const TextArg& arg : args) list.push_back(&arg);
    return Fill(usable ? text : englishDefault, list);
}
