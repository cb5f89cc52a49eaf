#include "ui/dialogs/mime_suffix_key.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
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

// The glob patterns of the packages in folder (a mime folder's
// "packages"), as the database reads a folder that was not compiled. A
// package that cannot be read or parsed gives what it held up to the fault:
// a pattern too many only sends names to the whole lookup.
void AddPackagePatterns(const QString& folder, QStringList& patterns) {
    const QDir packages(folder);
    for (const QString& name : packages.entryList({"*.xml"}, QDir::Files | QDir::Readable, QDir::Name)) {
        QFile file(packages.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        QXmlStreamReader xml(&file);
        // Ends at the document's end or its first fault.
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("glob")) continue;
            const QString pattern = xml.attributes().value(QLatin1String("pattern")).toString();
            if (!pattern.isEmpty()) patterns += pattern;
        }
    }
}

// Asking the database type by type reads a file a type, a quarter of a
// second at every start; the globs2 file that update-mime-database writes
// beside them holds every pattern in one ("weight:type:pattern[:flags]"),
// lower case where matching ignores case, as every match here does. A mime
// folder the database reads without its compiled files (no mime.cache: a
// package a program wrote and never compiled, as our own file associations
// do) is read from its packages, as the database reads it.
QStringList DatabasePatterns() {
    QStringList patterns;
    bool compiled = false;
    for (const QString& mime : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, "mime",
                                                         QStandardPaths::LocateDirectory)) {
        QFile file(mime + "/globs2");
        if (!QFileInfo::exists(mime + "/mime.cache") || !file.open(QIODevice::ReadOnly)) {
            AddPackagePatterns(mime + "/packages", patterns);
            continue;
        }
        compiled = true;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.isEmpty() || line.startsWith('#')) continue;
            const QList<QByteArray> fields = line.split(':');
            if (fields.size() < 3 || fields[2].isEmpty() || fields[2] == "__NOGLOBS__") continue;
            patterns += QString::fromUtf8(fields[2]);
        }
    }
    // Without any compiled folder the database may answer from types of its
    // own: they are asked for.
    if (!compiled)
        for (const QMimeType& type : QMimeDatabase().allMimeTypes()) patterns += type.globPatterns();
    return patterns;
}

}  // namespace

MimeSuffixKey::MimeSuffixKey() : MimeSuffixKey(DatabasePatterns()) {}

MimeSuffixKey::MimeSuffixKey(const QStringList& patterns) {
    static std::atomic<uint64_t> serials{0};
    serial_ = ++serials;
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

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameAsLower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t at = 0; at < text.size(); ++at)
        if (LowerAscii(text[at]) != lower[at]) return false;
    return true;
}

}  // namespace

MimeSuffixKey::TailPlan MimeSuffixKey::PlanOf(std::string tail) const {
    TailPlan plan;
    // A name equals a literal only if their tails are the same.
    for (const std::string& literal : asciiLiterals_) {
        const size_t dot = literal.find('.');
        const std::string_view literalTail = dot == std::string::npos ? std::string_view() : std::string_view(literal).substr(dot);
        if (literalTail == tail) plan.literalLengths |= uint64_t{1} << std::min<size_t>(literal.size(), 63);
    }
    for (size_t at = 0; at < patterns_.size(); ++at) {
        // A name's last character is its tail's, when it has one.
        const QString& last = patterns_[at].lastChars;
        if (!tail.empty() && !last.isEmpty() && !last.contains(QChar(static_cast<char16_t>(tail.back())))) continue;
        // Only the tail holds dots: a literal run with one has the part from
        // its first dot inside the tail.
        const std::string& literal = asciiPatternLiterals_[at];
        const size_t dot = literal.find('.');
        if (dot != std::string::npos && tail.find(std::string_view(literal).substr(dot)) == std::string::npos) continue;
        plan.patterns.push_back(at);
    }
    plan.tail = std::move(tail);
    return plan;
}

namespace {

struct KeptPlan {
    uint64_t serial = 0;
    const void* plan = nullptr;
};
// The plan the last name of this thread used: the next name of a run
// reaches it without a search.
thread_local KeptPlan lastPlan;

// Whether every byte of name is ASCII and none a '/', and where its first
// '.' is (npos: none). Eight bytes a step: a folder of many files asks this
// once a name.
bool ScanAscii(std::string_view name, size_t& dot) {
    dot = std::string_view::npos;
    size_t at = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u, kDots = kOnes * '.',
                           kSlashes = kOnes * '/';
        for (; at + 8 <= name.size(); at += 8) {
            uint64_t word;
            std::memcpy(&word, name.data() + at, 8);
            const uint64_t s = word ^ kSlashes;
            if (((word | ((s - kOnes) & ~s)) & kHigh) != 0) return false;
            if (dot != std::string_view::npos) continue;
            // The lowest byte flagged is a true '.'; a borrow only flags
            // bytes above one.
            const uint64_t x = word ^ kDots;
            const uint64_t dots = (x - kOnes) & ~x & kHigh;
            if (dots != 0) dot = at + static_cast<size_t>(std::countr_zero(dots)) / 8;
        }
    }
    for (; at < name.size(); ++at) {
        if (static_cast<unsigned char>(name[at]) >= 0x80 || name[at] == '/') return false;
        if (name[at] == '.' && dot == std::string_view::npos) dot = at;
    }
    return true;
}

}  // namespace

const MimeSuffixKey::TailPlan& MimeSuffixKey::PlanFor(std::string_view tail) const {
    if (lastPlan.serial == serial_) {
        const auto* plan = static_cast<const TailPlan*>(lastPlan.plan);
        if (SameAsLower(tail, plan->tail)) return *plan;
    }
    // A folder's names come in runs of a few tails: a handful of plans serve
    // them, one set a thread so that no name takes a lock.
    struct Kept {
        uint64_t serial = 0;
        TailPlan plan;
    };
    thread_local std::array<Kept, 4> kept;
    thread_local size_t next = 0;
    Kept* found = nullptr;
    for (Kept& k : kept)
        if (k.serial == serial_ && SameAsLower(tail, k.plan.tail)) found = &k;
    if (!found) {
        found = &kept[next];
        next = (next + 1) % kept.size();
        std::string lower(tail);
        for (char& c : lower) c = LowerAscii(c);
        found->plan = PlanOf(std::move(lower));
        found->serial = serial_;
    }
    lastPlan = {serial_, &found->plan};
    return found->plan;
}

MimeSuffixKey::Ascii MimeSuffixKey::KeyOfAscii(std::string_view name, std::string_view& key) const {
    size_t dot;
    if (!ScanAscii(name, dot)) return Ascii::kAskKeyOf;
    if (emptyPrefix_) return Ascii::kWhole;
    const std::string_view tail = dot == std::string_view::npos ? name.substr(name.size()) : name.substr(dot);
    // Most names share the last name's tail: its plan, without a call.
    const TailPlan* plan = nullptr;
    if (lastPlan.serial == serial_) {
        const auto* last = static_cast<const TailPlan*>(lastPlan.plan);
        if (SameAsLower(tail, last->tail)) plan = last;
    }
    if (!plan) plan = &PlanFor(tail);
    // Most names need no lower-case copy: made only when a test reads it.
    std::string lower;
    auto lowered = [&]() -> const std::string& {
        if (lower.size() != name.size()) {
            lower.assign(name);
            for (char& c : lower) c = LowerAscii(c);
        }
        return lower;
    };
    if (((plan->literalLengths >> std::min<size_t>(name.size(), 63)) & 1) != 0 && asciiLiterals_.count(lowered()) != 0)
        return Ascii::kWhole;
    if (!name.empty()) {
        for (const std::string& prefix : asciiPrefixes_[static_cast<unsigned char>(LowerAscii(name.front()))])
            if (std::string_view(lowered()).starts_with(prefix)) return Ascii::kWhole;
        // A pattern whose literal run the name holds is left to the
        // expression, which only KeyOf asks.
        const QChar last(static_cast<char16_t>(LowerAscii(name.back())));
        for (const size_t at : plan->patterns) {
            const QString& lastChars = patterns_[at].lastChars;
            if (!lastChars.isEmpty() && !lastChars.contains(last)) continue;
            if (lowered().find(asciiPatternLiterals_[at]) != std::string::npos) return Ascii::kAskKeyOf;
        }
    }
    key = tail;
    return Ascii::kKey;
}
