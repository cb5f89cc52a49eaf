/*
 * Packs the place of a node's UDF file entry and its allocator runs into one flat byte buffer in
 * the node's extras, and unpacks it again. SetUdfRecord writes a fixed header followed by the raw
 * run pointers; GetUdfRecord checks the buffer's capacity against that layout before it copies
 * anything out. The pointers are copied as they are, so claiming and releasing the runs stays with
 * the callers.
 */
#include "imagemodel/udf_node_record.h"

#include <cstring>

#include "byteio/engine_error.h"
#include "imagemodel/node_object.h"

namespace volumefs {

namespace {

struct NodeRecordHeader {
    uint32_t icbLength;
    uint32_t icbBlock;
    uint32_t partition;
    uint32_t runCount;
};

}  // namespace

bool HasUdfRecord(const QuarnellNodeObject* node) {
    return node->Extras().udfRecord.Capacity() >= static_cast<int>(sizeof(NodeRecordHeader));
}

bool GetUdfRecord(const QuarnellNodeObject* node, UdfNodeRecord* out) {
    if (!HasUdfRecord(node)) return false;
    NodeRecordHeader h;
    std::memcpy(&h, node->Extras().udfRecord.Data(), sizeof h);
    // The run count comes from the buffer, so the size it implies is checked before the runs are
    // copied. Three runs with 8-byte pointers need the 16-byte header plus 24, 40 bytes.
    const size_t need = sizeof h + size_t{h.runCount} * sizeof(SectorRun*);
    if (need > static_cast<size_t>(node->Extras().udfRecord.Capacity())) return false;
    out->icbLength = h.icbLength;
    out->icbBlock = h.icbBlock;
    out->partition = static_cast<uint16_t>(h.partition);
    out->runs.resize(h.runCount);
    if (h.runCount) std::memcpy(out->runs.data(), node->Extras().udfRecord.Data() + sizeof h, h.runCount * sizeof(SectorRun*));
    return true;
}

int SetUdfRecord(QuarnellNodeObject* node, const UdfNodeRecord& record) {
    const NodeRecordHeader h{record.icbLength, record.icbBlock, record.partition, static_cast<uint32_t>(record.runs.size())};
    const size_t bytes = sizeof h + record.runs.size() * sizeof(SectorRun*);
    _bufferPtr<char> buffer(static_cast<int>(bytes));
    if (buffer.Capacity() != static_cast<int>(bytes)) return kErrNoMemory;
    std::memcpy(buffer.Data(), &h, sizeof h);
    if (!record.runs.empty()) std::memcpy(buffer.Data() + sizeof h, record.runs.data(), record.runs.size() * sizeof(SectorRun*));
    node->EditExtras().udfRecord = buffer;
    return kErrSuccess;
}

void ClearUdfRecord(QuarnellNodeObject* node) {
    if (node->Extras().udfRecord.Capacity() > 0) node->EditExtras().udfRecord = _bufferPtr<char>(0);
}

}  // namespace volumefs
