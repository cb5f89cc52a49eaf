#include "ui/dialogs/file_type_info.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>

#include <mutex>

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
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(leaf, QMimeDatabase::MatchExtension);
    // The comment and the theme's icon cost far more than the match, and a
    // folder of thousands of files holds few types: one lookup per type.
    static std::mutex lock;
    static QHash<QString, FileTypeInfo> known;
    const std::lock_guard<std::mutex> hold(lock);
    const auto found = known.constFind(type.name());
    if (found != known.constEnd()) return *found;
    FileTypeInfo info;
    info.typeName = type.comment();
    info.icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (info.icon.isNull()) info.icon = IconProvider().icon(QAbstractFileIconProvider::File);
    known.insert(type.name(), info);
    return info;
}

FileTypeInfo TypeOfHostPath(const QString& path) {
    const QFileInfo file(path);
    FileTypeInfo info;
    info.icon = IconProvider().icon(file);
    info.typeName = IconProvider().type(file);
    return info;
}
