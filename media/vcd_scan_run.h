// The scan of a list of MPEG files or sources on a worker thread: each item
// opened and scanned in turn (files are added to the document as they pass),
// progress reported per item and per 256 packs, stopped by an atomic cancel
// flag; the run ends at the first item that fails, and says which.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class TCorvinMPEGSource;
class TCorvinVCDControl;

// What a run tells its owner, from the thread it runs on.
class VcdScanEvents {
public:
    virtual ~VcdScanEvents() = default;
    // Item index of count starts.
    virtual void Item(uint32_t index, uint32_t count) { (void)index, (void)count; }
    // Bytes of the current item scanned so far.
    virtual void Bytes(uint32_t done, uint32_t total) { (void)done, (void)total; }
    // Runs change, which adds a scanned track to the document; an owner
    // whose document other threads read serialises it with them here.
    virtual void Change(const std::function<void()>& change) { change(); }
};

class VcdScanRun {
public:
    // Files: each one that scans is added to the document at once.
    VcdScanRun(TCorvinVCDControl& doc, std::vector<std::string> paths, VcdScanEvents& events);
    // Sources (an opened image's tracks): scanned only; the caller adds them.
    VcdScanRun(std::vector<TCorvinMPEGSource*> sources, VcdScanEvents& events);
    ~VcdScanRun();
    VcdScanRun(const VcdScanRun&) = delete;
    VcdScanRun& operator=(const VcdScanRun&) = delete;

    void Start();
    void Wait();
    // Runs on the calling thread.
    void Execute();
    // The current scan stops at its next report, and no further item starts.
    void Cancel() { cancelRequested.store(true); }

    // After the run: the item it stopped at and its result (0 when every
    // item passed or a cancel came between two items; 5 a cancelled scan).
    uint32_t currentIndex = 0;
    int scanResult = 0;
    std::atomic<bool> cancelRequested{false};

private:
    static int OnSourceProgress(class TCorvinVCDObject* object, int kind, int a, int b);
    int ScanOne(TCorvinMPEGSource& source);

    TCorvinVCDControl* doc_ = nullptr;
    std::vector<std::string> paths_;
    std::vector<TCorvinMPEGSource*> sources_;
    bool fromImage_ = false;
    VcdScanEvents& events_;
    std::thread thread_;
};
