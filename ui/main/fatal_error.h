// What happens to an exception that escapes an event handler: the fatal-error
// box, the offer to mail it to the support address (only when one is set),
// and the end of the program.
#pragma once

#include <QApplication>
#include <QString>
#include <QUrl>

#include <functional>

// The "mailto:" link to the support address; body holds the error message
// (empty: the plain support mail) and the system's name and version.
QUrl SupportMail(const QString& address, const QString& errorMessage);

// Shows the fatal-error box for message (cut to fit its text) and mails the
// report when the user agrees. False when it did nothing because a box is up
// already.
bool AppException(const QString& message);

// Runs deliver (one event's delivery); an exception that escapes it goes to
// AppException, then endProgram runs (the application's loop ends). Answers
// deliver's result, or false after an exception.
bool DeliverGuarded(const std::function<bool()>& deliver, const std::function<void()>& endProgram);

// Quarnell's application object: an exception that escapes a handler goes to
// AppException, and the event loop then ends.
class QuarnellApplication : public QApplication {
public:
    QuarnellApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};
