// The common base of the Video-CD objects (the MPEG sources and the disc
// document): an event callback through which long operations report and
// are stopped.
#pragma once

class TCorvinVCDObject;

// kind 1: scan progress (a = total bytes, b = bytes done, both read as
// unsigned 32-bit values); kinds 2 to 6: the document preparing a disc.
// A non-zero result asks the running operation to stop.
using VCDObjectCallback = int (*)(TCorvinVCDObject* object, int kind, int a, int b);

// Results shared by the Video-CD objects.
enum VcdResult : int {
    kVcdOk = 0,
    kVcdFailed = 1,
    kVcdCannotOpen = 2,
    kVcdNotProgramStream = 3,
    kVcdStopped = 5,
    kVcdOutputNotCreated = 10,
};

class TCorvinVCDObject {
public:
    VCDObjectCallback callback = nullptr;
    void* callbackUser = nullptr;

protected:
    // Raises an event; true when the callback asks to stop.
    bool Raise(int kind, int a, int b) { return callback && callback(this, kind, a, b) != 0; }
};
