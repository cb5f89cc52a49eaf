#include "ui/dialogs/mime_suffix_key.h"

#include <QMimeDatabase>
#include <QMimeType>

#include <optional>

namespace {

bool HasWildcard(QStringView text) {
    for (const QChar c : text)
        if (c == '*' || c == '?' || c == '[') return true;
    return false;
}

// The longest run of plain characters outside brackets, lower case.
QString LongestLiteral(const QString& pattern) {
    QString best, run;
    bool inClass = false;
    for (const QChar c : pattern) {
        if (inClass) {
            inClass = c != ']';
            continue;
        }
        if (c == '*' || c == '?' || c == '[') {
            if (run.size() > best.size()) best = run;
            run.clear();
            inClass = c == '[';
            continue;
        }
        run += c.toLower();
    }
    return run.size() > best.size() ? run : best;
}

// The characters a name matching the pattern may end in, lower case; empty
// when any may.
QString LastChars(const QString& pattern) {
    if (pattern.isEmpty() || pattern.endsWith('*') || pattern.endsWith('?')) return {};
    if (!pattern.endsWith(']')) return pattern.right(1).toLower();
    const qsizetype open = pattern.lastIndexOf('[');
    if (open < 0) return {};
    const QString inside = pattern.mid(open + 1, pattern.size() - open - 2);
    if (inside.isEmpty() || inside.startsWith('!') || inside.startsWith('^')) return {};
    QString chars;
    for (qsizetype i = 0; i < inside.size(); ++i) {
        if (i + 2 < inside.size() && inside[i + 1] == '-') {
            for (char32_t c = inside[i].unicode(); c <= inside[i + 2].unicode(); ++c)
                chars += QChar(char16_t(c)).toLower();
            i += 2;
        } else {
            chars += inside[i].toLower();
        }
    }
    return chars;
}

// text when all of it is ASCII.
std::optional<std::string> AsciiOf(const QString& text) {
    std::string ascii;
    ascii.reserve(static_cast<size_t>(text.size()));
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) return std::nullopt;
        ascii += static_cast<char>(c.unicode());
    }
    return ascii;
}

QStringList DatabasePatterns() {
    QStringList patterns;
    for (const QMimeType& type : QMimeDatabase().allMimeTypes()) patterns += type.globPatterns();
    return patterns;
}

}  // namespace

MimeSuffixKey::MimeSuffixKey() : MimeSuffixKey(DatabasePatterns()) {}

MimeSuffixKey::MimeSuffixKey(const QStringList& patterns) {
    for (const QString& pattern : patterns) Add(pattern);
    for (const QString& prefix : prefixes_)
        // An empty prefix ("*") would match every name: no name has a key.
        prefixesByFirst_[prefix.isEmpty() ? QChar() : prefix.front().toCaseFolded()] += prefix;
    for (const QString& literal : literals_)
        if (const auto ascii = AsciiOf(literal)) asciiLiterals_.insert(*ascii);
    for (const QString& prefix : prefixes_) {
        const auto ascii = AsciiOf(prefix.toCaseFolded());
        if (!ascii) continue;
        if (ascii->empty()) emptyPrefix_ = true;
        else asciiPrefixes_[static_cast<unsigned char>(ascii->front())].push_back(*ascii);
    }
    for (size_t at = 0; at < patterns_.size(); ++at) {
        asciiPatternLiterals_.push_back(AsciiOf(patterns_[at].literal).value_or("\x80"));
        if (patterns_[at].lastChars.isEmpty()) {
            patternsAnyLast_.push_back(at);
            continue;
        }
        for (const QChar c : patterns_[at].lastChars) {
            std::vector<size_t>& list = patternsByLast_[c];
            if (list.empty() || list.back() != at) list.push_back(at);
        }
    }
}

void MimeSuffixKey::Add(const QString& pattern) {
    if (pattern.startsWith(QLatin1String("*.")) && !HasWildcard(QStringView(pattern).mid(2))) return;
    if (!HasWildcard(pattern)) {
        literals_.insert(pattern.toLower());
    } else if (pattern.endsWith('*') && !HasWildcard(QStringView(pattern).chopped(1))) {
        prefixes_ += pattern.chopped(1);
    } else {
        // The conversion anchors the pattern at both ends of the name.
        patterns_.push_back({QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                                QRegularExpression::CaseInsensitiveOption),
                             LongestLiteral(pattern), LastChars(pattern)});
    }
}

QString MimeSuffixKey::KeyOf(const QString& name) const {
    const QString lower = name.toLower();
    if (literals_.contains(lower)) return {};
    if (prefixesByFirst_.contains(QChar())) return {};
    if (!name.isEmpty()) {
        const auto starting = prefixesByFirst_.constFind(name.front().toCaseFolded());
        if (starting != prefixesByFirst_.constEnd())
            for (const QString& prefix : *starting)
                if (name.startsWith(prefix, Qt::CaseInsensitive)) return {};
    }
    if (!patterns_.empty() && !name.isEmpty()) {
        auto matches = [&](size_t at) {
            const Pattern& pattern = patterns_[at];
            return lower.contains(pattern.literal) && pattern.expression.match(name).hasMatch();
        };
        const auto ending = patternsByLast_.constFind(lower.back());
        if (ending != patternsByLast_.constEnd())
            for (const size_t at : *ending)
                if (matches(at)) return {};
        for (const size_t at : patternsAnyLast_)
            if (matches(at)) return {};
    }
    const qsizetype dot = name.indexOf('.');
    // Not null, so that a name without a dot has a key too.
    return dot < 0 ? QString("") : name.mid(dot);
}

MimeSuffixKey::Ascii MimeSuffixKey::KeyOfAscii(std::string_view name, std::string_view& key) const {
    std::string lower(name);
    for (char& c : lower) {
        if (static_cast<unsigned char>(c) >= 0x80) return Ascii::kAskKeyOf;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (asciiLiterals_.count(lower) != 0 || emptyPrefix_) return Ascii::kWhole;
    if (!lower.empty()) {
        for (const std::string& prefix : asciiPrefixes_[static_cast<unsigned char>(lower.front())])
            if (std::string_view(lower).starts_with(prefix)) return Ascii::kWhole;
        // A pattern whose literal run the name holds is left to the
        // expression, which only KeyOf asks.
        auto mayMatch = [&](size_t at) { return lower.find(asciiPatternLiterals_[at]) != std::string::npos; };
        const auto ending = patternsByLast_.constFind(QChar(static_cast<char16_t>(lower.back())));
        if (ending != patternsByLast_.constEnd())
            for (const size_t at : *ending)
                if (mayMatch(at)) return Ascii::kAskKeyOf;
        for (const size_t at : patternsAnyLast_)
            if (mayMatch(at)) return Ascii::kAskKeyOf;
    }
    const size_t dot = name.find('.');
    key = dot == std::string_view::npos ? name.substr(name.size()) : name.substr(dot);
    return Ascii::kKey;
}
