// A disc in an emulated drive that takes 30 ms a read and, once told, holds
// its next read as a drive retrying a scratched sector does for minutes; the
// window tests that stop a job reading it share it: the disc opened from File
// > Open CD/DVD Driver, the drive held once the job has written a megabyte
// into its target folder, then the job's box told to stop.
#pragma once

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "tests/optical/optical_fixture.h"

class TISOMakerForm;

namespace heldtest {

// How long a stop may take to close the box on a busy machine (a sanitizer
// build beside a full test run took over 5 s); the drive holds its read
// until the test lets it go at kRescueMs, so a box that waits for the drive
// takes twice this bound and fails.
inline constexpr qint64 kCancelBoundMs = 15000;
// A test whose box waits for the drive is ended by letting the drive go.
inline constexpr qint64 kRescueMs = 30000;
inline constexpr uint64_t kHeldAfterBytes = 1 << 20;
inline constexpr size_t kBigBytes = 3 << 20;

// The disc: big.bin, whose read lasts a while on a drive that takes 30 ms a
// read, and a small file beside it. genisoimage writes it.
struct HeldDisc {
    std::filesystem::path source;  // big.bin as the disc holds it
    std::filesystem::path out;     // the folder the job writes into
    std::filesystem::path hold;    // while it exists the drive holds every read
    std::unique_ptr<opticaltest::EmulatedLayer> layer;

    explicit HeldDisc(const std::filesystem::path& dir);
    // Bytes of the largest file being written in the target folder, under
    // any name or none (an unnamed file its writer holds open).
    uint64_t Written() const;
};

// Opens the drive's disc in window through File > Open CD/DVD Driver; false
// (with the test failed) when it did not open.
bool OpenDriveDisc(TISOMakerForm& window);

// What the stop did.
struct CancelSeen {
    bool pressed = false;
    bool rescued = false;  // the box stayed until the drive was let go
    qint64 closedAfterMs = -1;
};

// Runs start, which returns once the job's box closed. Once the job has
// written a megabyte the drive holds its reads; once it holds one and box
// answers the box shown, stop is done on it once.
CancelSeen StopOnAHeldRead(const HeldDisc& disc, const std::function<QWidget*()>& box,
                           const std::function<void(QWidget&)>& stop, const std::function<void()>& start);

}  // namespace heldtest
