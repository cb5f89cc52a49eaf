/*
 * Stands between an image update and the file below it so that, while the update runs, the
 * signatures a reader starts from are blank on disk. Hide blanks those present and keeps the true
 * sectors in guarded_; Write masks new ones and Read lays the true bytes back over what it got.
 * Reveal syncs the image, then writes the true sectors. Small writes gather in runs_ and go down
 * through inner_ as one journal_ batch. The first failed flush or direct write sets failed_, which
 * stops later reads and writes.
 */
#include "imagemodel/entry_point_guard.h"

#include <algorithm>
#include <cstring>

#include "byteio/engine_error.h"
#include "byteio/sector_geometry.h"
#include "common/byte_order.h"
#include "imagemodel/udf_inplace.h"
#include "volumefs/udf_record.h"
#include "volumefs/update_journal.h"

namespace {

// Volume structure identifiers, after the type byte.
constexpr size_t kStandardIdAt = 1, kStandardIdSize = 5;
constexpr const char* kStandardIds[] = {"CD001", "BEA01", "NSR02", "NSR03", "TEA01", "BOOT2"};
// The fixed anchor places, and how far before the end the other one lies.
constexpr uint64_t kAnchorSectors[] = {256, 512};
// Counted back from the last sector: an image of 1000 sectors has its tail anchor at 999 - 256 =
// 743.
constexpr uint64_t kTailAnchorDistance = 256;
// A UDF tag: its identifier, and the place it names for itself.
constexpr size_t kTagSize = 16, kTagLocation = 12;
// The volume header or master directory block of an Apple volume starts a
// 512-byte block of the system area.
constexpr uint32_t kAppleBlock = 512;
constexpr uint16_t kAppleSignatures[] = {0x4244 /* BD */, 0x482B /* H+ */, 0x4858 /* HX */};

}  // namespace

EntryPointGuard::EntryPointGuard(CorvinFile* inner, JournaledImageFile* journal, uint32_t sectorSize)
    : inner_(inner), journal_(journal), sectorSize_(sectorSize) {}

// Blanks signatures in a copy of one whole sector and says whether it found any. It leaves
// guarded_ alone, so the caller must keep the true bytes first.
bool EntryPointGuard::Conceal(uint64_t sector, std::vector<uint8_t>& bytes) const {
    bool hid = false;
    if (sector < kFirstDescriptorSector) {
        for (size_t at = 0; at + 2 <= bytes.size(); at += kAppleBlock) {
            const uint16_t signature = ReadBe16(&bytes[at]);
            if (std::find(std::begin(kAppleSignatures), std::end(kAppleSignatures), signature) !=
                std::end(kAppleSignatures)) {
                // Two zero bytes are enough to hide the volume; the rest of the block stays
                // readable.
                bytes[at] = bytes[at + 1] = 0;
                hid = true;
            }
        }
        return hid;
    }
    // The type byte and the descriptor's body survive, as just the five identifier bytes are
    // cleared.
    if (sector < kFirstDescriptorSector + kRecognitionSectors) {
        for (const char* id : kStandardIds) {
            if (std::memcmp(&bytes[kStandardIdAt], id, kStandardIdSize) != 0) continue;
            std::memset(&bytes[kStandardIdAt], 0, kStandardIdSize);
            hid = true;
        }
    }
    // An anchor must name the sector it lies in. An anchor copied along with file data to some
    // other place fails this test and is left as it is.
    if (udfinplace::IsAnchor(bytes.data(), static_cast<uint32_t>(bytes.size())) &&
        ReadLe32(&bytes[kTagLocation]) == sector) {
        std::memset(bytes.data(), 0, kTagSize);
        hid = true;
    }
    return hid;
}

// A cheap filter ahead of Conceal: true means the sector needs a closer look, not that it holds a
// signature.
bool EntryPointGuard::MayBeEntryPoint(uint64_t sector, const uint8_t* start, bool whole) const {
    // Guarded sectors count whatever the new bytes are, since their kept copy has to follow each
    // change or Reveal would bring back old contents.
    if (guarded_.count(sector) || sector < kFirstDescriptorSector + kRecognitionSectors) return true;
    if (std::find(std::begin(kAnchorSectors), std::end(kAnchorSectors), sector) != std::end(kAnchorSectors))
        return true;
    // Anchors elsewhere (at the volume's end) are written whole.
    return whole && start && ReadLe16(start) == volumefs::kUdfTagAnchor;
}

bool EntryPointGuard::TouchesEntryPoint(uint64_t at, const uint8_t* data, size_t bytes) const {
    const uint64_t end = at + bytes;
    for (uint64_t sector = at / sectorSize_; sector * sectorSize_ < end; ++sector) {
        const uint64_t first = sector * sectorSize_;
        // With 2048-byte sectors, 4096 bytes written at 3000 end at 7096: sectors 1 and 3 are
        // touched in part, and just sector 2 (4096 to 6144) is whole.
        const bool whole = first >= at && first + sectorSize_ <= end;
        if (MayBeEntryPoint(sector, whole ? data + (first - at) : nullptr, whole)) return true;
    }
    return false;
}

// Gives the sector as it is on disk, so a guarded one comes back masked; Mask looks in guarded_
// first for that reason.
bool EntryPointGuard::ReadSector(uint64_t sector, std::vector<uint8_t>& out) {
    out.assign(sectorSize_, 0);
    if (GatheredOverlaps(sector * sectorSize_, (sector + 1) * sectorSize_) && !FlushRun()) return false;
    if (failed_) return false;
    // Past the end the file reads as zeros.
    inner_->ReadAt(sector * sectorSize_, out.data(), sectorSize_);
    return true;
}

// Turns the bytes of a write into what may go to disk, in place, and records in guarded_ what the
// sectors are meant to hold.
bool EntryPointGuard::Mask(uint64_t at, std::vector<uint8_t>& bytes) {
    const uint64_t end = at + bytes.size();
    std::vector<uint8_t> logical;
    for (uint64_t sector = at / sectorSize_; sector * sectorSize_ < end; ++sector) {
        const uint64_t first = sector * sectorSize_;
        const uint64_t lo = std::max(first, at), hi = std::min(first + sectorSize_, end);
        const bool whole = lo == first && hi == first + sectorSize_;
        if (!MayBeEntryPoint(sector, whole ? &bytes[lo - at] : nullptr, whole)) continue;
        const auto known = guarded_.find(sector);
        // A partial write needs the rest of its sector to be judged: from the guarded copy if
        // there is one, otherwise from disk.
        if (whole) logical.assign(&bytes[lo - at], &bytes[lo - at] + sectorSize_);
        else if (known != guarded_.end()) logical = known->second;
        else if (!ReadSector(sector, logical)) return false;
        std::memcpy(&logical[lo - first], &bytes[lo - at], hi - lo);
        std::vector<uint8_t> hidden = logical;
        const bool conceal = Conceal(sector, hidden);
        // A sector guarded once stays so: Reveal writes it whole.
        if (known == guarded_.end() && (!conceal || guarded_.size() >= kMaxGuardedSectors)) continue;
        // The full sector is kept, but only the part this write covers is masked in the caller's
        // bytes. A sector already guarded gets here even when nothing in it needs hiding any more.
        guarded_[sector] = logical;
        std::memcpy(&bytes[lo - at], &hidden[lo - first], hi - lo);
    }
    return true;
}

// Must run before the update's first change. It looks at the system area, the recognition sectors
// and the anchor places, all as they stand on disk.
int EntryPointGuard::Hide() {
    if (inner_->Seek(0, 0, 2) != kSeekDone) return kErrWriteImageFile;
    const uint64_t sectors = inner_->Tell() / sectorSize_;
    std::vector<uint64_t> places;
    for (uint64_t s = 0; s < std::min<uint64_t>(sectors, kFirstDescriptorSector + kRecognitionSectors); ++s)
        places.push_back(s);
    for (uint64_t s : kAnchorSectors) places.push_back(s);
    if (sectors > kTailAnchorDistance) places.push_back(sectors - 1 - kTailAnchorDistance);
    if (sectors > 0) places.push_back(sectors - 1);
    std::sort(places.begin(), places.end());
    // Places can coincide: in an image of 513 sectors the tail gives 256 and 512, the two fixed
    // anchors again. A second visit to a masked sector would force an early flush just to read it
    // back.
    places.erase(std::unique(places.begin(), places.end()), places.end());
    std::vector<uint8_t> bytes;
    for (uint64_t s : places) {
        if (s >= sectors) continue;
        if (!ReadSector(s, bytes)) return kErrReadImageFile;
        std::vector<uint8_t> hidden = bytes;
        if (!Conceal(s, hidden)) continue;
        guarded_[s] = bytes;
        Gather(s * sectorSize_, hidden.data(), hidden.size());
    }
    if (!FlushRun()) return kErrWriteImageFile;
    // Hidden on disk before anything they lead to changes.
    return guarded_.empty() ? kErrSuccess : journal_->SyncImage();
}

// Ends the update. Sectors reaching past the byte offset keepBelow are dropped: with 2048-byte
// sectors and keepBelow 1048576, sector 511 is written and 512 is not.
int EntryPointGuard::Reveal(uint64_t keepBelow) {
    if (failed_ || !FlushRun()) return kErrWriteImageFile;
    if (guarded_.empty()) return kErrSuccess;
    // Everything the entry points lead to must be on disk before they return; otherwise an
    // interruption could leave a volume that mounts but points at unfinished structures.
    if (int rc = journal_->SyncImage()) return rc;
    for (const auto& [sector, bytes] : guarded_) {
        if ((sector + 1) * sectorSize_ > keepBelow) break;
        Gather(sector * sectorSize_, bytes.data(), bytes.size());
    }
    // Gather has copied the bytes and bypasses Mask, so the list can go before the flush and the
    // signatures are not hidden again.
    guarded_.clear();
    if (!FlushRun()) return kErrWriteImageFile;
    return kErrSuccess;
}

// Seeks each time because inner_'s own position moves with reads and flushes; position_ is left to
// the caller.
bool EntryPointGuard::WriteDown(uint64_t at, const uint8_t* data, size_t bytes) {
    const auto offset = static_cast<int64_t>(at);
    if (inner_->Seek(SeekLow(offset), SeekHigh(offset), 0) != kSeekDone ||
        inner_->Write(data, static_cast<uint32_t>(bytes)) != bytes) {
        failed_ = true;
        return false;
    }
    return true;
}

bool EntryPointGuard::FlushRun() {
    if (failed_) return false;
    if (runs_.empty()) return true;
    // These entries point into the run buffers, so runs_ must not change until EndBatch has
    // returned.
    std::vector<JournaledImageFile::StableBytes> stable;
    for (const auto& [at, bytes] : runs_) stable.push_back({bytes.data(), bytes.size()});
    journal_->BeginBatch(std::move(stable));
    bool ok = true;
    for (const auto& [at, bytes] : runs_)
        if (!(ok = WriteDown(at, bytes.data(), bytes.size()))) break;
    // Called even after a failed write, so that a batch once begun is also ended.
    const int made = journal_->EndBatch();
    // The largest buffer serves the next run: no new pages for every batch.
    for (auto& [at, bytes] : runs_)
        if (bytes.capacity() > spare_.capacity()) spare_.swap(bytes);
    // Clearing drops the contents but keeps the capacity, which Gather checks before reusing the
    // buffer.
    spare_.clear();
    runs_.clear();
    gatheredBytes_ = 0;
    if (!ok || made != kErrSuccess) failed_ = true;
    return !failed_;
}

// Keeps runs_ sorted by offset, with no two runs overlapping or touching, and gatheredBytes_ equal
// to their total size. The data is copied.
void EntryPointGuard::Gather(uint64_t at, const uint8_t* data, size_t bytes) {
    uint64_t start = at, end = at + bytes;
    // The common case, data written in order, grows the run it follows.
    auto after = runs_.upper_bound(at);
    // The next run must start beyond the end, not at it. With runs 0 to 4096 and one at 8192, 2048
    // bytes at 4096 are appended; 2048 more at 6144 end at 8192 and take the slower path, which
    // joins all into one run.
    if (after != runs_.begin() && (after == runs_.end() || after->first > end)) {
        std::vector<uint8_t>& before = std::prev(after)->second;
        if (std::prev(after)->first + before.size() == at) {
            // Runs grow by doubling up to a batch, never to a batch each:
            // directories, file data and tables are often gathered side by side.
            if (before.size() + bytes > before.capacity())
                before.reserve(std::max(before.size() + bytes, std::min<size_t>(2 * before.capacity(), kRunBytes)));
            before.insert(before.end(), data, data + bytes);
            gatheredBytes_ += bytes;
            return;
        }
    }
    // Runs that overlap or touch the new bytes join them.
    auto it = runs_.upper_bound(start);
    if (it != runs_.begin() && std::prev(it)->first + std::prev(it)->second.size() >= start) --it;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> joined;
    while (it != runs_.end() && it->first <= end) {
        start = std::min(start, it->first);
        end = std::max(end, it->first + it->second.size());
        // Joined runs leave the total here and return as part of the merged run below, so
        // overlapping bytes are counted once.
        gatheredBytes_ -= it->second.size();
        joined.emplace_back(it->first, std::move(it->second));
        it = runs_.erase(it);
    }
    std::vector<uint8_t> run;
    if (spare_.capacity() >= end - start) run.swap(spare_);
    run.resize(end - start);
    // Old bytes go in first and the new ones last, so the latest write wins where they overlap.
    for (const auto& [from, old] : joined) std::memcpy(run.data() + (from - start), old.data(), old.size());
    std::memcpy(run.data() + (at - start), data, bytes);
    gatheredBytes_ += run.size();
    runs_.emplace(start, std::move(run));
}

// Runs do not overlap, so the last one starting before the end is also the one reaching furthest,
// and checking it is enough. Merely touching does not count.
bool EntryPointGuard::GatheredOverlaps(uint64_t at, uint64_t end) const {
    auto it = runs_.lower_bound(end);
    if (it == runs_.begin()) return false;
    --it;
    return it->first + it->second.size() > at;
}

bool EntryPointGuard::Open(const char* path, const char* mode) { return inner_->Open(path, mode); }
bool EntryPointGuard::IsOpen() { return inner_->IsOpen(); }
// Closing does not reveal: sectors still guarded stay masked on disk unless Reveal ran before.
void EntryPointGuard::Close() {
    FlushRun();
    inner_->Close();
}

uint32_t EntryPointGuard::Read(void* buffer, uint32_t bytes) {
    // Reads of what was written since go down first; other reads leave the
    // gathering alone.
    if (GatheredOverlaps(position_, position_ + bytes) && !FlushRun()) return 0;
    if (failed_) return 0;
    const auto offset = static_cast<int64_t>(position_);
    if (inner_->Seek(SeekLow(offset), SeekHigh(offset), 0) != kSeekDone) return 0;
    uint32_t got = inner_->Read(buffer, bytes);
    // Gathered writes past the file's end make it longer: what lies between
    // reads as zeros once they are down.
    if (got < bytes && !runs_.empty() &&
        runs_.rbegin()->first + runs_.rbegin()->second.size() > position_ + got) {
        if (!FlushRun() || inner_->Seek(SeekLow(offset), SeekHigh(offset), 0) != kSeekDone) return 0;
        got = inner_->Read(buffer, bytes);
    }
    // The update reads what it means the entry points to hold.
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t end = position_ + got;
    // The search starts at the sector holding position_, as a read may begin inside a guarded one;
    // the copy is cut to the bytes really read.
    for (auto it = guarded_.lower_bound(position_ / sectorSize_); it != guarded_.end(); ++it) {
        const uint64_t first = it->first * sectorSize_;
        if (first >= end) break;
        const uint64_t lo = std::max(first, position_), hi = std::min(first + sectorSize_, end);
        std::memcpy(out + (lo - position_), &it->second[lo - first], hi - lo);
    }
    position_ = end;
    return got;
}

// Returns the full count or 0, and position_ moves on success alone. Success may mean gathered,
// not yet written.
uint32_t EntryPointGuard::Write(const void* buffer, uint32_t bytes) {
    if (failed_) return 0;
    if (bytes == 0) return 0;
    const auto* data = static_cast<const uint8_t*>(buffer);
    // Most writes (file data) touch no entry point and go down as they are.
    std::vector<uint8_t> masked;
    if (TouchesEntryPoint(position_, data, bytes)) {
        masked.assign(data, data + bytes);
        if (!Mask(position_, masked)) return 0;
        data = masked.data();
    }
    if (bytes >= kRunBytes) {
        // Older gathered bytes go down first; flushed later, they could overwrite this newer data.
        if (!FlushRun() || !WriteDown(position_, data, bytes)) return 0;
    } else {
        Gather(position_, data, bytes);
        if (gatheredBytes_ >= kRunBytes && !FlushRun()) return 0;
    }
    position_ += bytes;
    return bytes;
}

int EntryPointGuard::Seek(uint32_t low, int32_t high, int origin) {
    // The two halves form one signed offset: low 0xFFFFFFFF with high -1 is -1, one byte back from
    // the origin.
    const auto offset = static_cast<int64_t>((uint64_t(uint32_t(high)) << 32) | low);
    int64_t base = 0;
    if (origin == 1) base = static_cast<int64_t>(position_);
    if (origin == 2) {
        // Gathered writes may lengthen the file, so they go down before its end is measured.
        if (!FlushRun() || inner_->Seek(0, 0, 2) != kSeekDone) return kSeekFailed;
        base = static_cast<int64_t>(inner_->Tell());
    }
    if (origin < 0 || origin > 2 || base + offset < 0) return kSeekFailed;
    position_ = static_cast<uint64_t>(base + offset);
    return kSeekDone;
}

// The guard's own position, which counts gathered bytes too; inner_ may stand elsewhere.
uint64_t EntryPointGuard::Tell() { return position_; }
