// SG_IO transport for the optical drives of Linux. The request translation,
// sense handling and status mapping are pure functions; the system call sits
// behind a replaceable function pointer so that the whole path can be run
// without a drive.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "optical/cdc_device.h"

namespace sgio {

// Sense bytes kept per command, as the request record carries them.
inline constexpr uint32_t kSenseAreaLength = 18;

// Fills header from request. senseArea (kSenseAreaLength bytes) is where the
// kernel writes the sense bytes; it starts with the caller's own sense bytes,
// so a command that returns none leaves them as they were. False when the
// request cannot be expressed (CDB length 0 or above 16, unknown direction).
bool TranslateRequest(const _CDC_REQUEST& request, uint8_t* senseArea, sg_io_hdr_t& header);

// Turns descriptor-format sense (response code 72h/73h) into the fixed format
// (70h/71h) that every reader of sense data expects: key in byte 2, ASC and
// ASCQ in bytes 12 and 13. Fixed-format sense is left alone.
void NormaliseSense(uint8_t* sense, uint32_t length);

// Reads the completed header: false when the command was not carried out
// (host or driver error, time-out, busy, or a CHECK CONDITION without sense,
// which would otherwise look like success); otherwise true with the request
// status: success, data underrun when fewer bytes moved than announced, or an
// error with the autosense flag.
bool MapOutcome(const sg_io_hdr_t& header, uint32_t* status);

// Copies the request's sense length (at most kSenseAreaLength) back.
void CopySenseBack(const uint8_t* senseArea, _CDC_REQUEST& request);

// The system call; tests put their own in its place.
using IoctlFunction = int (*)(int fd, sg_io_hdr_t* header);
IoctlFunction SetIoctlFunction(IoctlFunction function);  // returns the previous one

// One command through SG_IO on an open drive.
bool Execute(int fd, _CDC_REQUEST* request);

// A drive reached through SG_IO; owns the open descriptor.
class PassThroughTransport : public CdcTransport {
public:
    explicit PassThroughTransport(int fd) : fd_(fd) {}
    ~PassThroughTransport() override;
    PassThroughTransport(const PassThroughTransport&) = delete;
    PassThroughTransport& operator=(const PassThroughTransport&) = delete;
    bool Execute(_CDC_REQUEST* request) override { return sgio::Execute(fd_, request); }

private:
    int fd_;
};

// Largest transfer from a drive's queue limits (values in KiB and segments, 0
// when unknown): the smaller of the soft and hardware sector limits, further
// bounded by the segment count times the page size. Without usable limits the
// default transfer.
uint32_t MaxTransferFromQueue(uint64_t maxSectorsKb, uint64_t maxHwSectorsKb, uint64_t maxSegments,
                              uint64_t pageSize);

// An optical drive found in the block class folder of sysfs.
struct DriveCandidate {
    std::string name;        // "sr0"
    std::string devicePath;  // "/dev/sr0"
    uint32_t maxTransfer;
};

// Lists sr* entries of classBlockDir (normally /sys/class/block) in number
// order, each with its device node under devDir and its queue limits.
std::vector<DriveCandidate> FindOpticalDrives(const std::filesystem::path& classBlockDir,
                                              const std::filesystem::path& devDir);

// Where the device layer looks for drives: /sys/class/block and /dev, unless
// a test points it at folders of its own.
struct DeviceFolders {
    std::filesystem::path classBlock = "/sys/class/block";
    std::filesystem::path dev = "/dev";
};
DeviceFolders GetDeviceFolders();
DeviceFolders SetDeviceFolders(const DeviceFolders& folders);  // returns the previous ones

}  // namespace sgio
