#include "ui/dialogs/file_type_info.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ui/dialogs/mime_suffix_key.h"

namespace {

const QFileIconProvider& IconProvider() {
    static const QFileIconProvider provider;
    return provider;
}

// Reading every type's patterns is the one slow step (the database reads a
// file a type); made once, by whichever thread asks first.
const MimeSuffixKey& SuffixKey() {
    static const MimeSuffixKey suffixes;
    return suffixes;
}

std::mutex typesLock;
// Tails unique to one name (numbered parts) are not worth keeping.
constexpr size_t kMaxTails = 4096;
// Never shrinks and never moves an element: ids and references stay valid.
std::deque<FileTypeInfo> typesById;

}  // namespace

void WarmFileTypes() {
    QThreadPool::globalInstance()->start([] { (void)SuffixKey(); });
}

const FileTypeInfo& FileTypeOfId(uint32_t id) {
    const std::lock_guard<std::mutex> hold(typesLock);
    return typesById[id];
}

uint32_t TypeIdOfImageName(const QString& name) {
    // Only the last component counts: "a/b.txt" read from an image is a name,
    // never a path to look at.
    const QString leaf = name.mid(name.lastIndexOf('/') + 1);
    // The match itself is the cost in a folder of many files: names whose
    // type only their tail decides share one lookup per tail.
    const QString tail = SuffixKey().KeyOf(leaf);
    static QHash<QString, uint32_t> byTail;
    if (!tail.isNull()) {
        const std::lock_guard<std::mutex> hold(typesLock);
        const auto found = byTail.constFind(tail);
        if (found != byTail.constEnd()) return *found;
    }
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(leaf, QMimeDatabase::MatchExtension);
    // The comment and the theme's icon cost far more than the match, and a
    // folder of thousands of files holds few types: one lookup per type.
    static QHash<QString, uint32_t> known;
    const std::lock_guard<std::mutex> hold(typesLock);
    auto found = known.constFind(type.name());
    if (found == known.constEnd()) {
        FileTypeInfo info;
        info.typeName = type.comment();
        info.icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
        if (info.icon.isNull()) info.icon = IconProvider().icon(QAbstractFileIconProvider::File);
        typesById.push_back(std::move(info));
        found = known.insert(type.name(), static_cast<uint32_t>(typesById.size() - 1));
    }
    if (!tail.isNull() && static_cast<size_t>(byTail.size()) < kMaxTails) byTail.insert(tail, *found);
    return *found;
}

uint32_t TypeTailOfImageName(std::string_view name) {
    // A name with a '/' is never answered by its tail: the QString path
    // takes its last component.
    std::string_view tail;
    if (name.size() >= kWholeNameDecides ||
        SuffixKey().KeyOfAscii(name, tail) != MimeSuffixKey::Ascii::kKey)
        return kWholeNameDecides;
    return static_cast<uint32_t>(tail.data() - name.data());
}

uint32_t TypeIdOfImageTail(std::string_view name, uint32_t tailStart) {
    if (tailStart == kWholeNameDecides || tailStart > name.size())
        return TypeIdOfImageName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    const std::string_view tail = name.substr(tailStart);
    // A tail's type never changes, and a folder's names come in runs of a
    // few tails: the last answers of this thread serve them unlocked.
    struct Recent {
        char tail[32];
        size_t size = sizeof tail + 1;  // none
        uint32_t id = 0;
    };
    thread_local Recent recent[4];
    thread_local unsigned next = 0;
    for (const Recent& r : recent)
        if (tail.size() == r.size && std::equal(tail.begin(), tail.end(), r.tail)) return r.id;
    auto remember = [&](uint32_t id) {
        if (tail.size() <= sizeof recent[0].tail) {
            Recent& slot = recent[next++ % 4];
            std::memcpy(slot.tail, tail.data(), tail.size());
            slot.size = tail.size();
            slot.id = id;
        }
        return id;
    };
    // The same tails, and the same answers, as the QString path keeps.
    static std::unordered_map<std::string, uint32_t> byAsciiTail;
    {
        const std::lock_guard<std::mutex> hold(typesLock);
        const auto found = byAsciiTail.find(std::string(tail));
        if (found != byAsciiTail.end()) return remember(found->second);
    }
    const uint32_t id = TypeIdOfImageName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    const std::lock_guard<std::mutex> hold(typesLock);
    if (byAsciiTail.size() < kMaxTails) byAsciiTail.emplace(tail, id);
    return remember(id);
}

uint32_t TypeIdOfImageName(std::string_view name) { return TypeIdOfImageTail(name, TypeTailOfImageName(name)); }

FileTypeInfo TypeOfImageName(const QString& name) { return FileTypeOfId(TypeIdOfImageName(name)); }

FileTypeInfo TypeOfHostPath(const QString& path) {
    const QFileInfo file(path);
    FileTypeInfo info;
    info.icon = IconProvider().icon(file);
    info.typeName = IconProvider().type(file);
    return info;
}
