/*
 * Serves the preview program's requests and sends it commands over one messenger. Incoming
 * messages reach HandleRequest, which answers by changing the same message: reads and seeks go to
 * the attached stream, pictures are decoded and kept for the getters. One lock guards the stream,
 * the picture and the records, while the status and the counters are atomics. A stream has to be
 * set before the program can read anything, and detached before its owner destroys it.
 */
#include "marlow/app/preview_adaptor.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <cstring>

#include "marlow/app/preview_stream.h"
#include "marlow/base/log.h"

namespace {
// Where the seek request keeps its origin.
constexpr size_t kSeekOrigin = 16;
// A seek request needs at least 18 bytes: the offset is read from the first four and the origin
// from bytes 16 and 17.
constexpr size_t kSeekPayload = kSeekOrigin + 2;
}  // namespace

QImage DecodePreviewBitmap(const uint8_t* bytes, size_t size) {
    if (!bytes || size == 0 || size > kMaxPayload) return {};
    // fromRawData does not copy, so the bytes must stay valid until the reader is done. The image
    // returned has pixels of its own.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    // The size comes from the header before any pixel is decoded, so an oversized picture costs no
    // memory. 8192 by 8192 just passes, while 10000 by 8000 makes 80,000,000 pixels and is
    // refused. The product is taken in 64 bits so it cannot overflow.
    const QSize dims = reader.size();
    if (!dims.isValid() || int64_t(dims.width()) * dims.height() > kMaxPicturePixels) {
        LogFormat("Preview picture refused: %d x %d", dims.width(), dims.height());
        return {};
    }
    QImage image = reader.read();
    if (image.isNull()) LogText("Preview picture does not decode");
    return image;
}

TRemoteStreamAdaptor::TRemoteStreamAdaptor() : messenger_([this](TRemoteMessage& m) { HandleRequest(m); }) {}

// The messenger is declared before the lock, the stream and the picture, so it is destroyed after
// them. It is stopped here while everything its handler uses still exists.
TRemoteStreamAdaptor::~TRemoteStreamAdaptor() { messenger_.Stop(); }

void TRemoteStreamAdaptor::SetStream(TPreviewSource* stream) {
    std::lock_guard<std::mutex> lock(lock_);
    stream_ = stream;
}

QImage TRemoteStreamAdaptor::Picture() const {
    std::lock_guard<std::mutex> lock(lock_);
    return picture_;
}

bool TRemoteStreamAdaptor::PictureIsPage() const {
    std::lock_guard<std::mutex> lock(lock_);
    return !picture_.isNull() && (Text2 == kPictureKindText || Text2 == kPictureKindHex);
}

void TRemoteStreamAdaptor::Reset() {
    messenger_.ResetAll();
    std::lock_guard<std::mutex> lock(lock_);
    picture_ = QImage();
    thumbRecord_.clear();
    infoRecord_.clear();
    Text1.clear();
    Text2.clear();
}

// The answer is written into the request itself. A command without a case leaves the message as it
// came.
void TRemoteStreamAdaptor::HandleRequest(TRemoteMessage& msg) {
    switch (msg.Command) {
    case kReqVersion:
        msg.Param1 = kVersionMagic;
        msg.Param2 = kVersionNumber;
        break;
    case kReqReady:
        Ready = msg.Param1;
        EngineWindow = msg.Param2;
        msg.SetResult(1);
        break;
    case kReqRead: Read(msg); break;
    case kReqSeek: Seek(msg); break;
    case kReqThumbnail: Thumbnail(msg); break;
    case kReqPicture: PictureInfo(msg); break;
    case kReqDone: {
        Progress = 101;
        // A result other than zero means success. The status is stored before the callback, so
        // OnFinished and a thread that polls Status agree.
        const uint8_t status = msg.Result() != 0 ? kStatusOk : kStatusError;
        Status = status;
        if (OnFinished) OnFinished(status);
        break;
    }
    default: break;
    }
}

void TRemoteStreamAdaptor::Read(TRemoteMessage& msg) {
    const int32_t wanted = static_cast<int32_t>(msg.Param1);
    // The empty answer is set first, so each early return below leaves a count of zero and no
    // bytes. A count of 0xFFFFFFFF turns into -1 and ends that way.
    msg.SetPayload({});
    msg.SetResult(0);
    // A count whose answer would not fit the block is answered empty.
    if (wanted <= 0 || static_cast<uint32_t>(wanted) > kMaxPayload) return;
    // Held during the read itself, so DetachStream waits for a running read and the stream is not
    // touched afterwards.
    std::lock_guard<std::mutex> lock(lock_);
    BytesAsked += wanted;
    if (!stream_) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(wanted));
    const int64_t got = stream_->Read(bytes.data(), wanted);
    if (got <= 0) return;
    // A short read shortens the answer: 100 bytes got of 4096 wanted are sent as 100, without the
    // zero filling.
    bytes.resize(static_cast<size_t>(std::min<int64_t>(got, wanted)));
    msg.SetResult(static_cast<int64_t>(bytes.size()));
    msg.SetPayload(std::move(bytes));
}

void TRemoteStreamAdaptor::Seek(TRemoteMessage& msg) {
    ++Seeks;
    int64_t position = 0;
    if (msg.Payload.size() >= kSeekPayload) {
        const int32_t offset = static_cast<int32_t>(GetLe32(msg.Payload.data()));
        // The origin is little-endian and the shift binds tighter than the or, so bytes 02 00 give
        // 2. A larger origin, a short payload or a missing stream is answered with position 0.
        const int origin = msg.Payload[kSeekOrigin] | msg.Payload[kSeekOrigin + 1] << 8;
        std::lock_guard<std::mutex> lock(lock_);
        if (stream_ && origin <= 2) position = stream_->Seek(offset, origin);
    }
    msg.SetPayload({});
    msg.SetResult(position);
}

bool TRemoteStreamAdaptor::KeepPicture(const uint8_t* bytes, size_t size) {
    // Decoding runs outside the lock, so getters and stream requests do not wait for it. On
    // failure the kept picture stays as it is; both callers have cleared it beforehand.
    QImage image = DecodePreviewBitmap(bytes, size);
    if (image.isNull()) return false;
    std::lock_guard<std::mutex> lock(lock_);
    picture_ = std::move(image);
    return true;
}

void TRemoteStreamAdaptor::Thumbnail(TRemoteMessage& msg) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        picture_ = QImage();
    }
    const std::vector<uint8_t>& p = msg.Payload;
    if (p.empty()) return;
    // The payload is a four-byte record length, the record and then the BMP. The length must match
    // exactly, or the picture would be looked for at the wrong offset.
    if (p.size() < 4 + kThumbRecordSize || GetLe32(p.data()) != kThumbRecordSize) {
        LogText("Server version mismatch");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        thumbRecord_.assign(p.begin() + 4, p.begin() + 4 + kThumbRecordSize);
    }
    if (KeepPicture(p.data() + 4 + kThumbRecordSize, p.size() - 4 - kThumbRecordSize)) msg.SetResult(1);
}

void TRemoteStreamAdaptor::PictureInfo(TRemoteMessage& msg) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        picture_ = QImage();
        infoRecord_.clear();
        Text1.clear();
        Text2.clear();
    }
    const std::vector<uint8_t>& p = msg.Payload;
    if (p.size() < kInfoRecordSize + 1) {
        LogText("Server version mismatch");
        return;
    }
    // Here the length is the first field of the record and counts itself, so the texts begin at
    // kInfoRecordSize with no extra four bytes.
    if (GetLe32(p.data()) != kInfoRecordSize) {
        LogText("incoming error (sizeof(si))");
        return;
    }
    // Each length is checked against the bytes that remain, not only against
    // its bound.
    size_t at = kInfoRecordSize;
    std::string texts[2];
    for (int i = 0; i < 2; ++i) {
        const uint32_t limit = i == 0 ? kText1Limit : kText2Limit;
        // The position never passes the end, so this unsigned subtraction cannot wrap. With 10
        // bytes left, the length field takes four and a text of 7 is refused because 6 remain.
        if (p.size() - at < 4) {
            LogText("incoming error (text error)");
            return;
        }
        const uint32_t length = GetLe32(p.data() + at);
        at += 4;
        if (length == 0 || length >= limit || length > p.size() - at) {
            LogText("incoming error (text error)");
            return;
        }
        texts[i].assign(reinterpret_cast<const char*>(p.data() + at), length);
        at += length;
    }
    {
        // Record and texts are stored together once both texts have passed, so a bad message
        // leaves them empty, not half filled.
        std::lock_guard<std::mutex> lock(lock_);
        infoRecord_.assign(p.begin(), p.begin() + kInfoRecordSize);
        Text1 = std::move(texts[0]);
        Text2 = std::move(texts[1]);
    }
    if (KeepPicture(p.data() + at, p.size() - at)) msg.SetResult(1);
}

bool TRemoteStreamAdaptor::SendCommand(uint32_t command, std::vector<uint8_t> payload, int timeoutMs,
                                       int64_t& result) {
    TRemoteMessage msg;
    msg.Command = command;
    if (command == kCmdVersion) {
        msg.Param1 = kVersionMagic;
        msg.Param2 = kVersionNumber;
    }
    msg.SetPayload(std::move(payload));
    // On failure the caller's result is left untouched, which is why callers test the return value
    // before the result.
    if (!messenger_.Send(msg, timeoutMs)) return false;
    result = msg.Result();
    return true;
}

bool TRemoteStreamAdaptor::CheckVersion() {
    int64_t result = 0;
    // Anything but 10 (1 is a busy program) makes the caller replace it.
    return SendCommand(kCmdVersion, {}, kLongTimeoutMs, result) && result == 10;
}

bool TRemoteStreamAdaptor::SendCancel(bool engineAlive) {
    // Status and stream are settled before the engine is looked at, so they hold for a program
    // that is already gone too.
    Status = kStatusCanceled;
    DetachStream();
    if (!engineAlive) return false;
    int64_t result = 0;
    const bool ok = SendCommand(kCmdCancel, {}, kShortTimeoutMs, result) && result == 10;
    messenger_.CancelAll();
    // The caller goes on to reset the events or kill the program: every send
    // the cancel ended must have let go of the channel first.
    messenger_.WaitCancelled(kShortTimeoutMs);
    return ok;
}

bool TRemoteStreamAdaptor::CloseFrame(bool engineAlive) {
    int64_t result = 0;
    return engineAlive && SendCommand(kCmdClose, {}, kLongTimeoutMs, result) && result == 1;
}

bool TRemoteStreamAdaptor::SendOpen(const std::vector<uint8_t>& openRecord) {
    int64_t result = 0;
    return SendCommand(kCmdOpen, openRecord, kShortTimeoutMs, result) && result == 1;
}

bool TRemoteStreamAdaptor::SendLoad() {
    int64_t result = 0;
    return SendCommand(kCmdLoad, {}, kShortTimeoutMs, result) && result == 1;
}
