// A Video-CD document as the burn job sees it: prepared into the burn's work
// folder and read track by track as 2,332-byte blocks.
#pragma once

#include "optical/mode2_track_source.h"

class TCorvinVCDControl;

class VcdBurnSource : public Mode2TrackSource {
public:
    explicit VcdBurnSource(TCorvinVCDControl& doc) : doc_(doc) {}

    int PrepareTracks(const char* workFolder, BurnEvents& events, const std::atomic<bool>& cancel) override;
    uint32_t TotalSectors() const override;
    int TrackCount() const override;
    void TrackExtent(int track, uint32_t& first, uint32_t& length) const override;
    uint32_t ReadBlocks(uint32_t first, uint8_t* buffer, uint32_t count) override;
    void Finish() override;

private:
    TCorvinVCDControl& doc_;
};
