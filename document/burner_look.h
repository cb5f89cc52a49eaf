// What a burn dialog shows of a recorder and the disc in it, in one look:
// whether it writes CD media, its write speeds, its current profile, and
// whether a disc is ready, blank and erasable. Also the path that opens the
// disc in a drive of the device layer's list as an image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _CDC_HANDLE1;

struct BurnerLook {
    bool answered = false;  // the write capabilities came
    bool writesCdR = false, writesCdRw = false, testWrite = false;
    uint16_t maxWriteSpeed = 0;      // KB/s
    std::vector<uint16_t> speeds;    // the drive's write-speed table, KB/s
    uint16_t profile = 0;            // current profile, 0 when unknown
    bool discReady = false;          // ready, with disc information
    bool blank = false;
    bool erasable = false;
    bool inUse = false;              // another program or burn holds the recorder

    bool Records() const { return answered && (writesCdR || writesCdRw); }
    // The speed list counts in DVD steps for these profiles.
    bool DvdProfile() const;
};

BurnerLook LookAtBurner(_CDC_HANDLE1* drive);
// The drive answers TEST UNIT READY with ready (a disc is in and spun up).
bool DiscReady(_CDC_HANDLE1* drive);

// The image path that opens the disc in drive number (an index of the
// device layer's list) through the image readers.
std::string DiscImagePath(uint32_t driveNumber, uint32_t maxTransfer);
// True for a path DiscImagePath made (a document opened from a disc).
bool IsDiscImagePath(const std::string& path);
// The path as a window names it: a disc without the mark in front.
std::string ShownImagePath(const std::string& path);
