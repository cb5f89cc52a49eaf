// What every reader of an image starts from — the ISO 9660 and UDF volume
// recognition identifiers after sector 16, the UDF anchors, the signature of
// an HFS or HFS+ volume header in the system area — is made unrecognisable
// before an in-place update changes anything else, and written back only
// when everything else is on disk. A reader that meets the file while the
// update runs, or after it was killed and before our own next open replays
// its journal, finds no volume at all instead of a mix of old and new
// structures. The update sees the bytes it wrote (and the old ones) as if
// they were on disk.
//
// The guard also gathers the update's writes, near or apart, and hands them
// down as one batch, so the journal below saves and syncs the old bytes once
// per batch, not once per write.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "containers/corvin_file.h"

class JournaledImageFile;

class EntryPointGuard : public CorvinFile {
public:
    // Bytes of writes gathered before they go down as one batch; a single
    // write this large goes down alone. What is gathered is held in memory
    // beside the tree being saved.
    static constexpr uint32_t kRunBytes = 2u << 20;
    // Sectors after the first descriptor sector where recognition
    // identifiers are looked for.
    static constexpr uint32_t kRecognitionSectors = 128;
    // Entry-point sectors kept at most (anchors may be written anywhere).
    static constexpr size_t kMaxGuardedSectors = 4096;

    // inner: the journalled file the update writes (not owned); journal: its
    // journal, for syncing the image.
    EntryPointGuard(CorvinFile* inner, JournaledImageFile* journal, uint32_t sectorSize);

    // Before any other write: hides every entry point the file holds and
    // syncs the image. 0 or the failing write's code.
    int Hide();
    // After every other write: puts the runs down, syncs the image, writes
    // each entry point as the update left it (none that lies at or past
    // keepBelow bytes, which the update cuts away) and puts that down too.
    int Reveal(uint64_t keepBelow);

    bool Open(const char* path, const char* mode) override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    int Seek(uint32_t low, int32_t high, int origin) override;
    uint64_t Tell() override;
    void Close() override;
    bool IsOpen() override;

private:
    // Hands every gathered write down as one batch.
    bool FlushRun();
    // Adds a write to the gathered ones; later bytes win where they meet.
    void Gather(uint64_t at, const uint8_t* data, size_t bytes);
    bool GatheredOverlaps(uint64_t at, uint64_t end) const;
    bool WriteDown(uint64_t at, const uint8_t* data, size_t bytes);
    bool ReadSector(uint64_t sector, std::vector<uint8_t>& out);
    // Whether a sector that holds `bytes` is an entry point; hides it in place.
    bool Conceal(uint64_t sector, std::vector<uint8_t>& bytes) const;
    bool MayBeEntryPoint(uint64_t sector, const uint8_t* start, bool whole) const;
    bool TouchesEntryPoint(uint64_t at, const uint8_t* data, size_t bytes) const;
    // Hides what the write puts into entry-point sectors.
    bool Mask(uint64_t at, std::vector<uint8_t>& bytes);

    CorvinFile* inner_;
    JournaledImageFile* journal_;
    uint32_t sectorSize_;
    uint64_t position_ = 0;
    // Gathered writes by start; none touch each other.
    std::map<uint64_t, std::vector<uint8_t>> runs_;
    uint64_t gatheredBytes_ = 0;
    std::vector<uint8_t> spare_;  // a run's buffer, kept for the next
    bool failed_ = false;
    // Entry-point sectors as the update means them to be, by sector.
    std::map<uint64_t, std::vector<uint8_t>> guarded_;
};
