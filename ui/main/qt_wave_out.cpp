#include "ui/main/qt_wave_out.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <utility>
#include <cstring>

namespace {

constexpr int64_t kFrameBytes = 4;  // 16-bit stereo

}  // namespace

class QtWaveOutDevice::Feed : public QIODevice {
public:
    explicit Feed(QtWaveOutDevice& owner) : owner_(owner) {}
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 max) override { return owner_.Take(data, max); }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QtWaveOutDevice& owner_;
};

QtWaveOutDevice::QtWaveOutDevice(QObject* parent) : QObject(parent) {
    setObjectName("WaveOutDevice");
    // Asked once here, on the window's thread: the player thread must not
    // reach into the desktop's sound service.
    hasOutput_ = !QMediaDevices::defaultAudioOutput().isNull();
}

QtWaveOutDevice::~QtWaveOutDevice() {
    closing_ = true;
    StopSink();
}

bool QtWaveOutDevice::Open(const WaveFormat& format) {
    if (!hasOutput_ || format.formatTag != 1 || format.bitsPerSample != 16) return false;
    {
        std::lock_guard guard(lock_);
        queue_.clear();
        into_ = 0;
        played_ = 0;
        paused_ = false;
        failed_ = false;
    }
    QMetaObject::invokeMethod(this, [this, format] { StartSink(format); }, Qt::QueuedConnection);
    return true;
}

bool QtWaveOutDevice::Write(WaveHeader& header) {
    std::lock_guard guard(lock_);
    // Nothing will take the bytes of a failed output.
    header.done = failed_;
    if (!failed_) queue_.push_back(&header);
    return true;
}

void QtWaveOutDevice::Pause() {
    std::lock_guard guard(lock_);
    paused_ = true;
}

void QtWaveOutDevice::Restart() {
    std::lock_guard guard(lock_);
    paused_ = false;
}

void QtWaveOutDevice::Reset() {
    std::lock_guard guard(lock_);
    for (WaveHeader* header : queue_) header->done = true;
    queue_.clear();
    into_ = 0;
    played_ = 0;
}

bool QtWaveOutDevice::Position(uint64_t& bytes) {
    std::lock_guard guard(lock_);
    bytes = played_;
    return true;
}

void QtWaveOutDevice::Close() {
    Reset();
    QMetaObject::invokeMethod(this, [this] { StopSink(); }, Qt::QueuedConnection);
}

int64_t QtWaveOutDevice::Take(char* data, int64_t max) {
    std::lock_guard guard(lock_);
    // Whole frames only: silence of an odd length would shift every later
    // sample against its channel.
    max -= max % kFrameBytes;
    if (paused_ || max <= 0) return 0;
    int64_t given = 0;
    while (given < max && !queue_.empty()) {
        WaveHeader* header = queue_.front();
        const int64_t n = std::min<int64_t>(max - given, header->length - into_);
        std::memcpy(data + given, header->data + into_, static_cast<size_t>(n));
        given += n;
        into_ += static_cast<uint32_t>(n);
        played_ += static_cast<uint64_t>(n);
        if (into_ == header->length) {
            header->done = true;
            queue_.pop_front();
            into_ = 0;
        }
    }
    // Silence keeps the sink from running dry between two buffers; it is
    // not counted as played.
    const int64_t silence = max - given;
    std::memset(data + given, 0, static_cast<size_t>(silence));
    return max;
}

void QtWaveOutDevice::StartSink(const WaveFormat& format) {
    StopSink();
    // Stopping a sink may run posted events, among them a newer start: that
    // sink is the one to keep. A device being destroyed starts none.
    if (sink_ || closing_) return;
    QAudioFormat wanted;
    wanted.setSampleRate(static_cast<int>(format.samplesPerSecond));
    wanted.setChannelCount(format.channels);
    wanted.setSampleFormat(QAudioFormat::Int16);
    auto* sink = new QAudioSink(QMediaDevices::defaultAudioOutput(), wanted);
    sink->setObjectName("AudioSink");
    sink_ = sink;
    feed_ = new Feed(*this);
    feed_->setParent(sink);
    feed_->open(QIODevice::ReadOnly);
    connect(sink, &QAudioSink::stateChanged, this, [this, sink](QAudio::State state) {
        if (state == QAudio::StoppedState && sink->error() != QAudio::NoError && sink == sink_) OutputFailed();
    });
    sink->start(feed_);
    if (sink == sink_ && sink->error() != QAudio::NoError) OutputFailed();
}

void QtWaveOutDevice::StopSink() {
    // The sound service's sink runs posted events while it is deleted; run
    // from here they could delete this device (its page's deferred
    // deletion) or stop this sink a second time. So the sink is taken out
    // first, stopped (it reads no more from its feed), and deleted later,
    // with its feed, from the event loop.
    QAudioSink* sink = std::exchange(sink_, nullptr);
    Feed* feed = std::exchange(feed_, nullptr);
    if (!sink) return;
    sink->disconnect(this);
    sink->stop();
    if (feed) feed->close();
    sink->deleteLater();
}

void QtWaveOutDevice::OutputFailed() {
    std::lock_guard guard(lock_);
    failed_ = true;
    for (WaveHeader* header : queue_) header->done = true;
    queue_.clear();
    into_ = 0;
}
