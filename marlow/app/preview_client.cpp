/*
 * Runs the preview program as a child process and takes one file at a time through it. Preview
 * gets a program ready, attaches the stream, sends the open and load commands, then polls until
 * the adaptor reports the end, the time runs out or the child dies. The process id is the shared
 * state: zero means no program, and a recursive lock guards starting, checking and killing because
 * these call one another. A program is reused for several previews and replaced when it stops
 * answering properly. Preview blocks, so PreviewOffUiThread moves it to a worker.
 */
#include "marlow/app/preview_client.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <thread>
#include <vector>

#include "marlow/base/log.h"

extern char** environ;

namespace {
constexpr int kReadyTimeoutMs = 6000;
constexpr int kReapTimeoutMs = 3000;
constexpr auto kPollStep = std::chrono::milliseconds(2);
}  // namespace

std::string EngineMissingText() { return std::string(kPreviewProgram) + " not found. Preview engine error."; }

namespace {
std::mutex g_defaultPathLock;
std::filesystem::path g_defaultPath;
}  // namespace

// A client copies the path when it is constructed, so a change here reaches only clients made
// later.
void SetDefaultEnginePath(std::filesystem::path path) {
    std::lock_guard<std::mutex> lock(g_defaultPathLock);
    g_defaultPath = std::move(path);
}

std::filesystem::path DefaultEnginePath() {
    {
        std::lock_guard<std::mutex> lock(g_defaultPathLock);
        if (!g_defaultPath.empty()) return g_defaultPath;
    }
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The program is looked for beside the running executable, or in the current directory if the
    // link cannot be read.
    return (ec ? std::filesystem::path(".") : self.parent_path()) / kPreviewProgram;
}

TRemotePreviewClient::TRemotePreviewClient(TUiClock& clock) : clock_(clock), enginePath_(DefaultEnginePath()) {
    adaptor_.OnFinished = [this](uint8_t status) { Finished(status); };
}

TRemotePreviewClient::~TRemotePreviewClient() {
    // The child goes first, while the messenger still exists for KillEngine to reset.
    KillEngine(true);
    adaptor_.Messenger().Stop();
}

bool TRemotePreviewClient::IsEngineAlive() {
    std::lock_guard<std::recursive_mutex> lock(process_);
    const pid_t pid = pid_;
    if (pid <= 0) return false;
    int status = 0;
    // With WNOHANG a zero means the child is still running. This call also collects a child that
    // has ended, so asking can change the state.
    if (::waitpid(pid, &status, WNOHANG) == 0) return true;
    // Reaped (or not ours any more): forget it, so no later kill can reach a
    // process that took over the number.
    pid_ = 0;
    adaptor_.Ready = 0;
    return false;
}

bool TRemotePreviewClient::KillEngine(bool force) {
    std::lock_guard<std::recursive_mutex> lock(process_);
    if (!IsEngineAlive()) return false;
    adaptor_.Messenger().ResetAll();
    // Without force only the events are reset and the program lives on; false then means that
    // nothing was killed.
    if (!force) return false;
    const pid_t pid = pid_;
    ::kill(pid, SIGKILL);
    bool ended = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReapTimeoutMs);
    // The kill is not instant, so the child is polled for up to three seconds. True is returned
    // only if it was collected in that time.
    while (!ended && std::chrono::steady_clock::now() < end) {
        int status = 0;
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(kPollStep);
    }
    pid_ = 0;
    adaptor_.Ready = 0;
    return ended;
}

bool TRemotePreviewClient::StartEngine() {
    std::lock_guard<std::recursive_mutex> lock(process_);
    if (::access(enginePath_.c_str(), X_OK) != 0) {
        const std::string text = EngineMissingText();
        LogText(text + " (" + enginePath_.string() + ")");
        if (OnEngineMissing) OnEngineMissing(text);
        return false;
    }
    auto channel = std::make_shared<TPreviewChannel>();
    if (!channel->Create()) return false;
    channel_ = channel;
    // The messenger moves to the new channel before the program starts, so the first request
    // already meets it there.
    adaptor_.Messenger().Recreate(channel_);
    instance_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch()).count();

    // The block and the events reach this child only: they are close-on-exec
    // everywhere else, and only these duplicates clear the flag.
    std::vector<std::string> args = {enginePath_.string(), std::to_string(instance_), std::to_string(::getpid())};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : channel_->Fds()) {
        args.push_back(std::to_string(fd));
        posix_spawn_file_actions_adddup2(&actions, fd, fd);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child the leader of a group of its own, so a signal sent to this program's
    // group, such as Ctrl+C in a terminal, does not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so nothing may be added to args from here
    // until the spawn is done.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, enginePath_.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (OnEngineMissing) OnEngineMissing(EngineMissingText());
        return false;
    }
    pid_ = pid;
    return true;
}

bool TRemotePreviewClient::WaitEngineReady(int timeoutMs) {
    const int64_t start = clock_.NowMs();
    while (adaptor_.Ready == 0) {
        // Gives up early when the child has died, as Ready would then stay zero for the whole
        // wait.
        if (!IsEngineAlive() || clock_.NowMs() - start >= timeoutMs) return false;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

bool TRemotePreviewClient::PrepareEngine() {
    adaptor_.Reset();
    adaptor_.Progress = -1;
    adaptor_.Seeks = 0;
    adaptor_.BytesAsked = 0;
    if (pid_ != 0) {
        if (adaptor_.CheckVersion()) {
            // The count is zero for a new program's first preview. With a limit of 3, the next two
            // raise it to 1 and 2, and the fourth reaches 3 and gets a fresh program.
            if (++previews_ >= kPreviewsPerEngine) {
                adaptor_.SendCancel(IsEngineAlive());
                KillEngine(true);
            }
        } else {
            KillEngine(true);
        }
    }
    // Each kill above sets the id to zero, so a value here means the old program passed its check.
    if (pid_ != 0) return true;
    // Cleared before the start, or the old program's ready mark would end the wait at once.
    adaptor_.Ready = 0;
    if (!StartEngine()) return false;
    previews_ = 0;
    return WaitEngineReady(kReadyTimeoutMs);
}

void TRemotePreviewClient::WaitPreview(int timeoutMs) {
    const int64_t start = clock_.NowMs();
    while (!finished_) {
        if (clock_.NowMs() - start >= timeoutMs) {
            // The status is set before the kill, and the wait is ended here directly without going
            // through Cancel.
            adaptor_.Status = kStatusTimeOut;
            KillEngine(true);
            finished_ = true;
            return;
        }
        // A program that a cancel ended is not one that died.
        if (!cancelling_ && !IsEngineAlive()) {
            Cancel(kStatusTerminated);
            return;
        }
        std::this_thread::sleep_for(kPollStep);
    }
}

uint8_t TRemotePreviewClient::Preview(TPreviewSource* stream, const std::u16string& fileName,
                                      const TPreviewOptions& options, uint64_t fileSize) {
    try {
        finished_ = false;
        cancelling_ = false;
        if (!PrepareEngine()) {
            adaptor_.Status = kStatusNotReady;
            return kStatusNotReady;
        }
        // Set after the preparation, because replacing an old program there sends a cancel, which
        // leaves its own status behind.
        adaptor_.Status = kStatusNone;
        // Attached before the open command, since the program may ask for bytes as soon as it
        // knows the file.
        adaptor_.SetStream(stream);
        TOpenRecord record;
        record.Size = fileSize;
        record.Name = fileName.substr(0, kOpenNameUnits);
        record.Options = options;
        if (!adaptor_.SendOpen(BuildOpenRecord(record)) || !adaptor_.SendLoad()) {
            adaptor_.DetachStream();
            adaptor_.Status = kStatusError;
            return kStatusError;
        }
        Loading = true;
        WaitPreview(kPreviewTimeoutMs);
        Loading = false;
        // The wait returns nothing: the done request, the timeout and Cancel each leave their
        // outcome in Status.
        return adaptor_.Status;
    } catch (...) {
        Loading = false;
        adaptor_.Status = kStatusException;
        return kStatusException;
    }
}

void TRemotePreviewClient::ClosePreview() {
    // The program is asked to close first. Only one that refuses and is still alive is cancelled,
    // so an orderly close keeps it for the next file.
    if (!adaptor_.CloseFrame(IsEngineAlive()) && IsEngineAlive()) Cancel(kStatusCanceled);
}

void TRemotePreviewClient::Cancel(uint8_t status) {
    // Set before the kill, so WaitPreview does not take the child's end for a crash and report it
    // as terminated.
    if (status != kStatusTerminated) cancelling_ = true;
    if (status == kStatusTerminated)
        adaptor_.Status = kStatusTerminated;
    else
        adaptor_.SendCancel(IsEngineAlive());
    KillEngine(true);
    // SendCancel wrote its own status, so the one asked for is put back over it.
    if (status != kStatusTerminated) adaptor_.Status = status;
    Finished(status);
}

uint8_t PreviewOffUiThread(TRemotePreviewClient& client, TPreviewSource* stream, const std::u16string& fileName,
                           const TPreviewOptions& options, uint64_t fileSize) {
    uint8_t status = kStatusNone;
    // The window keeps handling events in a loop of its own that the
    // worker's end quits (queued, so it cannot come before the loop runs).
    QEventLoop loop;
    // Without an application object there is no loop to run, and the call simply waits in join.
    const bool looping = QCoreApplication::instance() != nullptr;
    std::thread worker([&] {
        status = client.Preview(stream, fileName, options, fileSize);
        if (looping) QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (looping) loop.exec();
    // The worker uses this function's locals by reference, so it must end before they go. The
    // status is read only after the join, which makes the worker's write visible.
    worker.join();
    return status;
}
