#include "imagemodel/tree_beside.h"

#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/node_object.h"
#include "imagemodel/quarnell_control.h"
#include "volumefs/el_torito.h"
#include "volumefs/iso_layout.h"

uint32_t NodeDataStart(const QuarnellNodeObject* node) {
    return node->startSector + (node->isoRecord.size() > 1 ? node->isoRecord[volumefs::kIsoRecordExtAttrAt] : 0);
}

uint32_t BootCatalogSector(QuarnellControl& control) {
    if (control.bootRecordSector != volumefs::kBootRecordSectorNumber) return 0;
    std::vector<uint8_t> sector(control.sectorSize);
    uint32_t catalog = 0;
    if (control.ReadSectorsTo(control.bootRecordSector, 1, sector.data()) != kErrSuccess ||
        volumefs::ParseBootRecord(sector, catalog) != 0)
        return 0;
    return catalog;
}
