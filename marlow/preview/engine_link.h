// The program's end of the channel: requests to Marlow (each waits for its
// answer) and the device that reads the previewed file through them.
#pragma once

#include <sys/types.h>

#include <QIODevice>

#include "marlow/app/preview_wire.h"

class TEngineLink {
public:
    TEngineLink(TPreviewChannel& channel, pid_t parent) : channel_(channel), parent_(parent) {}
    // False when Marlow did not answer (it went away, or gave up on us).
    bool Request(TRemoteMessage& msg);
    bool ParentAlive() const;

private:
    TPreviewChannel& channel_;
    pid_t parent_;
};

// The previewed file as a random-access device of the given size.
class TRemoteDevice : public QIODevice {
public:
    TRemoteDevice(TEngineLink& link, int64_t size) : link_(link), size_(size) {}
    bool isSequential() const override { return false; }
    qint64 size() const override { return size_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    bool SeekRemote(int64_t position);
    TEngineLink& link_;
    int64_t size_;
    int64_t remote_ = 0;  // Marlow's stream position as we last left it
};
