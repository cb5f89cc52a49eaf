#include "media/dvd_layout_plan.h"

#include <strings.h>

#include <cstdio>
#include <string>

#include "byteio/engine_error.h"
#include "common/byte_order.h"

namespace {

uint64_t SectorsOf(uint64_t bytes) { return (bytes + kDvdSectorBytes - 1) / kDvdSectorBytes; }

// The plan's cursor: entries go in disc order, a gap before a file becomes a
// filler, and nothing passes the disc's end.
class Planner {
public:
    explicit Planner(std::vector<DVDLayoutEntry>& entries) : entries_(entries) {}
    uint64_t Next() const { return next_; }
    // False when start lies inside what is already planned or the file
    // would pass the disc's end.
    bool At(QuarnellNodeFile* node, uint64_t start, uint64_t sectors) {
        if (start < next_ || !FillTo(start)) return false;
        return Enter(node, sectors);
    }
    bool FillTo(uint64_t end) { return end <= next_ || Enter(nullptr, end - next_); }

private:
    bool Enter(QuarnellNodeFile* node, uint64_t sectors) {
        if (sectors > kDvdMaxSectors || next_ + sectors > kDvdMaxSectors) return false;
        entries_.push_back({node, nullptr, static_cast<uint32_t>(next_), static_cast<uint32_t>(sectors)});
        next_ += sectors;
        return true;
    }

    std::vector<DVDLayoutEntry>& entries_;
    uint64_t next_ = kDvdFirstFileSector;
};

struct IfoHead {
    uint64_t setSectors = 0;
    uint32_t menuVob = 0;
    uint32_t titleVob = 0;
};

// An IFO's header once its identifier and its own last sector agree with
// the file.
bool ReadIfoHead(DvdFolderView& folder, QuarnellNodeFile* ifo, uint64_t ifoSectors, const char* id, IfoHead& out) {
    uint8_t head[kIfoHeadBytes];
    if (!folder.ReadHead(ifo, head) || strncasecmp(reinterpret_cast<const char*>(head), id, kIfoIdBytes) != 0)
        return false;
    if (ifoSectors == 0 || ReadBe32(head + kIfoLastSector) != ifoSectors - 1) return false;
    out.setSectors = uint64_t{ReadBe32(head + kIfoSetLastSector)} + 1;
    out.menuVob = ReadBe32(head + kIfoMenuVobStart);
    out.titleVob = ReadBe32(head + kIfoTitleVobStart);
    return true;
}

// A file of title set n (VOB number vob), or of the video manager for n = 0.
std::string SetFile(uint32_t n, uint32_t vob, const char* extension) {
    char name[32];
    if (n == 0) std::snprintf(name, sizeof name, "VIDEO_TS.%s", extension);
    else std::snprintf(name, sizeof name, "VTS_%02u_%u.%s", n, vob, extension);
    return name;
}

// One set from the cursor on: the IFO, each VOB where the header points (or
// right after what comes before it when the header names no start), the
// BUP as the set's last sectors, and fillers so that the next set begins at
// this one's declared end. False on a bad header.
bool PlanSet(DvdFolderView& folder, Planner& plan, uint32_t n, QuarnellNodeFile* ifo, uint64_t ifoSectors) {
    IfoHead head;
    if (!ReadIfoHead(folder, ifo, ifoSectors, n == 0 ? "DVDVIDEO-VMG" : "DVDVIDEO-VTS", head)) return false;
    const uint64_t start = plan.Next(), end = start + head.setSectors;
    if (!plan.At(ifo, start, ifoSectors)) return false;
    const auto place = [&](QuarnellNodeFile* file, uint32_t declared, uint64_t bytes) {
        return plan.At(file, declared ? start + declared : plan.Next(), SectorsOf(bytes));
    };
    uint64_t size = 0;
    if (QuarnellNodeFile* menu = folder.Find(SetFile(n, 0, "VOB"), size); menu && plan.Next() < end) {
        if (!place(menu, head.menuVob, size)) return false;
    }
    for (uint32_t k = 1; n > 0 && k <= kDvdMaxVobNumber && plan.Next() < end; ++k) {
        QuarnellNodeFile* vob = folder.Find(SetFile(n, k, "VOB"), size);
        if (!vob) break;
        // The title VOBs are one stream cut into files: only the first has a start.
        if (!place(vob, k == 1 ? head.titleVob : 0, size)) return false;
    }
    if (QuarnellNodeFile* bup = folder.Find(SetFile(n, 0, "BUP"), size)) {
        const uint64_t sectors = SectorsOf(size);
        if (sectors <= head.setSectors && end - sectors >= plan.Next() && !plan.At(bup, end - sectors, sectors))
            return false;
    }
    return plan.FillTo(end);
}

}  // namespace

int PlanDvdLayout(DvdFolderView& folder, std::vector<DVDLayoutEntry>& entries) {
    entries.clear();
    Planner plan(entries);
    uint64_t size = 0;
    QuarnellNodeFile* vmg = folder.Find("VIDEO_TS.IFO", size);
    if (!vmg) return kErrDvdMissingFiles;
    if (!PlanSet(folder, plan, 0, vmg, SectorsOf(size))) return kErrDvdInvalidIfo;
    for (uint32_t n = 1; n <= kDvdMaxTitleSets; ++n) {
        QuarnellNodeFile* ifo = folder.Find(SetFile(n, 0, "IFO"), size);
        if (!ifo) break;
        if (!PlanSet(folder, plan, n, ifo, SectorsOf(size))) return kErrDvdInvalidIfo;
    }
    return kErrSuccess;
}
