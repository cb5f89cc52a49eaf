// What the loads that compare an image's trees (ISO 9660, Joliet, UDF) ask
// of a node and of the image.
#pragma once

#include <cstdint>

class QuarnellControl;
class QuarnellNodeObject;

// Where a node's data start: a node read from an ISO 9660 or Joliet record
// lies where that record points, in front of any extended attribute record
// it names; other nodes' records are blank.
uint32_t NodeDataStart(const QuarnellNodeObject* node);

// The boot catalog's sector as the image's El Torito boot record names it;
// 0 when the image has none (or it cannot be read).
uint32_t BootCatalogSector(QuarnellControl& control);
