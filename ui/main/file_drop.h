// File drops on the track lists of the Video-CD and audio pages: the local
// files a drop carries, and the handling of a view's drag and drop events.
#pragma once

#include <QStringList>

#include <functional>

class QEvent;
class QMimeData;

QStringList DroppedLocalFiles(const QMimeData& data);
// For an event filter on a view's viewport: accepts drags that carry URLs
// and hands a drop to drop. True when the event was a drag or drop.
bool FilterFileDrop(QEvent* event, const std::function<bool(const QMimeData&)>& drop);
