// What the tool bar's size gauge shows for the page in force: the size label,
// the limit label and the gauge's range and position.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// The current image as the gauge reads it.
struct ImageFigures {
    uint64_t usedSectors = 0;
    uint32_t sectorSize = 2048;
    bool modified = false;
};

struct CapacityView {
    bool shown = false;  // false: the page has nothing to show (labels stay)
    QString sizeText;
    QString limitText;
    int maximum = 0;
    int position = 0;
};

// The sector counts the gauge switches at and runs to.
inline constexpr uint64_t kCdGaugeSectors = 360000;
inline constexpr uint64_t kDvdGaugeSectors = 5247000;

using TextLookup = std::function<QString(const char* id, const char* englishDefault)>;

// The data page's display of an image.
CapacityView DataImageCapacity(const ImageFigures& figures, const TextLookup& text);
