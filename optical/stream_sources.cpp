/*
 * Serves byte ranges of a stream buffer's runs on demand, one callback reading sectors of an
 * opened image and the other the bytes of a file node. Both recover their context from an integer,
 * refuse ranges outside the run before touching the destination, and return 0 or an error code.
 */
#include "optical/stream_sources.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "byteio/engine_error.h"
#include "byteio/sector_geometry.h"
#include "imagemodel/node_file.h"
#include "imagemodel/quarnell_control.h"

namespace {

// Sectors read straight into the destination per call.
constexpr uint32_t kSectorsPerRead = 64;

bool OutsideRun(const _CD_RUN* run, uint32_t blockSize, uint64_t offset, uint32_t count) {
    // The order matters: once offset is known not to exceed the run, the subtraction cannot wrap,
    // whereas offset + count could.
    return !run || count == 0 || offset > run->Bytes(blockSize) || run->Bytes(blockSize) - offset < count;
}

}  // namespace

int ImageSectorSource(_CD_RUN* run, uintptr_t context, void* destination, uint64_t offset, uint32_t count) {
    const auto* ctx = reinterpret_cast<const ImageSectorSourceContext*>(context);
    if (!ctx || !ctx->owner) return kErrFailed;
    QuarnellControl* owner = ctx->owner;
    const uint32_t sectorSize = owner->SectorSize();
    if (sectorSize == 0 || OutsideRun(run, sectorSize, offset, count)) return kErrFailed;
    auto* out = static_cast<uint8_t*>(destination);
    uint64_t sector = offset / sectorSize;
    uint32_t within = static_cast<uint32_t>(offset % sectorSize);
    std::vector<uint8_t> work;
    // With 2048-byte sectors, offset 3000 and count 5000 start 952 bytes into sector 1: 1096 bytes
    // come through work, 2048 go straight to out, and the last 1856 come through work again.
    while (count > 0) {
        if (sector >= ctx->sectorCount) {
            std::memset(out, 0, count);
            break;
        }
        const uint32_t at = ctx->firstSector + static_cast<uint32_t>(sector);
        if (within == 0 && count >= sectorSize) {
            const uint64_t whole = std::min<uint64_t>({count / sectorSize, ctx->sectorCount - sector, kSectorsPerRead});
            const uint32_t n = static_cast<uint32_t>(whole);
            if (int rc = owner->ReadSectorsTo(at, n, out)) return rc;
            out += size_t(n) * sectorSize;
            count -= n * sectorSize;
            sector += n;
            continue;
        }
        if (work.empty()) work.resize(sectorSize);
        if (int rc = owner->ReadSectorsTo(at, 1, work.data())) return rc;
        const uint32_t piece = std::min(count, sectorSize - within);
        std::memcpy(out, work.data() + within, piece);
        out += piece;
        count -= piece;
        within = 0;
        ++sector;
    }
    return 0;
}

int NodeFileDataSource(_CD_RUN* run, uintptr_t context, void* destination, uint64_t offset, uint32_t count) {
    const auto* ctx = reinterpret_cast<const NodeFileDataSourceContext*>(context);
    if (!ctx || !ctx->node) return kErrFailed;
    const uint32_t sectorSize = ctx->node->owner ? ctx->node->owner->SectorSize() : kUserDataSize;
    if (OutsideRun(run, sectorSize, offset, count)) return kErrFailed;
    // Clearing first gives the zeros after the node's data: with bytes 5000, offset 4096 and count
    // 2048, ReadData is asked for 904 bytes and 1144 stay zero.
    std::memset(destination, 0, count);
    if (offset >= ctx->bytes) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, ctx->bytes - offset));
    return ctx->node->ReadData(destination, offset, n);
}
