/*
 * Offers dragged records as a list of file URLs and produces the files only when that list is
 * first asked for. The format is announced from the start, before any file has been rendered;
 * other formats go to the base class.
 */
#include "marlow/app/export_drag_mime.h"

#include <QUrl>

#include "marlow/devices/export_drag.h"

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

}  // namespace

TExportDragData::TExportDragData(TDeviceManager& manager, std::vector<TFileRecord> records)
    : manager_(manager), records_(std::move(records)) {}

// Formats set on it (the list's own record format) travel beside the files.
QStringList TExportDragData::formats() const {
    QStringList list = QMimeData::formats();
    if (!list.contains(kUriList)) list.push_back(kUriList);
    return list;
}

bool TExportDragData::hasFormat(const QString& mimeType) const {
    return mimeType == kUriList || QMimeData::hasFormat(mimeType);
}

QVariant TExportDragData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType != kUriList) return QMimeData::retrieveData(mimeType, type);
    // The flag is set before rendering, so later requests reuse the stored URLs, and an empty
    // result is not rendered again.
    if (!rendered_) {
        rendered_ = true;
        for (const std::string& path : RenderDraggedRecords(manager_, records_, folder_))
            urls_.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    }
    QList<QVariant> list;
    for (const QUrl& url : urls_) list.push_back(url);
    return list;
}
