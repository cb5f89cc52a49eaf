// The data of records dragged out of the file list into another program:
// the files are exported only when that program asks for them after the
// drop, into a private folder of their own (see RenderDraggedRecords).
#pragma once

#include <QMimeData>
#include <QStringList>
#include <vector>

#include "marlow/base/file_record.h"

class TDeviceManager;

class TExportDragData : public QMimeData {
public:
    TExportDragData(TDeviceManager& manager, std::vector<TFileRecord> records);

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    // The folder the files went to; empty until they were asked for.
    const std::string& Folder() const { return folder_; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    TDeviceManager& manager_;
    std::vector<TFileRecord> records_;
    mutable bool rendered_ = false;
    mutable std::string folder_;
    mutable QList<QUrl> urls_;
};
