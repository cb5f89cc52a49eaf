// When a file name's type follows from its dotted tail alone. The type
// database matches names by globs: most are "*.ext" suffixes, which can only
// match the part of a name from its first '.', but a few are literal names
// ("makefile"), prefixes ("readme*") or patterns ("*.[1-9]") that look at
// the rest. A name none of those match has the type of its tail, so one
// lookup serves every name with the same tail.
#pragma once

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

class MimeSuffixKey {
public:
    // Sorts the given glob patterns; the database's own when none are given.
    MimeSuffixKey();
    explicit MimeSuffixKey(const QStringList& patterns);

    // The text that decides name's type (its tail from the first '.', "" for
    // a name without one), or a null string when a pattern other than a
    // suffix may match it and the name must be looked up whole.
    QString KeyOf(const QString& name) const;

private:
    void Add(const QString& pattern);

    // Compared without regard to case: a name is looked up whole when it may
    // match, which is never wrong.
    QSet<QString> literals_;
    QStringList prefixes_;
    // A pattern is only tried on names that hold its longest literal run and
    // end in a character its last element takes (lower case; empty: any).
    struct Pattern {
        QRegularExpression expression;
        QString literal;
        QString lastChars;
    };
    std::vector<Pattern> patterns_;
};
