/*
 * Answers modal dialogs from a queue while the test itself is blocked inside exec(). A 10 ms timer
 * looks for the active modal widget, records its caption, class and text, then presses a named
 * button or hands the widget to a callback. The free functions share one answerer, made on first
 * use. An answer must be queued before the poll sees its modal, because a modal met with an empty
 * queue is a failure and gets closed. EndModalWatch resets the queue, the exemptions and the
 * record between tests.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>

#include "tests/support/qt/qt_harness.h"
#include "tests/support/qt/qt_harness_internal.h"

namespace testsupport {

namespace {

// The progress box of every window job ends by itself.
const QStringList kAlwaysRunning = {"JobProgressForm"};

// Polls for a modal window: nested event loops of exec() run its timer too.
class ModalAnswerer {
public:
    ModalAnswerer() {
        running_ = kAlwaysRunning;
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }

    void Queue(const QString& button) { answers_.push_back({button, {}}); }
    void LetRun(const QString& className) { running_.push_back(className); }
    // Repeated LetRun calls may have stored the name more than once, so every copy goes.
    void AnswerAgain(const QString& className) { running_.removeAll(className); }
    void Queue(std::function<void(QWidget&)> act) { answers_.push_back({"<handled by the test>", std::move(act)}); }
    void EndTest() {
        for (const Answer& answer : answers_)
            ADD_FAILURE() << "a modal box to answer with '" << answer.button.toStdString() << "' never appeared";
        answers_.clear();
        // Names added by LetRun last for one test; only the built-in ones carry over.
        running_ = kAlwaysRunning;
        seen_ = 0;
        last_ = {};
    }
    SeenModal Last() const { return last_; }
    int Seen() const { return seen_; }

private:
    static bool Matches(const QAbstractButton& button, const QString& wanted) {
        QString text = button.text();
        // The '&' marks a keyboard shortcut: "&Yes" becomes "Yes" and matches "yes".
        text.remove('&');
        return button.objectName().compare(wanted, Qt::CaseInsensitive) == 0 ||
               text.compare(wanted, Qt::CaseInsensitive) == 0;
    }

    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == handled_) return;
        // A dialog that ends by itself takes no answer, seen or not.
        if (running_.contains(modal->metaObject()->className()) || running_.contains(modal->objectName())) return;
        // Later polls pass over this widget while it stays open, as when act leaves it running.
        // Without this it would use up the next answer 10 ms later.
        handled_ = modal;
        last_.caption = modal->windowTitle();
        last_.className = modal->metaObject()->className();
        auto* box = qobject_cast<QMessageBox*>(modal);
        last_.text = box ? box->text() : QString();
        ++seen_;
        if (answers_.empty()) {
            ADD_FAILURE() << "unexpected modal " << last_.className.toStdString() << " '"
                          << last_.caption.toStdString() << "': " << last_.text.toStdString();
            Close(modal);
            return;
        }
        // Copied, because pop_front destroys the element in the queue.
        const Answer answer = answers_.front();
        answers_.pop_front();
        if (answer.act) {
            answer.act(*modal);
            return;
        }
        const QString& wanted = answer.button;
        for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
            if (Matches(*button, wanted)) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "modal '" << last_.caption.toStdString() << "' has no button '" << wanted.toStdString()
                      << "'";
        Close(modal);
    }

    static void Close(QWidget* modal) {
        // reject() makes a dialog's exec() return Rejected; a modal that is no QDialog can only be
        // closed.
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->close();
    }

    struct Answer {
        QString button;
        std::function<void(QWidget&)> act;
    };

    QTimer timer_;
    std::deque<Answer> answers_;
    QStringList running_;
    // Becomes null when the widget is destroyed, so a new dialog at the same address still counts
    // as new.
    QPointer<QWidget> handled_;
    SeenModal last_;
    int seen_ = 0;
};

ModalAnswerer* g_answerer = nullptr;

ModalAnswerer& Answerer() {
    if (!g_answerer) g_answerer = new ModalAnswerer;
    return *g_answerer;
}

}  // namespace

void AnswerNextModal(const QString& button) { Answerer().Queue(button); }
void HandleNextModal(std::function<void(QWidget&)> act) { Answerer().Queue(std::move(act)); }
void LetModalsRun(const QString& className) { Answerer().LetRun(className); }
void StopLettingModalsRun(const QString& className) { Answerer().AnswerAgain(className); }
SeenModal LastModal() { return Answerer().Last(); }
int ModalsSeen() { return Answerer().Seen(); }

// Called for its side effect: the timer runs from the start, so a test that queues nothing still
// fails on an unexpected modal.
void StartModalWatch() { (void)Answerer(); }
void EndModalWatch() { Answerer().EndTest(); }
void StopModalWatch() {
    delete g_answerer;
    g_answerer = nullptr;
}

}  // namespace testsupport
