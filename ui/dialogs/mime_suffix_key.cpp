#include "ui/dialogs/mime_suffix_key.h"

#include <QMimeDatabase>
#include <QMimeType>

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

QStringList DatabasePatterns() {
    QStringList patterns;
    for (const QMimeType& type : QMimeDatabase().allMimeTypes()) patterns += type.globPatterns();
    return patterns;
}

}  // namespace

MimeSuffixKey::MimeSuffixKey() : MimeSuffixKey(DatabasePatterns()) {}

MimeSuffixKey::MimeSuffixKey(const QStringList& patterns) {
    for (const QString& pattern : patterns) Add(pattern);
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
    for (const QString& prefix : prefixes_)
        if (name.startsWith(prefix, Qt::CaseInsensitive)) return {};
    if (!patterns_.empty() && !name.isEmpty()) {
        const QChar last = lower.back();
        for (const Pattern& pattern : patterns_) {
            if (!pattern.lastChars.isEmpty() && !pattern.lastChars.contains(last)) continue;
            if (!lower.contains(pattern.literal)) continue;
            if (pattern.expression.match(name).hasMatch()) return {};
        }
    }
    const qsizetype dot = name.indexOf('.');
    // Not null, so that a name without a dot has a key too.
    return dot < 0 ? QString("") : name.mid(dot);
}
