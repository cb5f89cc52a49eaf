/*
 * Adapts a Video-CD document to the burn job by forwarding the job's requests to it. PrepareTracks
 * must succeed first, since it sets the sector counts that TotalSectors and TrackExtent report and
 * opens the files ReadBlocks needs; Finish closes them again.
 */
#include "media/vcd_burn_source.h"

#include <string>

#include "media/vcd_control.h"
#include "optical/burn_job.h"

namespace {

struct BurnHooks {
    BurnEvents& events;
    const std::atomic<bool>& cancel;
};

// The document's preparation events as burn progress; a cancel stops it.
int BurnEventHandler(TCorvinVCDObject* object, int kind, int a, int b) {
    auto* doc = static_cast<TCorvinVCDControl*>(object);
    auto& hooks = *static_cast<BurnHooks*>(doc->callbackUser);
    // These events carry the amount done in b and the total in a.
    if (kind == 2 || kind == 3 || kind == 6) {
        hooks.events.Progress(static_cast<uint32_t>(b), static_cast<uint32_t>(a));
    } else if (kind == 5 && a >= 0 && a < doc->TrackCount()) {
        const std::string path = doc->Track(a)->path.Text();
        hooks.events.Status("Writing '" + path.substr(path.find_last_of('/') + 1) + "' track");
    }
    return hooks.cancel.load() ? 1 : 0;
}

}  // namespace

int VcdBurnSource::PrepareTracks(const char* workFolder, BurnEvents& events, const std::atomic<bool>& cancel) {
    // The hooks live on this stack frame, so the document's pointer to them is cleared before
    // returning.
    BurnHooks hooks{events, cancel};
    doc_.callback = BurnEventHandler;
    doc_.callbackUser = &hooks;
    const int rc = doc_.PrepareTracks(workFolder);
    doc_.callback = nullptr;
    doc_.callbackUser = nullptr;
    return rc;
}

uint32_t VcdBurnSource::TotalSectors() const { return doc_.discImageSectors; }

int VcdBurnSource::TrackCount() const { return doc_.TrackCount() + 1; }

void VcdBurnSource::TrackExtent(int track, uint32_t& first, uint32_t& length) const {
    if (track <= 0) {
        first = 0;
        length = doc_.isoTrackSectors;
        return;
    }
    const TCorvinMPEGSource& s = *doc_.Track(track - 1);
    // The pregap is left out: with 300 ISO sectors, a first track starting at 152 begins at disc
    // sector 452.
    first = doc_.DiscSector(s.startSector);
    length = s.packCount + doc_.frontMarginSectors + doc_.rearMarginSectors;
}

uint32_t VcdBurnSource::ReadBlocks(uint32_t first, uint8_t* buffer, uint32_t count) {
    return doc_.ReadSectorsNoEdc(first, buffer, count);
}

void VcdBurnSource::Finish() { doc_.CloseTempFiles(); }
