// Helpers of the window tests: a clock the test moves, a screenshot of a
// widget saved as PNG in the build tree, and an answerer for modal boxes.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "marlow/app/ui_clock.h"
#include "tests/support/hung_test.h"
#include "tests/support/qt/qt_harness.h"

using testsupport::SaveScreenshot;

class FakeClock : public TUiClock {
public:
    int64_t NowMs() const override { return now; }
    int64_t now = 1000000;
};

// Processes events for the given time (or until the condition holds).
template <typename Pred>
inline bool PumpUntil(Pred done, int timeoutMs = testsupport::kHungTestMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // Outside a running event loop deleteLater waits for this.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

// Presses the given button of every message box that opens while it lives,
// and keeps the texts it saw.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(5);
    }
    std::vector<std::string> texts;
    std::vector<std::string> captions;
    // Called while the box is open, before it is answered.
    std::function<void()> onOpen;

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        if (onOpen) onOpen();
        texts.push_back(box->text().toStdString());
        captions.push_back(box->windowTitle().toStdString());
        if (QAbstractButton* b = box->button(answer_)) b->click();
        else box->reject();
    }
    QMessageBox::StandardButton answer_;
    QTimer timer_;
};
