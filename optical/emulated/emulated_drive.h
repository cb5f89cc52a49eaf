// An MMC drive of our own that serves a disc image, reached through the
// device layer like a real drive (one transport of the layer). It
// answers the reading and query commands the system sends, with the sense data
// a real drive gives, and lets a test put faults in its way: no disc, not
// ready, a pending unit attention, unreadable blocks. Commands live in one
// table (emulated_commands.cpp); the disc model is EmulatedDisc.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "optical/cdc_device.h"
#include "optical/mmc_codes.h"
#include "optical/emulated/drive_spec.h"
#include "optical/emulated/emulated_disc.h"
#include "optical/emulated/recorder_disc.h"

namespace emulated {

// Largest data transfer of one command, as a pass-through drive reports it.
inline constexpr uint32_t kEmulatedMaxTransfer = 65536;


// The write parameters page as a recorder keeps it: page code, length and
// the 50 bytes of the page.
inline constexpr uint32_t kWritePageBytes = 52;
inline constexpr size_t kMaxLogLines = 100000;

// Drive speeds in KB/s.
inline constexpr uint16_t kCdMaxReadSpeed = 7056;  // 40x
inline constexpr uint16_t kDvdMaxReadSpeed = 22160;  // 16x

struct CommandContext;

// What the drive keeps between commands. Guarded by the drive's lock.
struct DriveState {
    std::string vendor, product, revision;
    std::unique_ptr<EmulatedDisc> disc;  // the disc in the drive, also while the tray is open
    bool trayOpen = false;
    bool notReady = false;
    bool unitAttention = false;
    bool noCdRead = false;
    std::vector<std::pair<uint32_t, uint32_t>> unreadable;
    uint16_t readSpeed = 0xFFFF;
    uint16_t writeSpeed = 0xFFFF;

    // A recorder: its recordable disc (disc above is what of it can be read),
    // the write parameters page and the faults still to come.
    std::unique_ptr<RecorderDisc> recorder;
    uint8_t writePage[kWritePageBytes] = {};
    WriteFaults writeFaults;
    bool opcFailPending = false;
    uint32_t longWritesLeft = 0;
    std::optional<uint8_t> failOpcode;  // the next command with it fails
    std::optional<uint32_t> swapAt;     // a write reaching it meets a blank disc

    bool DiscPresent() const { return (disc || recorder) && !trayOpen; }
    bool IsUnreadable(uint32_t block) const;
    // The write parameters the kept page gives.
    WriteMode CurrentWriteMode() const;
    // Makes the readable view follow the recordable disc after a change.
    void RefreshView();
};

// The request as the drive saw it: what tests compare a builder's CDB with.
struct RecordedCommand {
    uint32_t size = 0, timeout = 0, direction = 0, dataLength = 0, senseLength = 0, cdbLength = 0;
    bool hasData = false, hasSense = false;
    uint8_t cdb[kCdcMaxCdbLength] = {};
};

class EmulatedDrive : public CdcTransport {
public:
    explicit EmulatedDrive(const DriveSpec& spec);
    ~EmulatedDrive() override;
    EmulatedDrive(const EmulatedDrive&) = delete;
    EmulatedDrive& operator=(const EmulatedDrive&) = delete;

    // The transport entry: false when the request cannot be carried (no CDB,
    // a CDB longer than 16 bytes, a transfer beyond the drive's limit);
    // otherwise true with status, sense and data filled as a drive does.
    bool Execute(_CDC_REQUEST* request) override;

    uint32_t MaxTransfer() const { return kEmulatedMaxTransfer; }

    // Faults and disc changes a test brings about.
    void SetNotReady(bool notReady);
    void RaiseUnitAttention();
    void AddUnreadable(uint32_t first, uint32_t last);
    void RemoveDisc();

    // Why the described disc could not be loaded ("" when it was, or none was
    // described).
    std::string LoadError() const;
    bool HasDisc() const;
    // The recorder's store is held by another drive (a burn of this program
    // or another): the drive shows no disc until it is made anew.
    bool InUseElsewhere() const override { return storeInUse_; }

    RecordedCommand LastCommand() const;
    uint64_t CommandCount() const;
    // One line per command since the drive was made (the last kMaxLogLines):
    // the CDB in hex, the data length, then "ok" or "sense K ASC ASCQ" in hex.
    std::vector<std::string> CommandLog() const;

    // The recorder's disc: its description ("" for a drive without one) and
    // its dumps.
    std::string DescribeRecordedDisc() const;
    bool DumpIso(const std::string& path, std::string& error) const;
    bool DumpCue(const std::string& cuePath, std::string& error) const;

private:
    void Log(const _CDC_REQUEST& request, const CommandContext& context);
    // A read that meets the holdread mark waits until the mark goes, with
    // the held sign beside the mark while any read waits.
    void HoldRead();

    mutable std::mutex lock_;
    DriveState state_;
    std::string loadError_;
    bool storeInUse_ = false;
    RecordedCommand last_;
    uint64_t commands_ = 0;
    int logFd_ = -1;
    uint32_t slowReadMs_ = 0;
    std::string holdRead_;
    std::mutex holdLock_;     // guards heldReads_ and the held sign's file
    uint32_t heldReads_ = 0;  // reads waiting on the mark now
    std::vector<std::string> log_;
};

// What a command handler sees of one request.
struct CommandContext {
    const uint8_t* cdb;
    uint8_t* dataIn;          // null unless the request moves data to the host
    uint32_t dataInCapacity;
    const uint8_t* dataOut;   // null unless the request moves data to the drive
    uint32_t dataOutLength;
    uint32_t transferred = 0;
    bool overrun = false;     // the answer did not fit the host's buffer
    bool failed = false;
    uint8_t senseKey = 0, asc = 0, ascq = 0;
    bool infoValid = false;
    uint32_t info = 0;

    void Fail(uint8_t key, uint8_t code, uint8_t qualifier);
    void FailAt(uint8_t key, uint8_t code, uint8_t qualifier, uint32_t block);
    // Sends min(length, allocation) bytes of an answer.
    void Reply(const uint8_t* bytes, uint32_t length, uint32_t allocation);
    // Room for the next length bytes of a streamed answer, or null (overrun).
    uint8_t* Next(uint32_t length);
};

using CommandHandler = void (*)(DriveState& state, CommandContext& context);

struct CommandEntry {
    uint8_t opcode;
    uint8_t cdbLength;
    bool needsDisc;  // NOT READY without a disc ready in the drive
    CommandHandler handler;
};

// The drive's command table entry for an operation code, or null; the
// recording commands have their own table.
const CommandEntry* FindCommand(uint8_t opcode);
const CommandEntry* FindRecorderCommand(uint8_t opcode);

// READ TRACK INFORMATION of a pressed disc: each track from its index 1 to
// its end, as the TOC gives it.
void PressedTrackInformation(const DriveState& state, CommandContext& context);

// MODE SENSE page 2Ah of a recorder: its write bits and write-speed table.
void RecorderCapabilities(const DriveState& state, CommandContext& context, uint8_t control);

}  // namespace emulated
