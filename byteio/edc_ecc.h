// Error detection (EDC) and correction (ECC P and Q parity) of raw 2352-byte
// CD-ROM data sectors. The callers lay out sync, header and subheader and pick
// the ranges; the helpers below put the pieces together for the two data
// sector kinds the engine writes.
#pragma once

#include "byteio/sector_geometry.h"

#include <cstddef>
#include <cstdint>

// CRC-32 of the CD-ROM EDC field (polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1,
// least significant bit first, start 0, no final inversion). Stored
// little-endian in the sector.
uint32_t ComputeEdc(const uint8_t* data, size_t length);

// P parity over the 2064 bytes starting at the sector header (raw offset 12);
// the 172 parity bytes that follow them are cleared and filled.
void ComputeEccP(uint8_t* header);

// Q parity over the 2236 bytes starting at the sector header (data plus P);
// the 104 parity bytes that follow them are cleared and filled. Run after P.
void ComputeEccQ(uint8_t* header);

// Fills EDC, the zero field and P/Q of a Mode 1 raw sector whose sync, header
// and user data are already in place.
void FinishMode1Sector(uint8_t* sector);

// Fills EDC and P/Q of a Mode 2 Form 1 raw sector whose sync, header,
// subheader and user data are already in place. The header is taken as zero
// while the parity is computed, as Form 1 requires, and restored afterwards.
void FinishMode2Form1Sector(uint8_t* sector);
