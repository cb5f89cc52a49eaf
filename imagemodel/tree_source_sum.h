// A sum over what an opened image's tree was read from: the volume
// descriptor area and every loaded folder's sectors. A file system that keeps
// whole seconds leaves a file rewritten within the second of the open with
// the same size and times; these bytes still tell that its tree is another.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class CorvinFile;
class QuarnellControl;

struct TreeSourceSum {
    // Runs of image sectors (first, count), in the order summed.
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    uint32_t sum = 0;
    bool taken = false;
};

// Notes the runs of the control's loaded tree and sums them as file reads
// them now. False (nothing taken) when a read fails.
bool TakeTreeSourceSum(const QuarnellControl& control, CorvinFile* file, TreeSourceSum& out);

// Whether file still holds what was summed (true when nothing was taken).
// A read the system refused is no answer: false, with readError (when
// given) set to its reason; 0 there when the bytes themselves tell.
bool TreeSourceUnchanged(const TreeSourceSum& taken, CorvinFile* file, uint32_t sectorSize,
                         int* readError = nullptr);
