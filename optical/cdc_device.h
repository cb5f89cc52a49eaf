// The device layer: the process-wide list of CD/DVD drives, their transport
// handles, and the one request record through which every SCSI/MMC command of
// the system travels.
//
// Transports on this platform: SG_IO on the optical drives of Linux
// (/dev/sr*), and the emulated MMC drive of optical/emulated/ when the
// environment variable QUARNELL_EMULATED_DRIVES is set (then only emulated
// drives are listed). The Windows kernel-driver and ASPI transports do not
// exist here; their kinds keep their numbers so that drive records mean the
// same everywhere.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <cstdint>

#include "common/array.h"
#include "optical/cdc_sense.h"

// Transport kinds of a handle record.
inline constexpr int kCdcTransportDriver = 0;       // Windows kernel driver: not built here
inline constexpr int kCdcTransportPassThrough = 1;  // SG_IO on a Linux optical drive
inline constexpr int kCdcTransportAspi = 2;         // Windows 9x ASPI: not built here
inline constexpr int kCdcTransportEmulated = 3;     // our emulated MMC drive

// Fixed values of every request.
inline constexpr uint32_t kCdcRequestSize = 52;  // the size field's value, whatever the host's pointer width
inline constexpr uint32_t kCdcTimeoutSeconds = 7200;
inline constexpr uint32_t kCdcSenseLength = 18;
inline constexpr uint32_t kCdcMaxCdbLength = 16;
inline constexpr uint32_t kCdcDirectionIn = 0;   // drive to host
inline constexpr uint32_t kCdcDirectionOut = 1;  // host to drive

// Completion status in the request's status field (SRB status convention).
inline constexpr uint32_t kCdcStatusSuccess = 0x01;
inline constexpr uint32_t kCdcStatusError = 0x04;
inline constexpr uint32_t kCdcStatusDataOverrun = 0x12;  // also underrun: fewer bytes than announced
inline constexpr uint32_t kCdcStatusAutosenseValid = 0x80;
inline constexpr uint32_t kCdcStatusFlagBits = 0xC0;  // cleared before a status is compared

// The largest transfer of one command when the transport gives no limit.
inline constexpr uint32_t kCdcDefaultMaxTransfer = 65536;

inline constexpr const char* kCdcUnknownDriveName = "Unknown CD-ROM Driver";

// One SCSI request. A builder zero-fills it on its stack, sets the fields,
// calls CdcExecute and reads status, sense and data afterwards.
struct _CDC_REQUEST {
    uint32_t size;        // always kCdcRequestSize
    uint32_t status;      // out: kCdcStatus* value
    uint32_t timeout;     // seconds
    uint32_t direction;   // kCdcDirectionIn or kCdcDirectionOut
    uint32_t dataLength;  // bytes of data
    void* data;           // data buffer, or null
    uint32_t senseLength; // bytes of sense buffer (18, or 0 for none)
    uint8_t* sense;       // sense buffer, filled after the command
    uint32_t cdbLength;   // 6, 10 or 12 (at most 16)
    uint8_t cdb[kCdcMaxCdbLength];
};

// What carries a request to one drive. Each way of reaching drives (SG_IO,
// the emulated drive) is one implementation; the handle owns it.
class CdcTransport {
public:
    virtual ~CdcTransport() = default;
    // True when the request was carried out (its outcome is in status and
    // sense); false when it could not be (malformed request, system failure).
    virtual bool Execute(_CDC_REQUEST* request) = 0;
    // True when another program or burn holds the drive, so it cannot be
    // written now, whatever disc it has.
    virtual bool InUseElsewhere() const { return false; }
};

// The transport handle of one drive, made by CdcAddDevice and owned by the
// layer together with whoever shares it (CdcGetDeviceList's owners): it
// goes, and its transport closes the drive, with the last of them.
struct _CDC_HANDLE1 {
    int kind;         // kCdcTransport*: what the drive record says about the drive
    uint32_t handle;  // pass-through: the open file descriptor; emulated: the drive's number
    std::unique_ptr<CdcTransport> transport;
    // The sense of the last command carried out with a sense buffer, so a
    // caller that only learnt "failed" can still say why. One thread drives a
    // handle at a time.
    CdcSense lastSense{};
    // Set once the layer let go of the handle while another owner still
    // shared it (a shutdown under a read that hangs): a command under way
    // ends as the drive answers it, and none is carried from then on.
    std::atomic<bool> closed{false};
};

// Shares of drive handles: each handle lives while one of these holds it.
using CdcDriveOwners = std::vector<std::shared_ptr<_CDC_HANDLE1>>;

// One drive of the drive list, copied by value into the callers' own lists.
struct _CDC_CDROM_INFO {
    _CDC_HANDLE1* handle;
    uint32_t maxTransfer;  // largest data transfer of one command, in bytes
    char name[64];         // INQUIRY vendor and product, then the device in brackets
};

// Chooses the transport and starts the layer; takes one reference of the drive
// list, as a first CdcScanDevices does (the program gives it back when no
// window needs the drives). A second call first shuts the layer down.
void CdcInitialize();

// Lets go of every drive and empties both lists; the layer is uninitialised
// afterwards. A drive another owner still shares stays open until that owner
// lets go, but carries no further command.
void CdcShutdown();

// True once CdcInitialize has run (and CdcShutdown has not).
bool CdcIsInitialized();

// Takes one reference of the drive list; the first reference finds and opens
// the drives. Safe to call from several threads. Answers the start of the
// layer the reference belongs to, for CdcReleaseDevices.
uint64_t CdcScanDevices();

// Gives one reference back; the last one lets go of the drives and empties
// the list. A release without a matching scan is ignored, and so is one of a
// reference taken before the layer was last shut down (started names the
// start CdcScanDevices answered; without it, the current one).
void CdcReleaseDevices();
void CdcReleaseDevices(uint64_t started);

// Empties list and appends a copy of every drive record in list order. With
// owners, also shares each listed handle there (in the same order), so the
// handles outlive a shutdown that comes while they are in use.
bool CdcGetDeviceList(_Array<_CDC_CDROM_INFO>& list, CdcDriveOwners* owners = nullptr);

// A share of the listed drive's handle; empty when the list holds it no more.
std::shared_ptr<_CDC_HANDLE1> CdcShareDrive(const _CDC_HANDLE1* drive);

// What the last scan found wrong with the drives it was told of (an emulated
// drive whose description or disc could not be used), one text a drive, so
// the programs can say why a drive has no disc.
std::vector<std::string> CdcScanProblems();

// Passes the request to the drive's transport. True when the transport carried
// the request out (whether the command succeeded is in status and sense);
// false when it could not (no handle, unknown kind, malformed request, system
// call failure).
bool CdcExecute(_CDC_HANDLE1* drive, _CDC_REQUEST* request);

// Whether another program or burn holds the drive (CdcTransport::InUseElsewhere).
bool CdcDriveInUse(const _CDC_HANDLE1* drive);
