#include "ui/dialogs/file_type_info.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>

#include <mutex>

#include "ui/dialogs/mime_suffix_key.h"

namespace {

const QFileIconProvider& IconProvider() {
    static const QFileIconProvider provider;
    return provider;
}

}  // namespace

FileTypeInfo TypeOfImageName(const QString& name) {
    // Only the last component counts: "a/b.txt" read from an image is a name,
    // never a path to look at.
    const QString leaf = name.mid(name.lastIndexOf('/') + 1);
    // The match itself is the cost in a folder of many files: names whose
    // type only their tail decides share one lookup per tail.
    static const MimeSuffixKey suffixes;
    const QString tail = suffixes.KeyOf(leaf);
    static std::mutex lock;
    static QHash<QString, FileTypeInfo> byTail;
    if (!tail.isNull()) {
        const std::lock_guard<std::mutex> hold(lock);
        const auto found = byTail.constFind(tail);
        if (found != byTail.constEnd()) return *found;
    }
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(leaf, QMimeDatabase::MatchExtension);
    // The comment and the theme's icon cost far more than the match, and a
    // folder of thousands of files holds few types: one lookup per type.
    static QHash<QString, FileTypeInfo> known;
    const std::lock_guard<std::mutex> hold(lock);
    auto found = known.constFind(type.name());
    if (found == known.constEnd()) {
        FileTypeInfo info;
        info.typeName = type.comment();
        info.icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
        if (info.icon.isNull()) info.icon = IconProvider().icon(QAbstractFileIconProvider::File);
        found = known.insert(type.name(), info);
    }
    // Tails unique to one name (numbered parts) are not worth keeping.
    constexpr qsizetype kMaxTails = 4096;
    if (!tail.isNull() && byTail.size() < kMaxTails) byTail.insert(tail, *found);
    return *found;
}

FileTypeInfo TypeOfHostPath(const QString& path) {
    const QFileInfo file(path);
    FileTypeInfo info;
    info.icon = IconProvider().icon(file);
    info.typeName = IconProvider().type(file);
    return info;
}
