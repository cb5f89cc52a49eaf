/*
 * Takes a CDB request from the host and answers it out of the state that a DriveSpec set up.
 * Execute checks the request's shape, serves any read delay, then takes lock_, picks a table entry
 * and lets its handler fill a CommandContext. Status, sense and the log line all come from that
 * context afterwards, so a handler touches only the context and DriveState. The fault setters and
 * queries take the same lock_, which is not recursive: code running under Execute's lock must not
 * call them.
 */
#include "optical/emulated/emulated_drive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "optical/cdc_sense.h"
#include "optical/mmc_codes.h"

namespace emulated {
namespace {

void WriteSense(const CommandContext& context, _CDC_REQUEST& request) {
    if (request.sense == nullptr || request.senseLength == 0) return;
    CdcSense sense;
    sense.key = context.senseKey;
    sense.asc = context.asc;
    sense.ascq = context.ascq;
    sense.infoValid = context.infoValid;
    sense.info = context.info;
    CdcEncodeFixedSense(sense, request.sense, request.senseLength);
}

// How often a held read looks whether its mark is gone.
constexpr auto kHoldPoll = std::chrono::milliseconds(20);

bool Marked(const std::string& mark) { return access(mark.c_str(), F_OK) == 0; }

// A read held by its mark file waits until the file goes (or the cap
// passed), as a drive that retries one sector for minutes.
void HoldWhileMarked(const std::string& mark) {
    // A steady clock keeps the cap right when the wall time is changed. The cap is looked at
    // between sleeps, so a wait may run over it by about one poll.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxHoldReadMs);
    while (Marked(mark) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kHoldPoll);
}

}  // namespace

// Both ends of a range count: {10, 12} covers blocks 10, 11 and 12. Ranges may overlap or stand in
// any order, since the first hit decides.
bool DriveState::IsUnreadable(uint32_t block) const {
    for (const auto& range : unreadable)
        if (block >= range.first && block <= range.second) return true;
    return false;
}

// Decodes bytes 2 to 4 of the kept page afresh at each call, so a changed page counts from the
// next command on. The constructor's page has 01 04 08 there: write type 1, no test write, no next
// session, data and not audio, block type 8.
WriteMode DriveState::CurrentWriteMode() const {
    WriteMode mode;
    mode.writeType = writePage[2] & 0x0F;
    mode.testWrite = (writePage[2] & 0x10) != 0;
    // Both top bits must be set: 0xC0 gives 3 and allows a next session, while 0x40 gives 1 and
    // does not.
    mode.nextSession = (writePage[3] >> 6) == 3;
    mode.audio = (writePage[3] & 0x04) == 0;
    mode.dataBlockType = writePage[4] & 0x0F;
    return mode;
}

// A reading drive has no recorder and keeps its disc. Otherwise the old view is destroyed here, so
// no pointer into it may be held across the call.
void DriveState::RefreshView() {
    if (!recorder) return;
    std::string error;
    disc = recorder->ReadView(error);
}

// Only marks the context; the handler has to return by itself. Execute ignores the transferred
// count once failed is set.
void CommandContext::Fail(uint8_t key, uint8_t code, uint8_t qualifier) {
    failed = true;
    senseKey = key;
    asc = code;
    ascq = qualifier;
}

void CommandContext::FailAt(uint8_t key, uint8_t code, uint8_t qualifier, uint32_t block) {
    Fail(key, code, qualifier);
    infoValid = true;
    info = block;
}

// Two limits cut an answer, and only one is an error. With length 40 and allocation 20, a 20-byte
// buffer gets 20 bytes and no overrun, while a 16-byte buffer gets 16 and sets overrun. Bytes go
// in after those already sent, so calls may follow one another.
void CommandContext::Reply(const uint8_t* bytes, uint32_t length, uint32_t allocation) {
    const uint32_t wanted = std::min(length, allocation);
    const uint32_t room = dataInCapacity - transferred;
    const uint32_t sent = std::min(wanted, room);
    // A request without inbound data has a null dataIn and no capacity; sent is then 0 and the
    // copy is skipped.
    if (sent != 0) std::memcpy(dataIn + transferred, bytes, sent);
    transferred += sent;
    if (sent < wanted) overrun = true;
}

// Gives all of the length or nothing. Comparing the remaining room, rather than adding length to
// transferred, cannot wrap as long as transferred stays within the capacity. The bytes count as
// sent at once, so the caller must fill them all.
uint8_t* CommandContext::Next(uint32_t length) {
    if (dataInCapacity - transferred < length) {
        overrun = true;
        return nullptr;
    }
    uint8_t* at = dataIn + transferred;
    transferred += length;
    return at;
}

// A disc or log that cannot be opened leaves its reason in loadError_ and the drive is still
// built. The text from the spec is stored first, so later steps can replace it.
EmulatedDrive::EmulatedDrive(const DriveSpec& spec) {
    state_.vendor = spec.vendor;
    state_.product = spec.product;
    state_.revision = spec.revision;
    state_.notReady = spec.notReady;
    state_.unitAttention = spec.unitAttention;
    state_.noCdRead = spec.noCdRead;
    state_.unreadable = spec.unreadable;
    slowReadMs_ = spec.slowReadMs;
    holdRead_ = spec.holdRead;
    loadError_ = spec.error;
    if (!spec.log.empty()) {
        // O_APPEND puts each write at the file's end, so an existing log is continued; O_NOFOLLOW
        // refuses a path whose last part is a symbolic link.
        logFd_ = open(spec.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (logFd_ < 0) loadError_ = "cannot open the log " + spec.log;
    }
    if (spec.recorder) {
        // A fresh drive writes track at once, Mode 1, and closes the disc.
        const uint8_t page[] = {0x05, 0x32, 0x01, 0x04, 0x08};
        std::memcpy(state_.writePage, page, sizeof(page));
        state_.writePage[14] = 0;
        state_.writePage[15] = 150;
        state_.writeFaults.writeErrorAt = spec.writeErrorAt;
        state_.writeFaults.underrunAt = spec.underrunAt;
        state_.opcFailPending = spec.opcFail;
        state_.longWritesLeft = spec.longWrites;
        state_.failOpcode = spec.failOpcode;
        state_.swapAt = spec.swapAt;
        RecorderSpec recorder{spec.recordable, spec.capacity, spec.disc, spec.finalSession, spec.store};
        // If no recorder comes back, RefreshView does nothing and the drive stays without a disc,
        // with storeInUse_ there for Open to fill.
        state_.recorder = RecorderDisc::Open(recorder, loadError_, &storeInUse_);
        state_.RefreshView();
        return;
    }
    if (spec.disc.empty()) return;
    // The size test keeps substr from throwing on names under four characters. Only A to Z are
    // folded, whatever the locale, so "DISC.CUE" opens as a cue sheet; any other ending is opened
    // as an ISO image.
    std::string suffix = spec.disc.size() >= 4 ? spec.disc.substr(spec.disc.size() - 4) : "";
    for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (suffix == ".cue")
        state_.disc = EmulatedDisc::OpenCue(spec.disc, loadError_);
    else
        state_.disc = EmulatedDisc::OpenIso(spec.disc, spec.media, loadError_);
}

EmulatedDrive::~EmulatedDrive() {
    if (logFd_ >= 0) close(logFd_);
}

// Runs under lock_, after the handler. Six zero CDB bytes without data that succeed give
// "000000000000 0 ok".
void EmulatedDrive::Log(const _CDC_REQUEST& request, const CommandContext& context) {
    std::string line;
    char hex[4];
    for (uint32_t i = 0; i < request.cdbLength; ++i) {
        snprintf(hex, sizeof(hex), "%02x", request.cdb[i]);
        line += hex;
    }
    line += " " + std::to_string(request.dataLength);
    if (context.failed) {
        char sense[24];
        snprintf(sense, sizeof(sense), " sense %x %02x %02x", context.senseKey, context.asc, context.ascq);
        line += sense;
    } else {
        line += " ok";
    }
    // Only the list in memory is trimmed, oldest line first; the log file keeps growing.
    if (log_.size() >= kMaxLogLines) log_.erase(log_.begin());
    log_.push_back(line);
    if (logFd_ >= 0) {
        line += "\n";
        if (write(logFd_, line.data(), line.size()) < 0) {
            // A log that cannot be written does not stop the drive.
        }
    }
}

void EmulatedDrive::HoldRead() {
    if (!Marked(holdRead_)) return;
    // The first read to wait makes the sign, the last to leave removes it:
    // reads of several callers may wait at once.
    const std::string sign = holdRead_ + kHeldReadSuffix;
    {
        // Count and file change under one lock; otherwise a leaving read could delete the sign a
        // new one had just made. With two reads the count goes 0, 1, 2, 1, 0: the file is made at
        // the first step and removed at the last. The wait itself is outside the lock, so more
        // reads can join.
        std::lock_guard<std::mutex> guard(holdLock_);
        if (heldReads_++ == 0) {
            const int fd = open(sign.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd >= 0) close(fd);
        }
    }
    HoldWhileMarked(holdRead_);
    std::lock_guard<std::mutex> guard(holdLock_);
    if (--heldReads_ == 0) unlink(sign.c_str());
}

// Requests refused with false are neither counted nor logged. A command that fails still returns
// true, and the caller learns of it from status and sense.
bool EmulatedDrive::Execute(_CDC_REQUEST* request) {
    if (request == nullptr || request->cdbLength == 0 || request->cdbLength > kCdcMaxCdbLength) return false;
    const bool hasData = request->data != nullptr && request->dataLength != 0;
    if (hasData && request->dataLength > kEmulatedMaxTransfer) return false;
    if (hasData && request->direction != kCdcDirectionIn && request->direction != kCdcDirectionOut) return false;
    // The wait of a slow read holds the caller, not the drive's other users.
    const bool read = request->cdb[0] == mmc::kRead10 || request->cdb[0] == mmc::kReadCd;
    if (read && slowReadMs_ != 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowReadMs_));
    if (read && !holdRead_.empty()) HoldRead();

    std::lock_guard<std::mutex> guard(lock_);
    ++commands_;
    last_ = RecordedCommand{};
    last_.size = request->size;
    last_.timeout = request->timeout;
    last_.direction = request->direction;
    last_.dataLength = request->dataLength;
    last_.senseLength = request->senseLength;
    last_.cdbLength = request->cdbLength;
    last_.hasData = request->data != nullptr;
    last_.hasSense = request->sense != nullptr;
    // The whole CDB field is copied; last_.cdbLength tells how many of its bytes count.
    std::memcpy(last_.cdb, request->cdb, kCdcMaxCdbLength);

    const bool in = hasData && request->direction == kCdcDirectionIn;
    const bool out = hasData && request->direction == kCdcDirectionOut;
    CommandContext context{request->cdb,
                           in ? static_cast<uint8_t*>(request->data) : nullptr,
                           in ? request->dataLength : 0,
                           out ? static_cast<const uint8_t*>(request->data) : nullptr,
                           out ? request->dataLength : 0};
    const CommandEntry* entry = FindCommand(request->cdb[0]);
    if (entry == nullptr) entry = FindRecorderCommand(request->cdb[0]);
    // The first matching check answers, so order matters. The length check lets handlers index the
    // CDB up to their table length. INQUIRY neither reports nor clears a unit attention. A missing
    // disc comes before a drive that is not ready.
    if (entry == nullptr) {
        context.Fail(mmc::kSenseIllegalRequest, mmc::kAscInvalidOpcode, 0);
    } else if (request->cdbLength < entry->cdbLength) {
        context.Fail(mmc::kSenseIllegalRequest, mmc::kAscInvalidField, 0);
    } else if (entry->opcode != mmc::kInquiry && state_.unitAttention) {
        state_.unitAttention = false;  // reported once, as a drive does
        context.Fail(mmc::kSenseUnitAttention, mmc::kAscMediumChanged, 0);
    } else if (entry->needsDisc && !state_.DiscPresent()) {
        context.Fail(mmc::kSenseNotReady, mmc::kAscNoMedium, state_.trayOpen ? mmc::kAscqTrayOpen : mmc::kAscqTrayClosed);
    } else if (entry->needsDisc && state_.notReady) {
        context.Fail(mmc::kSenseNotReady, mmc::kAscNotReady, mmc::kAscqBecomingReady);
    } else if (state_.failOpcode && *state_.failOpcode == request->cdb[0]) {
        // One-shot, and used up only by a command that passed all the checks above.
        state_.failOpcode.reset();
        context.Fail(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
    } else {
        entry->handler(state_, context);
    }

    Log(*request, context);
    if (context.failed) {
        WriteSense(context, *request);
        request->status = kCdcStatusError | (request->sense != nullptr ? kCdcStatusAutosenseValid : 0);
    } else {
        // An inbound command that fills less than the buffer gets the overrun status too: 36 bytes
        // into a buffer of 252 reports it although the data is good.
        const bool underrun = in && context.transferred < request->dataLength;
        request->status = context.overrun || underrun ? kCdcStatusDataOverrun : kCdcStatusSuccess;
    }
    return true;
}

void EmulatedDrive::SetNotReady(bool notReady) {
    std::lock_guard<std::mutex> guard(lock_);
    state_.notReady = notReady;
}

void EmulatedDrive::RaiseUnitAttention() {
    std::lock_guard<std::mutex> guard(lock_);
    state_.unitAttention = true;
}

// A reversed range, or one beyond the limit, is dropped without a word to the caller.
void EmulatedDrive::AddUnreadable(uint32_t first, uint32_t last) {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_.unreadable.size() < kMaxUnreadableRanges && first <= last) state_.unreadable.emplace_back(first, last);
}

void EmulatedDrive::RemoveDisc() {
    std::lock_guard<std::mutex> guard(lock_);
    state_.disc.reset();
    state_.recorder.reset();
}

std::string EmulatedDrive::LoadError() const {
    std::lock_guard<std::mutex> guard(lock_);
    return loadError_;
}

// Ignores the tray: a disc on an open tray still counts here, unlike in DiscPresent.
bool EmulatedDrive::HasDisc() const {
    std::lock_guard<std::mutex> guard(lock_);
    return state_.disc != nullptr || state_.recorder != nullptr;
}

std::vector<std::string> EmulatedDrive::CommandLog() const {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
}

std::string EmulatedDrive::DescribeRecordedDisc() const {
    std::lock_guard<std::mutex> guard(lock_);
    return state_.recorder ? state_.recorder->Describe() : std::string();
}

// The lock is held for the whole dump, so the disc cannot change under it and commands wait until
// it ends.
bool EmulatedDrive::DumpIso(const std::string& path, std::string& error) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!state_.recorder) {
        error = "the drive is no recorder";
        return false;
    }
    return state_.recorder->DumpIso(path, error);
}

bool EmulatedDrive::DumpCue(const std::string& cuePath, std::string& error) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!state_.recorder) {
        error = "the drive is no recorder";
        return false;
    }
    return state_.recorder->DumpCue(cuePath, error);
}

RecordedCommand EmulatedDrive::LastCommand() const {
    std::lock_guard<std::mutex> guard(lock_);
    return last_;
}

uint64_t EmulatedDrive::CommandCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return commands_;
}

}  // namespace emulated
