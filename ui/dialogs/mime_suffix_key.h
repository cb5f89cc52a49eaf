// When a file name's type follows from its dotted tail alone. The type
// database matches names by globs: most are "*.ext" suffixes, which can only
// match the part of a name from its first '.', but a few are literal names
// ("makefile"), prefixes ("readme*") or patterns ("*.[1-9]") that look at
// the rest. A name none of those match has the type of its tail, so one
// lookup serves every name with the same tail.
#pragma once

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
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

    // The same answer for a name of ASCII bytes, without making a QString:
    // kKey with key set (a part of name), kWhole when the name must be looked
    // up whole, kAskKeyOf when only KeyOf can tell (a name with other bytes
    // or a '/', or one a pattern may match).
    enum class Ascii { kKey, kWhole, kAskKeyOf };
    Ascii KeyOfAscii(std::string_view name, std::string_view& key) const;

private:
    void Add(const QString& pattern);

    // What is left to test of a name once its tail is known, worked out once
    // per tail: the lengths of the literal names with that tail (bit 63: 63
    // or more) and the patterns whose literal run the tail does not rule out.
    struct TailPlan {
        std::string tail;  // lower case
        uint64_t literalLengths = 0;
        std::vector<size_t> patterns;
    };
    TailPlan PlanOf(std::string tail) const;
    const TailPlan& PlanFor(std::string_view tail) const;

    // Compared without regard to case: a name is looked up whole when it may
    // match, which is never wrong.
    QSet<QString> literals_;
    QStringList prefixes_;
    // The same, by the case-folded first character they start with, so a name
    // tries only the prefixes that could match it (a list of many thousand
    // names asks this once a name).
    QHash<QChar, QStringList> prefixesByFirst_;
    // A pattern is only tried on names that hold its longest literal run and
    // end in a character its last element takes (lower case; empty: any).
    struct Pattern {
        QRegularExpression expression;
        QString literal;
        QString lastChars;
    };
    std::vector<Pattern> patterns_;
    // The patterns by a name's lower-case last character: those whose
    // lastChars hold it, then those that take any.
    QHash<QChar, std::vector<size_t>> patternsByLast_;
    std::vector<size_t> patternsAnyLast_;
    // The ASCII forms of the above, lower case; a form that is not ASCII
    // cannot match an ASCII name and is left out.
    std::unordered_set<std::string> asciiLiterals_;
    std::vector<std::string> asciiPrefixes_[128];
    bool emptyPrefix_ = false;
    std::vector<std::string> asciiPatternLiterals_;  // by pattern, "\x80" when not ASCII
    // Tells this key's remembered plans from those of a key that lived at
    // the same address before.
    uint64_t serial_ = 0;

};
