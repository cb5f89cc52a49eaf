/*
 * Guards event delivery: an exception thrown while Qt handles an event is caught in notify, and
 * AppException logs its text before asking for the log to be saved.
 */
#include "marlow/app/marlow_application.h"

#include <exception>

#include "marlow/base/log.h"

void AppException(const std::string& message) {
    try {
        LogEvent(kLogGeneral, kErrException, 0, kLogError, message);
        if (TMarlowApplication::OnSaveLog) TMarlowApplication::OnSaveLog();
    } catch (...) {
        // Nothing may leave the handler of last resort.
    }
}

bool TMarlowApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        AppException(e.what());
    } catch (...) {
        AppException("unknown exception");
    }
    // Qt is told the event was not handled.
    return false;
}
