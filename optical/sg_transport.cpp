/*
 * Sends SCSI requests to Linux drives through the SG_IO ioctl and finds optical drives in a sysfs
 * block class folder. In Execute, TranslateRequest fills the kernel header, the current ioctl
 * function runs it, MapOutcome turns the result into a request status, and the sense bytes are
 * brought to fixed format and copied back. FindOpticalDrives is independent of that path and works
 * from the folders its caller passes. The ioctl function and the device folders are process-wide
 * and replaceable; the first is atomic, the second sits behind a lock.
 */
#include "optical/sg_transport.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <utility>

#include "optical/cdc_sense.h"
#include "optical/mmc_codes.h"

namespace sgio {
namespace {

// SCSI status bytes (reserved bit 0 masked off).
constexpr uint8_t kScsiGood = 0x00;
constexpr uint8_t kScsiCheckCondition = 0x02;
constexpr uint8_t kScsiConditionMet = 0x04;

// The kernel's driver status: 0 or "sense available" are normal outcomes.
constexpr unsigned kDriverOk = 0x00;
constexpr unsigned kDriverSense = 0x08;

// Queue limits beyond this are not believed.
constexpr uint64_t kMaxTransferCapKb = 16384;

int SystemIoctl(int fd, sg_io_hdr_t* header) { return ioctl(fd, SG_IO, header); }

std::atomic<IoctlFunction> g_ioctl{&SystemIoctl};

std::mutex g_foldersLock;
DeviceFolders g_folders;

uint64_t ReadSysNumber(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return 0;
    // The last byte stays zero after the read, so the digit loop ends inside the buffer.
    char text[32] = {};
    in.read(text, sizeof(text) - 1);
    uint64_t value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        // Tested before the multiplication, so that it cannot wrap. A value this large gives 0, as
        // a missing file does, and MaxTransferFromQueue takes 0 as not known.
        if (value > UINT64_MAX / 10 - 10) return 0;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    return value;
}

// "sr" followed by digits only; the number orders the drives.
bool ParseSrName(const std::string& name, unsigned long* number) {
    // At most 6 digits get through, so value cannot overflow.
    if (name.size() < 3 || name.size() > 8 || name.compare(0, 2, "sr") != 0) return false;
    unsigned long value = 0;
    for (size_t i = 2; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        value = value * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    *number = value;
    return true;
}

}  // namespace

// header keeps pointers into the request and senseArea, so both must outlive the ioctl, and
// senseArea must hold kSenseAreaLength bytes.
bool TranslateRequest(const _CDC_REQUEST& request, uint8_t* senseArea, sg_io_hdr_t& header) {
    if (request.cdbLength == 0 || request.cdbLength > kCdcMaxCdbLength) return false;
    std::memset(&header, 0, sizeof(header));
    header.interface_id = 'S';
    header.cmd_len = static_cast<unsigned char>(request.cdbLength);
    header.cmdp = const_cast<unsigned char*>(request.cdb);  // the kernel only reads it
    if (request.data != nullptr && request.dataLength != 0) {
        if (request.direction == kCdcDirectionIn)
            header.dxfer_direction = SG_DXFER_FROM_DEV;
        else if (request.direction == kCdcDirectionOut)
            header.dxfer_direction = SG_DXFER_TO_DEV;
        else
            return false;
        header.dxfer_len = request.dataLength;
        header.dxferp = request.data;
    } else {
        header.dxfer_direction = SG_DXFER_NONE;
    }
    std::memset(senseArea, 0, kSenseAreaLength);
    // The caller's bytes go in first, so CopySenseBack returns them unchanged when the kernel
    // writes no sense.
    if (request.sense != nullptr && request.senseLength != 0)
        std::memcpy(senseArea, request.sense, std::min(request.senseLength, kSenseAreaLength));
    header.sbp = senseArea;
    header.mx_sb_len = static_cast<unsigned char>(kSenseAreaLength);
    // Seconds become milliseconds; a product above UINT_MAX, as from 5,000,000 seconds, is held at
    // that limit instead of wrapping to a shorter wait.
    header.timeout = static_cast<unsigned>(std::min<uint64_t>(uint64_t{request.timeout} * 1000, UINT_MAX));
    return true;
}

void NormaliseSense(uint8_t* sense, uint32_t length) {
    if (length < 4) return;
    // The top bit is a flag, not part of the response code. Only the two descriptor codes are
    // rewritten; fixed-format sense stays as it is.
    const uint8_t code = sense[0] & 0x7F;
    if (code != mmc::kSenseDescriptorCurrent && code != mmc::kSenseDescriptorDeferred) return;
    const CdcSense decoded = CdcDecodeSense(sense, length);
    std::memset(sense, 0, length);
    CdcEncodeFixedSense(decoded, sense, length);
    // Sets the deferred code while keeping the valid bit, so that an error of an earlier command
    // is not taken for one of this command.
    if (code == mmc::kSenseDescriptorDeferred)
        sense[0] = static_cast<uint8_t>((sense[0] & mmc::kSenseInfoValid) | mmc::kSenseFixedDeferred);
}

// True means the drive gave an outcome, an error included, so callers of Execute must still look
// at the status. On false, Execute leaves the request's status and sense untouched.
bool MapOutcome(const sg_io_hdr_t& header, uint32_t* status) {
    if (header.host_status != 0) return false;
    const unsigned driver = header.driver_status & 0x0F;
    if (driver != kDriverOk && driver != kDriverSense) return false;
    const uint8_t scsi = header.status & 0xFE;
    // A positive resid means fewer bytes moved than asked for; the command still counts as carried
    // out, but under its own status.
    if (scsi == kScsiGood || scsi == kScsiConditionMet) {
        *status = header.resid > 0 ? kCdcStatusDataOverrun : kCdcStatusSuccess;
        return true;
    }
    // A check condition without sense bytes does not tell the cause, so it falls through to
    // failure.
    if (scsi == kScsiCheckCondition && header.sb_len_wr > 0) {
        *status = kCdcStatusError | kCdcStatusAutosenseValid;
        return true;
    }
    return false;
}

void CopySenseBack(const uint8_t* senseArea, _CDC_REQUEST& request) {
    if (request.sense == nullptr || request.senseLength == 0) return;
    std::memcpy(request.sense, senseArea, std::min(request.senseLength, kSenseAreaLength));
}

IoctlFunction SetIoctlFunction(IoctlFunction function) {
    return g_ioctl.exchange(function != nullptr ? function : &SystemIoctl);
}

bool Execute(int fd, _CDC_REQUEST* request) {
    if (request == nullptr || fd < 0) return false;
    uint8_t sense[kSenseAreaLength];
    sg_io_hdr_t header;
    if (!TranslateRequest(*request, sense, header)) return false;
    if (g_ioctl.load()(fd, &header) < 0) return false;
    uint32_t status = 0;
    if (!MapOutcome(header, &status)) return false;
    if (header.sb_len_wr >= 4) NormaliseSense(sense, kSenseAreaLength);
    CopySenseBack(sense, *request);
    request->status = status;
    return true;
}

PassThroughTransport::~PassThroughTransport() {
    if (fd_ >= 0) close(fd_);
}

uint32_t MaxTransferFromQueue(uint64_t maxSectorsKb, uint64_t maxHwSectorsKb, uint64_t maxSegments,
                              uint64_t pageSize) {
    // The smaller limit wins when both are known; with one at 0, the maximum picks the other.
    uint64_t kb = maxSectorsKb && maxHwSectorsKb ? std::min(maxSectorsKb, maxHwSectorsKb)
                                                 : std::max(maxSectorsKb, maxHwSectorsKb);
    if (kb == 0) return kCdcDefaultMaxTransfer;
    uint64_t bytes = std::min(kb, kMaxTransferCapKb) * 1024;
    // 128 segments of 4096 bytes cut a 1280 KB limit to 524288 bytes. Testing by division avoids a
    // product that could overflow.
    if (maxSegments != 0 && pageSize != 0 && maxSegments < bytes / pageSize) bytes = maxSegments * pageSize;
    return static_cast<uint32_t>(bytes);
}

std::vector<DriveCandidate> FindOpticalDrives(const std::filesystem::path& classBlockDir,
                                              const std::filesystem::path& devDir) {
    std::vector<std::pair<unsigned long, DriveCandidate>> found;
    std::error_code error;
    std::filesystem::directory_iterator it(classBlockDir, error), end;
    const long page = sysconf(_SC_PAGESIZE);
    // A folder that cannot be opened gives an empty list, and an error on the way ends the walk
    // with the drives found so far.
    for (; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        unsigned long number = 0;
        if (!ParseSrName(name, &number)) continue;
        const std::filesystem::path queue = it->path() / "queue";
        DriveCandidate drive;
        drive.name = name;
        drive.devicePath = (devDir / name).string();
        drive.maxTransfer = MaxTransferFromQueue(ReadSysNumber(queue / "max_sectors_kb"),
                                                 ReadSysNumber(queue / "max_hw_sectors_kb"),
                                                 ReadSysNumber(queue / "max_segments"),
                                                 page > 0 ? static_cast<uint64_t>(page) : 0);
        found.emplace_back(number, std::move(drive));
    }
    // Ordered by number and not by name, so sr2 comes before sr10.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DriveCandidate> drives;
    for (auto& entry : found) drives.push_back(std::move(entry.second));
    return drives;
}

DeviceFolders GetDeviceFolders() {
    std::lock_guard<std::mutex> guard(g_foldersLock);
    return g_folders;
}

DeviceFolders SetDeviceFolders(const DeviceFolders& folders) {
    std::lock_guard<std::mutex> guard(g_foldersLock);
    return std::exchange(g_folders, folders);
}

}  // namespace sgio
