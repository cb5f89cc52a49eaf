#include "ui/main/capacity_display.h"

#include <algorithm>

#include "ui/language/text_format.h"

CapacityView DataImageCapacity(const ImageFigures& figures, const TextLookup& text) {
    CapacityView view;
    view.shown = true;
    // A count this large cannot come from a real image, but the product
    // must not wrap in 64 bits either.
    const uint64_t sectors = std::min<uint64_t>(figures.usedSectors, UINT64_MAX / std::max<uint32_t>(figures.sectorSize, 1));
    const uint64_t mebibytes = sectors * figures.sectorSize / 1048576;
    view.sizeText = QString::fromStdString(
        FormatText(text("3", "Total Size: %dM").toStdString(), "Total Size: %dM", {mebibytes}));
    const bool cd = figures.usedSectors < kCdGaugeSectors;
    view.limitText = cd ? text("88", "Max. 700M (10G for DVD)") : text("87", "Max. 10G (DVD image)");
    view.maximum = static_cast<int>(cd ? kCdGaugeSectors : kDvdGaugeSectors);
    // The gauge stands full past its end rather than falling back to empty.
    view.position = static_cast<int>(std::min<uint64_t>(figures.usedSectors, static_cast<uint64_t>(view.maximum)));
    return view;
}
