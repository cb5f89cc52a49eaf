// Answers the preview program's requests for one client: reads and seeks in
// the file being previewed, and takes the pictures it sends. Every length
// in a request is checked against its payload before use, and a picture is
// decoded by the bounds-checked BMP reader with a cap on its area.
#pragma once

#include <QImage>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "marlow/app/preview_messenger.h"

class TPreviewSource;

// Largest picture kept, in pixels (a 8192 by 8192 picture).
inline constexpr int64_t kMaxPicturePixels = int64_t(8192) * 8192;

class TRemoteStreamAdaptor {
public:
    TRemoteStreamAdaptor();
    ~TRemoteStreamAdaptor();

    // Called with the status when the program reports "done".
    std::function<void(uint8_t)> OnFinished;

    void HandleRequest(TRemoteMessage& msg);
    // Clears the events, the picture and the kept records.
    void Reset();
    bool CheckVersion();
    bool SendCancel(bool engineAlive);
    bool CloseFrame(bool engineAlive);
    bool SendOpen(const std::vector<uint8_t>& openRecord);
    bool SendLoad();

    void SetStream(TPreviewSource* stream);
    void DetachStream() { SetStream(nullptr); }
    QImage Picture() const;
    // Whether the last picture is a page of lines (text or hex) rather than
    // a picture of the file.
    bool PictureIsPage() const;
    TQvMessenger& Messenger() { return messenger_; }

    std::atomic<uint8_t> Status{0};
    std::atomic<uint32_t> Ready{0};
    std::atomic<uint32_t> EngineWindow{0};
    std::atomic<int64_t> Seeks{0};
    std::atomic<int64_t> BytesAsked{0};
    std::atomic<int> Progress{0};
    // What the last 1006 carried; kept, never read by other parts.
    std::string Text1, Text2;

private:
    void Read(TRemoteMessage& msg);
    void Seek(TRemoteMessage& msg);
    void Thumbnail(TRemoteMessage& msg);
    void PictureInfo(TRemoteMessage& msg);
    bool KeepPicture(const uint8_t* bytes, size_t size);
    bool SendCommand(uint32_t command, std::vector<uint8_t> payload, int timeoutMs, int64_t& result);

    TQvMessenger messenger_;
    mutable std::mutex lock_;  // the stream and the picture
    TPreviewSource* stream_ = nullptr;
    QImage picture_;
    std::vector<uint8_t> thumbRecord_, infoRecord_;
};

// A BMP from hostile bytes: null when it does not decode or is too large.
QImage DecodePreviewBitmap(const uint8_t* bytes, size_t size);
