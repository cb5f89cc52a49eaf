// The records of one ISO 9660 directory read a bounded piece at a time, so
// that a huge folder costs a small buffer rather than its whole extent while
// its nodes are made. Records never cross a sector, so pieces end on sector
// boundaries and each is walked as its own extent.
#pragma once

#include <cstdint>
#include <vector>

#include "volumefs/iso_record.h"

class QuarnellControl;

class IsoDirectoryPieces {
public:
    // At most this many sectors are held at once.
    static constexpr uint32_t kPieceSectors = 128;

    IsoDirectoryPieces(QuarnellControl* control, uint32_t firstSector, uint32_t sectorCount);

    // The walker's step for the next record, reading the next piece when
    // one is done. Not 0: the piece could not be read (`failedSector` says
    // where); `step` is then meaningless.
    [[nodiscard]] int Next(volumefs::IsoRecordWalker::Step& step, volumefs::IsoRecord& out);

    // A place in the walk to come back to: looking ahead past a piece's end
    // and back costs one read of the earlier piece again.
    struct Mark {
        uint32_t piece;
        volumefs::IsoRecordWalker walker;
    };
    Mark Position() const { return Mark{piece_, walker_}; }
    [[nodiscard]] int Restore(const Mark& mark);

    // Bytes walked from the directory's start.
    uint64_t Offset() const { return uint64_t{piece_} * sectorSize_ + walker_.offset(); }
    uint32_t FailedSector() const { return failedSector_; }

private:
    int Load(uint32_t piece);

    QuarnellControl* control_;
    uint32_t firstSector_;
    uint32_t sectorCount_;
    uint32_t sectorSize_;
    std::vector<uint8_t> buffer_;
    uint32_t piece_ = 0;         // first sector of the piece held, from the directory's start
    uint32_t pieceSectors_ = 0;  // 0 until the first piece is read
    volumefs::IsoRecordWalker walker_;
    uint32_t failedSector_ = 0;
};
