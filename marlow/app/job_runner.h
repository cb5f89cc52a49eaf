// One long operation at a time (open, list, search, export, image, rescan)
// on a worker thread. Progress reaches the UI thread by queued calls; a
// question asked in mid-operation runs on the UI thread while the worker
// waits for its answer; the worker polls the stop flag and is never killed.
// The runner itself lives on the UI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "marlow/app/ui_call.h"
#include "marlow/base/pause_gate.h"

class QEventLoop;

class TJobContext {
public:
    explicit TJobContext(QObject* ui) : ui_(ui) {}
    // The stop flag, set by a Cancel button or the abort question.
    bool StopRequested() const;
    // Queues the progress for the UI thread and answers whether to go on.
    bool ReportProgress(int percent, const std::string& text);
    // Runs the function on the UI thread and waits for its result (directly
    // when called on the UI thread).
    template <typename F>
    auto OnUiThread(F f) -> decltype(f()) {
        using R = decltype(f());
        if constexpr (std::is_void_v<R>) {
            RunOnUi(ui_, f);
        } else {
            R result{};
            RunOnUi(ui_, [&result, &f] { result = f(); });
            return result;
        }
    }
    std::function<void(int percent, const std::string& text)> progressSink;

private:
    QObject* ui_;
};

class TJobRunner : public QObject {
public:
    using TJob = std::function<void(TJobContext& context)>;

    explicit TJobRunner(QObject* parent = nullptr);
    ~TJobRunner() override;

    // Starts the job unless one runs (false then). Clears the stop flag.
    bool Start(const std::string& name, TJob job);
    bool Busy() const { return busy_; }
    const std::string& JobName() const { return name_; }
    // Waits for the running job in an event loop of its own that the job's
    // end quits, so the window keeps painting and a question the job asks
    // meanwhile is still answered.
    void WaitIdle();

    // Called on the UI thread.
    std::function<void(int percent, const std::string& text)> OnProgress;
    std::function<void(const std::string& name)> OnFinished;

private:
    void Finished();

    std::thread worker_;
    std::atomic<bool> busy_{false};
    // The loops of WaitIdle calls, quit by the job's end.
    std::vector<QEventLoop*> waiting_;
    std::string name_;
};
