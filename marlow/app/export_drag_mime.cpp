#include "marlow/app/export_drag_mime.h"

#include <QUrl>

#include "marlow/devices/export_drag.h"

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

}  // namespace

TExportDragData::TExportDragData(TDeviceManager& manager, std::vector<TFileRecord> records)
    : manager_(manager), records_(std::move(records)) {}

QStringList TExportDragData::formats() const { return {kUriList}; }

bool TExportDragData::hasFormat(const QString& mimeType) const { return mimeType == kUriList; }

QVariant TExportDragData::retrieveData(const QString& mimeType, QMetaType) const {
    if (mimeType != kUriList) return {};
    if (!rendered_) {
        rendered_ = true;
        for (const std::string& path : RenderDraggedRecords(manager_, records_, folder_))
            urls_.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    }
    QList<QVariant> list;
    for (const QUrl& url : urls_) list.push_back(url);
    return list;
}
