/*
 * Parses a translation text line by line into a tree of sections and values, then answers string
 * lookups from it. Load cuts off lines and hands them to Parser, which keeps a stack of open
 * sections and adds to the innermost one. One bad line empties the whole tree, so callers never
 * see half a text. After the last line Load remembers the top-level "Strings" section, which
 * GetString searches; that pointer leads into the tree and must be dropped whenever the tree is
 * cleared.
 */
#include "ui/language/multi_language.h"

#include <charconv>
#include <cctype>
#include <cstdio>
#include <limits>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsIdentChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// What may follow an identifier or a number.
bool IsTokenEnd(std::string_view line, size_t at) {
    return at >= line.size() || IsBlank(line[at]) || line[at] == ';';
}

size_t SkipBlanks(std::string_view line, size_t at) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    return at;
}

std::string_view ReadIdentifier(std::string_view line, size_t& at) {
    const size_t start = at;
    while (at < line.size() && IsIdentChar(line[at])) ++at;
    return line.substr(start, at - start);
}

// Cuts the next line off text: at the first CR when the rest holds one, else
// at the first LF; the LFs right after the cut belong to the line end.
std::string_view NextLine(std::string_view& text) {
    // "a", CR, LF, LF, "b" gives the lines "a" and "b". With CR LF twice in between, the second CR
    // yields an empty line, which ParseLine accepts.
    size_t end = text.find('\r');
    if (end == std::string_view::npos) end = text.find('\n');
    if (end == std::string_view::npos) {
        const std::string_view line = text;
        text = {};
        return line;
    }
    const std::string_view line = text.substr(0, end);
    size_t next = end + 1;
    while (next < text.size() && text[next] == '\n') ++next;
    text.remove_prefix(next);
    return line;
}

// A quoted text from its opening quote; a backslash takes the next character,
// so a quote after a backslash never ends the text.
bool ParseQuoted(std::string_view line, size_t at, CorvinMultiValue& value) {
    // Only the same kind of quote closes the text, so 'say "hi"' needs no backslashes. The value
    // is set only once the closing quote is found.
    const char quote = line[at++];
    std::string text;
    while (at < line.size()) {
        const char c = line[at++];
        if (c == quote) {
            value = std::move(text);
            return true;
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        // A backslash as the last character has nothing to take, so the text counts as unclosed
        // and the line fails.
        if (at >= line.size()) break;
        const char escaped = line[at++];
        if (escaped == 'n' || escaped == 'N') text += '\n';
        else if (escaped == 'r' || escaped == 'R') text += '\r';
        else text += escaped;
    }
    return false;
}

bool ParseNumber(std::string_view line, size_t at, CorvinMultiValue& value) {
    // The whole run of letters, digits, '_' and '.' is taken first and judged afterwards, so 12abc
    // is refused instead of being read as 12.
    const size_t start = at;
    while (at < line.size() && (IsIdentChar(line[at]) || line[at] == '.')) ++at;
    if (!IsTokenEnd(line, at)) return false;
    const std::string_view token = line.substr(start, at - start);
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        // Read as unsigned so that all 32 bits can be written: 0xFFFFFFFF is stored as -1. A ninth
        // significant digit overflows and fails the line.
        uint32_t number = 0;
        const auto digits = token.substr(2);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number, 16);
        if (ec != std::errc() || end != digits.data() + digits.size()) return false;
        value = static_cast<int32_t>(number);
        return true;
    }
    const size_t dot = token.find('.');
    const auto allDigits = [](std::string_view run) {
        if (run.empty()) return false;
        for (char c : run)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (dot == std::string_view::npos) {
        if (!allDigits(token)) return false;
        int32_t number = 0;
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), number);
        // Out of range is an error, not a wrap: 2147483647 loads, 2147483648 does not.
        if (ec != std::errc() || end != token.data() + token.size()) return false;
        value = number;
        return true;
    }
    // Digits are required on both sides of a single dot. This turns away "5." and "1.2.3", and
    // also "1.5e3", whose exponent from_chars would have taken.
    if (!allDigits(token.substr(0, dot)) || !allDigits(token.substr(dot + 1))) return false;
    double number = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), number);
    if (ec != std::errc() || end != token.data() + token.size()) return false;
    value = number;
    return true;
}

bool ParseValue(std::string_view line, size_t at, CorvinMultiValue& value) {
    if (at >= line.size()) {
        // Nothing after the '=' stores the integer 0, which ValueText gives as "0", not as an
        // empty text.
        value = int32_t{0};
        return true;
    }
    if (line[at] == '\'' || line[at] == '"') return ParseQuoted(line, at, value);
    if (IsIdentChar(line[at])) return ParseNumber(line, at, value);
    return false;
}

// The section of that name inside parent, made when missing; null when the
// name belongs to a property.
CorvinMultiObj* SectionIn(CorvinMultiObj& parent, std::string_view name) {
    // Naming a section again reopens it, so its contents may be spread over the text. The cast
    // relies on CorvinMultiObj being what sets the section flag.
    if (CorvinMultiProperty* found = parent.FindChild(name))
        return found->IsSection() ? static_cast<CorvinMultiObj*>(found) : nullptr;
    std::unique_ptr<CorvinMultiObj> made;
    // The name alone decides the class; ApplySection later asks IsColumns() to tell list columns
    // from a component's section.
    if (name == "Columns") made = std::make_unique<CorvinMultiColumns>();
    else made = std::make_unique<CorvinMultiObj>(std::string(name));
    return static_cast<CorvinMultiObj*>(parent.Append(std::move(made)));
}

// Holds the path of sections opened by ":+"; an empty stack means the root. The raw pointers stay
// good because parsing only appends children, and each child is a separate heap object.
class Parser {
public:
    explicit Parser(CorvinMultiObj& root) : root_(root) {}

    bool ParseLine(std::string_view line) {
        size_t at = SkipBlanks(line, 0);
        if (at >= line.size() || line[at] == ';') return true;
        if (line[at] == ':') return ParseSectionLine(line, at + 1);
        if (IsIdentChar(line[at])) return ParsePropertyLine(line, at);
        return false;
    }

private:
    CorvinMultiObj& Current() { return open_.empty() ? root_ : *open_.back(); }

    bool ParseSectionLine(std::string_view line, size_t at) {
        if (at >= line.size()) return false;
        if (line[at] == '-') {
            if (open_.empty()) return false;
            open_.pop_back();
            return true;
        }
        if (line[at] != '+') return false;
        at = SkipBlanks(line, at + 1);
        const std::string_view name = ReadIdentifier(line, at);
        if (name.empty() || !IsTokenEnd(line, at)) return false;
        // With 64 sections open, the next ":+" fails the text.
        if (open_.size() >= kMaxSectionDepth) return false;
        CorvinMultiObj* section = SectionIn(Current(), name);
        if (!section) return false;
        open_.push_back(section);
        return true;
    }

    bool ParsePropertyLine(std::string_view line, size_t at) {
        CorvinMultiObj* section = &Current();
        // Dotted steps count on top of the open sections but are not pushed, so they hold for this
        // line only. With 63 open, a.b=1 reaches 64 and passes; a.b.c=1 reaches 65 and fails.
        size_t depth = open_.size();
        std::string_view name = ReadIdentifier(line, at);
        while (at < line.size() && line[at] == '.') {
            if (++depth > kMaxSectionDepth) return false;
            section = SectionIn(*section, name);
            if (!section) return false;
            ++at;
            name = ReadIdentifier(line, at);
            if (name.empty()) return false;
        }
        CorvinMultiProperty* property = section->FindChild(name);
        // A name is either a section or a value within its parent; SectionIn refuses the opposite
        // clash.
        if (property && property->IsSection()) return false;
        at = SkipBlanks(line, at);
        if (at >= line.size() || line[at] != '=') return false;
        CorvinMultiValue value;
        if (!ParseValue(line, SkipBlanks(line, at + 1), value)) return false;
        // Added only after the value has parsed. A repeated name keeps its first position and
        // takes the last value.
        if (!property) property = section->Append(std::make_unique<CorvinMultiProperty>(std::string(name)));
        property->SetValue(std::move(value));
        return true;
    }

    CorvinMultiObj& root_;
    std::vector<CorvinMultiObj*> open_;
};

}  // namespace

std::string CorvinMultiProperty::ValueText() const {
    if (const auto* text = std::get_if<std::string>(&value_)) return *text;
    if (const auto* number = std::get_if<int32_t>(&value_)) return std::to_string(*number);
    if (const auto* real = std::get_if<double>(&value_)) {
        char buffer[64];
        // %g keeps six significant digits: 3.14159265 becomes "3.14159".
        std::snprintf(buffer, sizeof buffer, "%g", *real);
        return buffer;
    }
    return {};
}

// Searches in order; the parser looks here before each Append, so a name occurs once per section.
CorvinMultiProperty* CorvinMultiObj::FindChild(std::string_view name) const {
    for (const auto& child : children_)
        if (child->Name() == name) return child.get();
    return nullptr;
}

// Takes ownership without checking for duplicates. The returned pointer lasts until ClearChildren,
// as growing the vector moves only the owning pointers.
CorvinMultiProperty* CorvinMultiObj::Append(std::unique_ptr<CorvinMultiProperty> child) {
    children_.push_back(std::move(child));
    return children_.back().get();
}

bool CorvinMultiLanguage::Load(std::string_view text) {
    Clear();
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    Parser parser(root_);
    while (!text.empty()) {
        const std::string_view line = NextLine(text);
        // The limit counts bytes without the line end: 4096 pass, 4097 fail.
        if (line.size() > kMaxTranslationLineLength || !parser.ParseLine(line)) {
            Clear();
            return false;
        }
    }
    const CorvinMultiProperty* strings = root_.FindChild("Strings");
    // A plain value named "Strings" is no error; lookups then give their defaults.
    strings_ = strings && strings->IsSection() ? static_cast<const CorvinMultiObj*>(strings) : nullptr;
    return true;
}

std::string CorvinMultiLanguage::GetString(std::string_view id, std::string_view englishDefault) const {
    if (!strings_) return std::string(englishDefault);
    const CorvinMultiProperty* entry = strings_->FindChild(id);
    // Only a missing entry or a section gives the default; an entry set to '' is returned as an
    // empty text.
    if (!entry || entry->IsSection()) return std::string(englishDefault);
    return entry->ValueText();
}

void CorvinMultiLanguage::Clear() {
    // Dropped first, since it points to a child that the next line destroys.
    strings_ = nullptr;
    root_.ClearChildren();
}
