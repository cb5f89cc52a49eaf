/*
 * Runs one job at a time on a worker thread and brings its progress and its end back to the UI
 * thread. Start launches the worker, whose last act is to post Finished; that call joins the
 * thread and releases the loops in WaitIdle. The destructor asks a running job to stop and waits
 * the same way.
 */
#include "marlow/app/job_runner.h"

#include <QEventLoop>

#include "marlow/app/stop_flag.h"

bool TJobContext::StopRequested() const { return ::StopRequested(); }

bool TJobContext::ReportProgress(int percent, const std::string& text) {
    if (progressSink) {
        // The sink is copied into the queued call, which may run after the job's context is gone.
        PostToUi(ui_, [sink = progressSink, percent, text] { sink(percent, text); });
    }
    return !::StopRequested();
}

TJobRunner::TJobRunner(QObject* parent) : QObject(parent) {}

TJobRunner::~TJobRunner() {
    if (busy_) RequestStop();
    WaitIdle();
    if (worker_.joinable()) worker_.join();
}

bool TJobRunner::Start(const std::string& name, TJob job) {
    if (busy_) return false;
    if (worker_.joinable()) worker_.join();
    ClearStopRequest();
    busy_ = true;
    name_ = name;
    QPointer<TJobRunner> self(this);
    worker_ = std::thread([this, self, job = std::move(job)] {
        TJobContext context(this);
        context.progressSink = [self](int percent, const std::string& text) {
            if (self && self->OnProgress) self->OnProgress(percent, text);
        };
        job(context);
        PostToUi(this, [this] { Finished(); });
    });
    return true;
}

// busy_ is cleared before OnFinished runs, so the handler may start the next job.
void TJobRunner::Finished() {
    if (worker_.joinable()) worker_.join();
    busy_ = false;
    for (QEventLoop* loop : waiting_) loop->quit();
    waiting_.clear();
    if (OnFinished) OnFinished(name_);
}

void TJobRunner::WaitIdle() {
    // The end arrives by a queued call, so it cannot slip in before the loop
    // runs; the loop sleeps until an event comes rather than polling.
    if (!busy_) return;
    QEventLoop loop;
    waiting_.push_back(&loop);
    loop.exec();
}
