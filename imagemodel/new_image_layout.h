// The new-image layout that WriteImage writes into a file and LayOutToStream
// lays into the stream buffer: one sequence of sections for both sinks.
#pragma once

#include <cstdint>

class CorvinOuputControl;
class QuarnellControl;
class QuarnellMemMgr;

// Refusals made before anything is laid out: kErrFailed for file systems
// this writer does not write yet, kErrNoImageSpace for more directories than
// a path table can number.
int CheckNewImageLayout(QuarnellControl& c);

// Sets the output fields a layout depends on. fromSectorZero: every file's
// data are placed anew; otherwise files of the opened image keep their
// sectors (a session appended behind it).
void PrepareNewImageOutput(QuarnellControl& c, CorvinOuputControl& out, bool fromSectorZero);

// Lays the image out from sector base, every place from mm; the bytes go to
// out (its file, or its stream when one is set). endSector: the image's end.
int LayOutAndWrite(QuarnellControl& c, CorvinOuputControl& out, QuarnellMemMgr& mm, uint32_t base,
                   uint32_t* endSector);
