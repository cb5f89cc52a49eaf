#include "ui/dialogs/ui_thread_call.h"

#include <QCoreApplication>
#include <QThread>

bool AskOnUiThread(const std::function<bool()>& ask) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return ask();
    bool answer = false;
    QMetaObject::invokeMethod(app, [&] { answer = ask(); }, Qt::BlockingQueuedConnection);
    return answer;
}
