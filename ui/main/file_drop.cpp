/*
 * Sorts a view's drag and drop events from the rest and hands a drop's data to the caller, whose
 * answer decides whether the drop is accepted.
 */
#include "ui/main/file_drop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

QStringList DroppedLocalFiles(const QMimeData& data) {
    QStringList paths;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

bool FilterFileDrop(QEvent* event, const std::function<bool(const QMimeData&)>& drop) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, so one cast serves both.
        auto* drag = static_cast<QDropEvent*>(event);
        if (drag->mimeData()->hasUrls()) drag->acceptProposedAction();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto* dropped = static_cast<QDropEvent*>(event);
        if (drop(*dropped->mimeData())) dropped->acceptProposedAction();
        return true;
    }
    return false;
}
