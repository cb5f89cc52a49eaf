#include "imagemodel/loader_table.h"

#include <algorithm>
#include <vector>

#include "byteio/engine_error.h"
#include "byteio/sector_geometry.h"
#include "imagemodel/quarnell_control.h"
#include "volumefs/el_torito.h"

using namespace volumefs;

namespace {

// Sectors summed per read.
constexpr uint32_t kSumSectors = 64;
// Loaders that read themselves through their table are a few hundred KiB;
// a longer length is not summed (a hostile one would read the whole image).
constexpr uint64_t kMaxTabledLoaderBytes = uint64_t(64) << 20;

}  // namespace

int FindImageLoaderTable(QuarnellControl& control, uint32_t sector, std::span<const uint8_t> first,
                         uint64_t roomBytes, uint32_t& length) {
    length = 0;
    const BootInfoTable table = ReadBootInfoTable(first);
    if (table.pvdSector != kBootInfoPvdSector || table.loaderSector != sector || table.length == 0 ||
        table.length > std::min(roomBytes, kMaxTabledLoaderBytes)) {
        return kErrSuccess;
    }
    std::vector<uint8_t> buffer(size_t(kSumSectors) * kUserDataSize);
    uint32_t sum = 0;
    for (uint64_t offset = 0; offset < table.length;) {
        const uint64_t bytes = std::min<uint64_t>(table.length - offset, buffer.size());
        const uint32_t sectors = uint32_t((bytes + kUserDataSize - 1) / kUserDataSize);
        if (int rc = control.ReadSectorsTo(sector + uint32_t(offset / kUserDataSize), sectors, buffer.data()))
            return rc;
        sum = AddBootInfoChecksum(sum, std::span(buffer.data(), size_t(bytes)), offset);
        offset += bytes;
    }
    if (TableDescribesLoader(table, table.length, sum)) length = table.length;
    return kErrSuccess;
}
