#include "ui/dialogs/mime_suffix_key.h"

#include <QMimeDatabase>
#include <QMimeType>

namespace {

bool HasWildcard(QStringView text) {
    for (const QChar c : text)
        if (c == '*' || c == '?' || c == '[') return true;
    return false;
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
        patterns_.emplace_back(QRegularExpression::wildcardToRegularExpression(pattern),
                               QRegularExpression::CaseInsensitiveOption);
    }
}

QString MimeSuffixKey::KeyOf(const QString& name) const {
    if (literals_.contains(name.toLower())) return {};
    for (const QString& prefix : prefixes_)
        if (name.startsWith(prefix, Qt::CaseInsensitive)) return {};
    for (const QRegularExpression& pattern : patterns_)
        if (pattern.match(name).hasMatch()) return {};
    const qsizetype dot = name.indexOf('.');
    // Not null, so that a name without a dot has a key too.
    return dot < 0 ? QString("") : name.mid(dot);
}
