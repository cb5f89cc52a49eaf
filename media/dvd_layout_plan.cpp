#include "media/dvd_layout_plan.h"

#include <strings.h>

#include <cstdio>

#include "byteio/engine_error.h"
#include "common/byte_order.h"

namespace {

uint64_t SectorsOf(uint64_t bytes) { return (bytes + kDvdSectorBytes - 1) / kDvdSectorBytes; }

// The plan's cursor: entries go in order, and nothing passes the disc's end.
class Planner {
public:
    explicit Planner(std::vector<DVDLayoutEntry>& entries) : entries_(entries) {}
    bool Enter(QuarnellNodeFile* node, uint64_t sectors) {
        if (sectors > kDvdMaxSectors || next_ + sectors > kDvdMaxSectors) return false;
        entries_.push_back({node, nullptr, static_cast<uint32_t>(next_), static_cast<uint32_t>(sectors)});
        next_ += sectors;
        return true;
    }

private:
    std::vector<DVDLayoutEntry>& entries_;
    uint64_t next_ = kDvdFirstFileSector;
};

// An IFO's declared set size in sectors, once its identifier and its own
// last sector agree with the file; 0 when they do not.
uint64_t SetSectors(DvdFolderView& folder, QuarnellNodeFile* ifo, uint64_t ifoSectors, const char* id) {
    uint8_t head[kIfoHeadBytes];
    if (!folder.ReadHead(ifo, head) || strncasecmp(reinterpret_cast<const char*>(head), id, kIfoIdBytes) != 0)
        return 0;
    if (ifoSectors == 0 || ReadBe32(head + kIfoLastSector) != ifoSectors - 1) return 0;
    return uint64_t{ReadBe32(head + kIfoSetLastSector)} + 1;
}

uint64_t Less(uint64_t remaining, uint64_t sectors) { return remaining > sectors ? remaining - sectors : 0; }

}  // namespace

int PlanDvdLayout(DvdFolderView& folder, std::vector<DVDLayoutEntry>& entries) {
    entries.clear();
    Planner plan(entries);
    uint64_t size = 0;
    QuarnellNodeFile* vmg = folder.Find("VIDEO_TS.IFO", size);
    if (!vmg) return kErrDvdMissingFiles;
    uint64_t sectors = SectorsOf(size);
    const uint64_t setSize = SetSectors(folder, vmg, sectors, "DVDVIDEO-VMG");
    if (setSize == 0 || !plan.Enter(vmg, sectors)) return kErrDvdInvalidIfo;
    uint64_t remaining = Less(setSize, sectors);
    for (const char* name : {"VIDEO_TS.VOB", "VIDEO_TS.BUP"}) {
        if (remaining == 0) break;
        if (QuarnellNodeFile* file = folder.Find(name, size)) {
            sectors = SectorsOf(size);
            if (!plan.Enter(file, sectors)) return kErrDvdInvalidIfo;
            remaining = Less(remaining, sectors);
        }
    }
    // The first title set begins right after the manager's declared end.
    if (remaining > 0 && !plan.Enter(nullptr, remaining)) return kErrDvdInvalidIfo;

    char name[32];
    for (uint32_t n = 1; n <= kDvdMaxTitleSets; ++n) {
        std::snprintf(name, sizeof name, "VTS_%02u_0.IFO", n);
        QuarnellNodeFile* ifo = folder.Find(name, size);
        if (!ifo) break;
        sectors = SectorsOf(size);
        const uint64_t vtsSize = SetSectors(folder, ifo, sectors, "DVDVIDEO-VTS");
        if (vtsSize == 0 || !plan.Enter(ifo, sectors)) return kErrDvdInvalidIfo;
        remaining = Less(vtsSize, sectors);
        for (uint32_t k = 0; k <= kDvdMaxVobNumber && remaining > 0; ++k) {
            std::snprintf(name, sizeof name, "VTS_%02u_%u.VOB", n, k);
            QuarnellNodeFile* vob = folder.Find(name, size);
            // A set without menus has no VOB 0; its title VOBs start at 1.
            if (!vob && k == 0) continue;
            if (!vob) break;
            sectors = SectorsOf(size);
            if (!plan.Enter(vob, sectors)) return kErrDvdInvalidIfo;
            remaining = Less(remaining, sectors);
        }
        std::snprintf(name, sizeof name, "VTS_%02u_0.BUP", n);
        if (remaining > 0) {
            if (QuarnellNodeFile* bup = folder.Find(name, size); bup && !plan.Enter(bup, SectorsOf(size)))
                return kErrDvdInvalidIfo;
        }
    }
    return kErrSuccess;
}
