// Waiting for the end of a window's job (an open, an add, a copy ...): the
// job runs on a worker and its end reaches the window by a queued call.
#pragma once

#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include "tests/support/hung_test.h"
#include "ui/dialogs/job_progress_form.h"

namespace testsupport {

// True once no job of owner runs any more (its end handled), within timeoutMs.
inline bool WaitForWindowJobs(const QWidget& owner, int timeoutMs = kHungTestMs) {
    QElapsedTimer clock;
    clock.start();
    while (WindowJobRunning(&owner) && clock.elapsed() < timeoutMs) QTest::qWait(5);
    return !WindowJobRunning(&owner);
}

}  // namespace testsupport
