/*
 * Packs an HfsNodeRecord into one flat byte buffer in the node's extras and unpacks it again. The
 * buffer holds a fixed header with the piece counts, then the data fork's pieces, then the
 * resource fork's, copied as raw memory with their run pointers, so it means something only within
 * the running process. Which of the two buffers is filled tells HFS from HFS+. Storing and
 * clearing touch the buffers alone: claiming and releasing the sectors the pieces name is left to
 * the callers.
 */
#include "imagemodel/hfs_node_record.h"

#include <cstring>
#include <type_traits>

#include "byteio/engine_error.h"
#include "imagemodel/node_object.h"

namespace volumefs {

namespace {

// The fixed part as stored; the pieces of the data fork, then those of the
// resource fork, follow it.
struct StoredHeader {
    uint32_t plus;
    uint32_t privateData;
    uint32_t catalogId;
    uint32_t flags;
    uint32_t finderFlags;
    uint32_t dates[5];
    uint8_t finderInfo[kFinderInfoSize];
    uint8_t extFinderInfo[kFinderInfoSize];
    uint8_t bsdInfo[kBsdInfoSize];
    uint64_t dataLength;
    uint64_t resourceLength;
    uint32_t dataPieces;
    uint32_t resourcePieces;
};
// The record goes in and out of the buffer by memcpy, which the language allows only for trivially
// copyable types; a string or vector member would stop the build here.
static_assert(std::is_trivially_copyable_v<StoredHeader>);
static_assert(std::is_trivially_copyable_v<HfsForkPiece>);

// The HFS+ buffer wins when it has any content. Otherwise the HFS one is returned, which may be
// empty, so callers check its capacity.
const _bufferPtr<char>& BufferOf(const QuarnellNodeObject* node) {
    return node->Extras().hfsPlusRecord.Capacity() > 0 ? node->Extras().hfsPlusRecord : node->Extras().hfsRecord;
}

}  // namespace

uint64_t HfsFork::CoveredBytes() const {
    uint64_t total = 0;
    for (const HfsForkPiece& p : pieces) total += p.bytes;
    return total;
}

bool HasHfsRecord(const QuarnellNodeObject* node) {
    return BufferOf(node).Capacity() >= static_cast<int>(sizeof(StoredHeader));
}

bool GetHfsRecord(const QuarnellNodeObject* node, HfsNodeRecord* out) {
    if (!HasHfsRecord(node)) return false;
    const _bufferPtr<char>& buffer = BufferOf(node);
    StoredHeader h;
    std::memcpy(&h, buffer.Data(), sizeof h);
    // With 2 data pieces and 1 resource piece the buffer has to hold the header and 3 pieces; a
    // buffer too small for its own counts is refused before `out` is touched.
    const size_t pieces = size_t{h.dataPieces} + h.resourcePieces;
    if (sizeof h + pieces * sizeof(HfsForkPiece) > static_cast<size_t>(buffer.Capacity())) return false;
    out->plus = h.plus != 0;
    out->privateData = h.privateData != 0;
    out->catalogId = h.catalogId;
    out->flags = static_cast<uint16_t>(h.flags);
    out->finderFlags = static_cast<uint16_t>(h.finderFlags);
    out->createDate = h.dates[0];
    out->modifyDate = h.dates[1];
    out->attributeModDate = h.dates[2];
    out->accessDate = h.dates[3];
    out->backupDate = h.dates[4];
    std::memcpy(out->finderInfo, h.finderInfo, kFinderInfoSize);
    std::memcpy(out->extFinderInfo, h.extFinderInfo, kFinderInfoSize);
    std::memcpy(out->bsdInfo, h.bsdInfo, kBsdInfoSize);
    out->data.length = h.dataLength;
    out->resource.length = h.resourceLength;
    const char* at = buffer.Data() + sizeof h;
    out->data.pieces.resize(h.dataPieces);
    if (h.dataPieces) std::memcpy(out->data.pieces.data(), at, h.dataPieces * sizeof(HfsForkPiece));
    at += h.dataPieces * sizeof(HfsForkPiece);
    out->resource.pieces.resize(h.resourcePieces);
    if (h.resourcePieces) std::memcpy(out->resource.pieces.data(), at, h.resourcePieces * sizeof(HfsForkPiece));
    return true;
}

int SetHfsRecord(QuarnellNodeObject* node, const HfsNodeRecord& r) {
    StoredHeader h{};
    h.plus = r.plus;
    h.privateData = r.privateData;
    h.catalogId = r.catalogId;
    h.flags = r.flags;
    h.finderFlags = r.finderFlags;
    const uint32_t dates[5] = {r.createDate, r.modifyDate, r.attributeModDate, r.accessDate, r.backupDate};
    std::memcpy(h.dates, dates, sizeof dates);
    std::memcpy(h.finderInfo, r.finderInfo, kFinderInfoSize);
    std::memcpy(h.extFinderInfo, r.extFinderInfo, kFinderInfoSize);
    std::memcpy(h.bsdInfo, r.bsdInfo, kBsdInfoSize);
    h.dataLength = r.data.length;
    h.resourceLength = r.resource.length;
    h.dataPieces = static_cast<uint32_t>(r.data.pieces.size());
    h.resourcePieces = static_cast<uint32_t>(r.resource.pieces.size());
    const size_t bytes = sizeof h + (r.data.pieces.size() + r.resource.pieces.size()) * sizeof(HfsForkPiece);
    _bufferPtr<char> buffer(static_cast<int>(bytes));
    // Nothing of the node has changed yet, so a failed allocation leaves its former record as it
    // was.
    if (buffer.Capacity() != static_cast<int>(bytes)) return kErrNoMemory;
    char* at = buffer.Data();
    std::memcpy(at, &h, sizeof h);
    at += sizeof h;
    if (!r.data.pieces.empty()) std::memcpy(at, r.data.pieces.data(), r.data.pieces.size() * sizeof(HfsForkPiece));
    at += r.data.pieces.size() * sizeof(HfsForkPiece);
    if (!r.resource.pieces.empty())
        std::memcpy(at, r.resource.pieces.data(), r.resource.pieces.size() * sizeof(HfsForkPiece));
    // Only the buffers are replaced: runs named by a record that was here before are not given
    // back, so their holder has to release them first.
    if (r.plus) {
        node->EditExtras().hfsPlusRecord = buffer;
        node->EditExtras().hfsRecord = _bufferPtr<char>(0);
    } else {
        node->EditExtras().hfsRecord = buffer;
        node->EditExtras().hfsPlusRecord = _bufferPtr<char>(0);
    }
    return kErrSuccess;
}

void ClearHfsRecord(QuarnellNodeObject* node) {
    if (node->Extras().hfsRecord.Capacity() > 0) node->EditExtras().hfsRecord = _bufferPtr<char>(0);
    if (node->Extras().hfsPlusRecord.Capacity() > 0) node->EditExtras().hfsPlusRecord = _bufferPtr<char>(0);
}

}  // namespace volumefs
