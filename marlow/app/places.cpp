/*
 * Recognises the special places, splits a path at its last name, and turns a folder into a history
 * text and back; writer and parser share one serial width, so the path starts at a fixed offset.
 */
#include "marlow/app/places.h"

#include "marlow/app/main_window.h"

namespace {

constexpr int kSerialDigits = 8;

}  // namespace

bool IsRootPlace(std::u16string_view path) { return path == kRootPlace; }

bool IsSearchPlace(std::u16string_view path) {
    return path == kSearchPlace || path == std::u16string(kSearchPlace) + u"\\";
}

void SplitLastName(std::u16string_view path, std::u16string& parent, std::u16string& name) {
    std::u16string_view p = path;
    if (!p.empty() && p.back() == u'\\') p.remove_suffix(1);
    const size_t slash = p.rfind(u'\\');
    if (slash == std::u16string_view::npos) {
        parent.clear();
        name = std::u16string(p);
        return;
    }
    // The parent keeps its backslash; a lone "\" took the branch above and gives two empty texts.
    parent = std::u16string(p.substr(0, slash + 1));
    name = std::u16string(p.substr(slash + 1));
}

QString HistoryEntry(uint32_t serial, const std::u16string& path) {
    // Serial 0x1A2B is written as 00001a2b, then the path.
    return QStringLiteral("%1").arg(serial, kSerialDigits, 16, QLatin1Char('0')) + QString::fromStdU16String(path);
}

std::optional<THistoryTarget> ParseHistoryEntry(const QString& entry) {
    if (entry.size() < kSerialDigits) return std::nullopt;
    bool ok = false;
    const uint serial = entry.left(kSerialDigits).toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    return THistoryTarget{serial, entry.mid(kSerialDigits).toStdU16String()};
}
