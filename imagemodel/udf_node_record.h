// The record a node loaded from UDF keeps of its file entry.
#pragma once

#include <cstdint>
#include <vector>

class QuarnellNodeObject;
struct SectorRun;

namespace volumefs {

// What a node loaded from UDF keeps of its file entry: where the entry is
// and the allocator runs its extents hold.
struct UdfNodeRecord {
    uint32_t icbLength = 0;
    uint32_t icbBlock = 0;
    uint16_t partition = 0;
    std::vector<SectorRun*> runs;
};
bool HasUdfRecord(const QuarnellNodeObject* node);
bool GetUdfRecord(const QuarnellNodeObject* node, UdfNodeRecord* out);
int SetUdfRecord(QuarnellNodeObject* node, const UdfNodeRecord& record);
// Drops the record, making no extras for a node that has none.
void ClearUdfRecord(QuarnellNodeObject* node);

}  // namespace volumefs
