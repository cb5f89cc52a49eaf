// Marlow's application object: an exception that reaches the event loop is
// logged with code 29 at level 3 and the log saved; the program goes on and
// the user sees no box.
#pragma once

#include <QApplication>
#include <functional>
#include <string>

class TMarlowApplication : public QApplication {
public:
    TMarlowApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
    // Saves the log after an exception was logged.
    static inline std::function<void()> OnSaveLog;
};

// Logs the message of an exception that reached the event loop and saves
// the log; never throws.
void AppException(const std::string& message);
