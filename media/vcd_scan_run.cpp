/*
 * Scans MPEG items one after another and hands each finished file to the document. The owner calls
 * Start and later Wait, or runs Execute on its own thread; ScanOne lends the source a callback
 * that forwards byte counts to the events and answers with the cancel flag. currentIndex and
 * scanResult are plain fields, so another thread should read them after Wait has joined.
 */
#include "media/vcd_scan_run.h"

#include <memory>

#include "media/mpeg_source.h"
#include "media/vcd_control.h"

VcdScanRun::VcdScanRun(TCorvinVCDControl& doc, std::vector<std::string> paths, VcdScanEvents& events)
    : doc_(&doc), paths_(std::move(paths)), events_(events) {}

VcdScanRun::VcdScanRun(std::vector<TCorvinMPEGSource*> sources, VcdScanEvents& events)
    : sources_(std::move(sources)), fromImage_(true), events_(events) {}

VcdScanRun::~VcdScanRun() { Wait(); }

void VcdScanRun::Start() { thread_ = std::thread([this] { Execute(); }); }

void VcdScanRun::Wait() {
    if (thread_.joinable()) thread_.join();
}

int VcdScanRun::OnSourceProgress(TCorvinVCDObject* object, int kind, int a, int b) {
    auto* run = static_cast<VcdScanRun*>(static_cast<TCorvinMPEGSource*>(object)->callbackUser);
    if (kind == 1) run->events_.Bytes(static_cast<uint32_t>(b), static_cast<uint32_t>(a));
    return run->cancelRequested.load() ? 1 : 0;
}

int VcdScanRun::ScanOne(TCorvinMPEGSource& source) {
    source.callback = OnSourceProgress;
    source.callbackUser = this;
    const int rc = source.Scan();
    // The callback is unhooked because a source can outlive this run, in the document or with the
    // caller.
    source.callback = nullptr;
    source.callbackUser = nullptr;
    return rc;
}

void VcdScanRun::Execute() {
    const auto count = static_cast<uint32_t>(fromImage_ ? sources_.size() : paths_.size());
    for (uint32_t i = 0; i < count && !cancelRequested.load(); ++i) {
        currentIndex = i;
        events_.Item(i, count);
        if (fromImage_) {
            scanResult = ScanOne(*sources_[i]);
            if (scanResult != kVcdOk) return;
            continue;
        }
        auto source = std::make_unique<TCorvinMPEGSource>();
        scanResult = source->OpenFile(paths_[i].c_str());
        if (scanResult == kVcdOk) scanResult = ScanOne(*source);
        if (scanResult != kVcdOk) return;
        int added = -1;
        // added is captured by reference, so Change must run the closure before it returns;
        // otherwise -1 stands and the run fails.
        events_.Change([&] { added = doc_->AddSource(source.get()); });
        if (added < 0) {
            // Scanned, yet the disc takes no more tracks.
            scanResult = kVcdFailed;
            return;
        }
        // The document holds the source from here; on the returns above, unique_ptr deletes it.
        source.release();
    }
}
