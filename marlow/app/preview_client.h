// One preview client: starts the preview program beside Marlow, hands it a
// file (name, size, options and a stream it reads through our answers),
// waits for the outcome and keeps the picture. Preview() blocks its caller,
// so windows run it off the UI thread (PreviewOffUiThread). Waits run on a
// clock that tests replace; only the program's process is ever killed.
#pragma once

#include <sys/types.h>

#include <QImage>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "marlow/app/preview_adaptor.h"
#include "marlow/app/ui_clock.h"

inline constexpr const char* kPreviewProgram = "marlow-preview";
// Previews one program process serves before it is replaced.
inline constexpr int kPreviewsPerEngine = 200;

class TRemotePreviewClient {
public:
    explicit TRemotePreviewClient(TUiClock& clock = SystemUiClock());
    ~TRemotePreviewClient();
    TRemotePreviewClient(const TRemotePreviewClient&) = delete;
    TRemotePreviewClient& operator=(const TRemotePreviewClient&) = delete;

    uint8_t Preview(TPreviewSource* stream, const std::u16string& fileName, const TPreviewOptions& options,
                    uint64_t fileSize);
    uint8_t Status() const { return adaptor_.Status; }
    QImage Picture() const { return adaptor_.Picture(); }
    bool PictureIsPage() const { return adaptor_.PictureIsPage(); }
    void DetachStream() { adaptor_.DetachStream(); }
    // Asks the program to close its preview; a refusal cancels it.
    void ClosePreview();
    // From any thread: ends the preview with the status and the program.
    void Cancel(uint8_t status);
    bool IsEngineAlive();
    pid_t EnginePid() const { return pid_; }
    int64_t Instance() const { return instance_; }
    TRemoteStreamAdaptor& Adaptor() { return adaptor_; }

    // The program's path: beside our own executable unless set.
    void SetEnginePath(std::filesystem::path path) { enginePath_ = std::move(path); }
    const std::filesystem::path& EnginePath() const { return enginePath_; }
    // Told when the program cannot be started (any thread); logs by default.
    std::function<void(const std::string&)> OnEngineMissing;
    // Set while the program has been told to load and no outcome came yet.
    std::atomic<bool> Loading{false};

private:
    bool PrepareEngine();
    bool StartEngine();
    bool KillEngine(bool force);
    bool WaitEngineReady(int timeoutMs);
    void WaitPreview(int timeoutMs);
    void Finished(uint8_t) { finished_ = true; }

    TUiClock& clock_;
    TRemoteStreamAdaptor adaptor_;
    std::filesystem::path enginePath_;
    std::shared_ptr<TPreviewChannel> channel_;
    std::recursive_mutex process_;
    std::atomic<pid_t> pid_{0};
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancelling_{false};
    int64_t instance_ = 0;
    int previews_ = 0;
};

// The text of the missing-program message.
std::string EngineMissingText();
// The path of the program beside the running executable, unless a test
// program that lives elsewhere has set another.
std::filesystem::path DefaultEnginePath();
void SetDefaultEnginePath(std::filesystem::path path);

// Runs Preview on a thread of its own while the calling (UI) thread keeps
// handling its events; answers the status.
uint8_t PreviewOffUiThread(TRemotePreviewClient& client, TPreviewSource* stream, const std::u16string& fileName,
                           const TPreviewOptions& options, uint64_t fileSize);
