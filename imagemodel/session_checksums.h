// The session checksums some ISO 9660 writers record: an array of MD5
// digests after the session's data (entry 0 over the session's blocks from
// its start up to the array, then one per file, which the file's "isofs.cx"
// attribute indexes, and last one over all the entries before it), located by
// the root's "isofs.ca" attribute, with a session tag in the block after it
// that covers everything from the session's start up to the tag.
//
// An in-place save keeps the array where it lies (its sectors are held from
// the open on, so nothing is placed there) and the root's pointer to it as it
// was, and rewrites the digests that cover more than one file (entry 0, the
// last entry and the session tag) over the content the save leaves. The
// files' own entries stay: a file kept by the save keeps its bytes. A checker
// then finds every recorded checksum matching.
#pragma once

#include <cstdint>
#include <span>

class CorvinFile;
class QuarnellControl;
class RelocationIo;

namespace sessionsums {

constexpr uint32_t kDigestSize = 16;
// More entries than this are not an array a writer made.
constexpr uint32_t kMaxEntries = 1u << 24;

// What the root's "isofs.ca" value says, and what the open found there.
struct ChecksumArray {
    bool found = false;     // a sound array lies inside the volume, held
    uint32_t start = 0;     // the session's first block
    uint32_t end = 0;       // the array's first block: entry 0 covers [start, end)
    uint32_t count = 0;     // entries, the two overall ones included
    bool hasTag = false;    // a session tag lies in the block after the array
    bool rewriting = false; // an in-place update that rewrites it is running
};

// The value of "isofs.ca": four numbers, each a length byte and that many
// bytes (most significant first), then the digest's name. True only for MD5
// digests of 16 bytes, at least two entries and a range that goes forward.
bool ParseArrayAttribute(std::span<const uint8_t> value, ChecksumArray& out);

// Sectors the array's entries fill.
uint32_t ArraySectors(const ChecksumArray& array, uint32_t sectorSize);

// Run once an image's trees are loaded (after the tags are listed): finds the
// array the root names, checks that it lies inside the volume, holds its
// sectors and its session tag's, and notes it in the control.
void FindChecksumArray(QuarnellControl& control, CorvinFile* file);

// Whether the root's record, written by the running save, keeps its pointer.
bool KeepsArrayPointer(const QuarnellControl& control);

// The last step of an in-place update, after every other write: rewrites the
// overall entries of the array and its session tag over what the update
// leaves. 0, or the read's or write's code.
int RewriteChecksumArray(QuarnellControl& control, RelocationIo& io);

}  // namespace sessionsums
