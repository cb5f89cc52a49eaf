/*
 * Walks a directory extent through one reused buffer. Next drains the walker over the piece held
 * and loads the following piece when it reports its end, so callers see one continuous run of
 * records. Load refills the buffer and restarts the walker, which is why Restore loads first and
 * sets the walker afterwards.
 */
#include "imagemodel/iso_directory_pieces.h"

#include <algorithm>
#include <span>

#include "imagemodel/quarnell_control.h"

// The buffer is never resized, so walkers saved in marks keep pointing at valid memory.
IsoDirectoryPieces::IsoDirectoryPieces(QuarnellControl* control, uint32_t firstSector, uint32_t sectorCount)
    : control_(control),
      firstSector_(firstSector),
      sectorCount_(sectorCount),
      sectorSize_(control->sectorSize),
      buffer_(size_t{std::min(sectorCount, kPieceSectors)} * control->sectorSize),
      walker_({}, control->sectorSize) {}

int IsoDirectoryPieces::Load(uint32_t piece) {
    // With 300 sectors the pieces start at 0, 128 and 256, and the last holds 44.
    const uint32_t sectors = std::min(sectorCount_ - piece, kPieceSectors);
    const int result = control_->ReadSectorsTo(firstSector_ + piece, sectors, buffer_.data());
    if (result != 0) {
        failedSector_ = firstSector_ + piece;
        return result;
    }
    piece_ = piece;
    pieceSectors_ = sectors;
    walker_ = volumefs::IsoRecordWalker(std::span<const uint8_t>(buffer_.data(), size_t{sectors} * sectorSize_),
                                        sectorSize_);
    return 0;
}

int IsoDirectoryPieces::Next(volumefs::IsoRecordWalker::Step& step, volumefs::IsoRecord& out) {
    // The first read waits until here, so its error reaches the caller; an empty directory reads
    // nothing.
    if (pieceSectors_ == 0 && sectorCount_ != 0) {
        if (const int result = Load(0); result != 0) return result;
    }
    for (;;) {
        step = walker_.Next(out);
        if (step != volumefs::IsoRecordWalker::Step::End) return 0;
        const uint32_t following = piece_ + pieceSectors_;
        // End reaches the caller only after the last piece.
        if (following >= sectorCount_) return 0;
        if (const int result = Load(following); result != 0) return result;
    }
}

int IsoDirectoryPieces::Restore(const Mark& mark) {
    if (mark.piece != piece_) {
        if (const int result = Load(mark.piece); result != 0) return result;
    }
    // The mark's walker spans the same buffer, which now holds its piece again.
    walker_ = mark.walker;
    return 0;
}
