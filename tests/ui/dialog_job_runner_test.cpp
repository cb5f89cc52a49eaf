// The runner behind the worker-thread dialogs: progress reaches the UI thread
// coalesced and always before the end, an end that comes before anyone waits
// is still delivered, and destroying or stopping the runner cancels and waits
// for the job without delivering its end.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "ui/dialogs/dialog_job_runner.h"

namespace {

// Reports steps events 1..steps, then ends with code; or, with untilCancel,
// reports once and waits for its cancel.
class CountingJob : public DocumentJob {
public:
    CountingJob(JobProgressSink sink, uint64_t steps, bool untilCancel = false)
        : DocumentJob(std::move(sink)), steps_(steps), untilCancel_(untilCancel) {}
    std::promise<void> started;

protected:
    EngineErrorCode Execute() override {
        for (uint64_t i = 1; i <= steps_; ++i) Report({JobPhase::Writing, i, steps_, {}});
        started.set_value();
        if (!untilCancel_) return kErrSuccess;
        while (!CancelRequested()) std::this_thread::yield();
        return kErrFailed;
    }

private:
    uint64_t steps_;
    bool untilCancel_;
};

struct Seen {
    std::vector<uint64_t> done;
    std::vector<EngineErrorCode> ends;
    bool progressAfterEnd = false;
};

bool SpinUntil(const std::function<bool()>& cond) {
    QElapsedTimer clock;
    clock.start();
    while (!cond() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return cond();
}

TEST(DialogJobRunner, ProgressIsCoalescedAndTheLastFiguresComeBeforeTheEnd) {
    constexpr uint64_t kSteps = 100000;
    Seen seen;
    DialogJobRunner runner(
        [&seen](const JobProgress& event) {
            if (!seen.ends.empty()) seen.progressAfterEnd = true;
            seen.done.push_back(event.done);
        },
        [&seen](EngineErrorCode code) { seen.ends.push_back(code); });
    CountingJob* job = nullptr;
    ASSERT_TRUE(runner.Start([&](JobProgressSink sink) {
        auto made = std::make_unique<CountingJob>(std::move(sink), kSteps);
        job = made.get();
        return made;
    }));
    // The UI thread is busy until the worker has reported everything: the
    // events wait as one delivery, not as one call each.
    job->started.get_future().wait();
    EXPECT_TRUE(runner.Running());
    ASSERT_TRUE(SpinUntil([&] { return !seen.ends.empty(); }));
    EXPECT_FALSE(runner.Running());
    ASSERT_EQ(seen.ends, std::vector<EngineErrorCode>{kErrSuccess});
    ASSERT_FALSE(seen.done.empty());
    EXPECT_LE(seen.done.size(), 2u);
    EXPECT_EQ(seen.done.back(), kSteps);
    EXPECT_FALSE(seen.progressAfterEnd);
    EXPECT_EQ(runner.Job(), job);
}

TEST(DialogJobRunner, NoJobMadeMeansNothingRuns) {
    Seen seen;
    DialogJobRunner runner([](const JobProgress&) {}, [&seen](EngineErrorCode code) { seen.ends.push_back(code); });
    EXPECT_FALSE(runner.Start({}));
    EXPECT_FALSE(runner.Start([](JobProgressSink) { return std::unique_ptr<DocumentJob>(); }));
    EXPECT_FALSE(runner.Running());
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.ends.empty());
}

TEST(DialogJobRunner, CancelEndsTheJobAndItsEndStillArrives) {
    Seen seen;
    DialogJobRunner runner([](const JobProgress&) {}, [&seen](EngineErrorCode code) { seen.ends.push_back(code); });
    CountingJob* job = nullptr;
    ASSERT_TRUE(runner.Start([&](JobProgressSink sink) {
        auto made = std::make_unique<CountingJob>(std::move(sink), 1, true);
        job = made.get();
        return made;
    }));
    job->started.get_future().wait();
    // A second start while one runs is refused.
    EXPECT_FALSE(runner.Start([](JobProgressSink sink) { return std::make_unique<CountingJob>(std::move(sink), 1); }));
    runner.Cancel();
    ASSERT_TRUE(SpinUntil([&] { return !seen.ends.empty(); }));
    EXPECT_EQ(seen.ends, std::vector<EngineErrorCode>{kErrCancelled});
}

TEST(DialogJobRunner, StoppingOrDestroyingCancelsWaitsAndDeliversNoEnd) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "stopped");
        Seen seen;
        auto runner = std::make_unique<DialogJobRunner>(
            [&seen](const JobProgress& event) { seen.done.push_back(event.done); },
            [&seen](EngineErrorCode code) { seen.ends.push_back(code); });
        CountingJob* job = nullptr;
        ASSERT_TRUE(runner->Start([&](JobProgressSink sink) {
            auto made = std::make_unique<CountingJob>(std::move(sink), 1, true);
            job = made.get();
            return made;
        }));
        job->started.get_future().wait();
        if (destroy) {
            runner.reset();
        } else {
            runner->Stop();
            EXPECT_FALSE(runner->Running());
            EXPECT_TRUE(runner->Job()->CancelRequested());
        }
        // Whatever the worker queued before it stopped is dropped.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(seen.ends.empty());
        EXPECT_TRUE(seen.done.empty());
    }
}

}  // namespace
