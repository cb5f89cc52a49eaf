/*
 * Wraps the drive service's calls, turning its numeric answers and packed info block into bools,
 * strings and entries for the front ends. Listing and lookups fetch the drive ids first, then
 * query each drive needed through a DriveInfoBuffer; no ids are kept between calls, so a number or
 * letter is resolved against a fresh list. MountJob does its checks, verification and password
 * prompt before the one call that touches the drive, and records the reason for a failure beside
 * the coarser error code it returns.
 */
#include "document/virtual_drives.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/array.h"
#include "common/byte_order.h"
#include "containers/track_layout.h"
#include "containers/uif_file.h"
#include "containers/uif_writer.h"
#include "optical/qvd_protocol.h"
#include "optical/virtual_drive.h"

namespace {

struct DriveInfoBuffer {
    uint8_t bytes[kQvdDriveInfoBytes];

    // Clears the block first, so a buffer reused in a loop carries nothing over from the previous
    // drive. The first four bytes tell the service how large the block is.
    bool Query(uint32_t id) {
        std::memset(bytes, 0, sizeof(bytes));
        PutLe32(bytes, sizeof(bytes));
        return VirtualDriveQuery(id, bytes);
    }
    char Letter() const { return static_cast<char>(bytes[kDriveInfoLetter]); }
    // The text at the offset held at field, or empty when there is none or
    // it does not end inside the buffer.
    std::string Text(size_t field) const {
        const uint32_t at = ReadLe32(bytes + field);
        // The lower bound rejects offsets into the fixed fields, 0 among them; the upper one keeps
        // memchr's length from wrapping below zero.
        if (at < kDriveInfoTexts || at >= sizeof(bytes)) return {};
        const void* end = std::memchr(bytes + at, 0, sizeof(bytes) - at);
        return end ? std::string(reinterpret_cast<const char*>(bytes + at)) : std::string();
    }
};

// Changes ASCII letters only, whatever the locale; 0, which stands for no letter, passes through
// unchanged.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool NeedsRoot(int status) { return status == EACCES || status == EPERM; }

struct VerifyBridge {
    std::function<bool(uint64_t, uint64_t)> step;
};

// Swaps the counters, since the verifier gives the total first and the step takes the done count
// first. Returns 1 to go on and 0 to stop.
uint8_t VerifyStep(void* user, uint64_t total, uint64_t done) {
    return static_cast<VerifyBridge*>(user)->step(done, total) ? 1 : 0;
}

}  // namespace

bool ParseDriveNumber(const std::string& text, uint32_t& number) { return ParseDecOrHex(text, number); }

bool ConnectVirtualDrives(std::string& problem) {
    if (VirtualDriveAvailable || VirtualDriveInitialize() == 1) return true;
    problem = VirtualDriveProblem();
    return false;
}

bool ListVirtualDrives(std::vector<VirtualDriveEntry>& drives) {
    drives.clear();
    _Array<unsigned int> ids;
    if (!VirtualDriveList(ids)) return false;
    DriveInfoBuffer info;
    for (unsigned int id : ids) {
        VirtualDriveEntry entry;
        entry.id = id;
        // A drive that gives no answer still gets an entry, so positions in this list match the
        // numbers FindVirtualDriveByNumber takes.
        entry.described = info.Query(id);
        if (entry.described) {
            entry.letter = info.Letter();
            entry.imagePath = info.Text(kDriveInfoPath);
            entry.device = info.Text(kDriveInfoDevice);
        }
        drives.push_back(std::move(entry));
    }
    return true;
}

bool FindVirtualDriveByNumber(uint32_t number, uint32_t& id) {
    _Array<unsigned int> ids;
    if (!VirtualDriveList(ids)) return false;
    if (number < 1 || number > static_cast<uint32_t>(ids.Count())) return false;
    // Numbers start at 1, so drive 1 is ids[0]. The id is stored before the query, so it may have
    // changed even when the answer is false.
    id = ids[static_cast<int>(number) - 1];
    DriveInfoBuffer info;
    return info.Query(id);
}

bool FindVirtualDriveByLetter(char letter, uint32_t& id) {
    _Array<unsigned int> ids;
    if (!VirtualDriveList(ids)) return false;
    DriveInfoBuffer info;
    // The first match in the service's order wins. Drives without a letter are passed over, so
    // searching for letter 0 finds nothing.
    for (unsigned int drive : ids)
        if (info.Query(drive) && info.Letter() != 0 && Upper(info.Letter()) == Upper(letter)) {
            id = drive;
            return true;
        }
    return false;
}

bool SetVirtualDriveCount(uint32_t count) { return VirtualDriveSetCount(count); }

// --- drive letters and the service's options ---

bool SetVirtualDriveLetter(uint32_t id, char letter) {
    DriveInfoBuffer info;
    if (!info.Query(id)) return false;
    info.bytes[kDriveInfoLetter] = static_cast<uint8_t>(Upper(letter));
    return VirtualDriveSetInfo(info.bytes);
}

bool UnmountAllVirtualDrives() { return VirtualDriveUnmountAll() != 0; }
bool VirtualDriveAutoMount() { return VirtualDriveGetAutoMount() != 0; }
// The two option setters count 0 as success, the reverse of VirtualDriveUnmountAll above.
bool SetVirtualDriveAutoMount(bool on) { return VirtualDriveSetAutoMount(on ? 1 : 0) == 0; }
bool VirtualDriveAutoVerify() { return VirtualDriveGetAutoVerify() != 0; }
bool SetVirtualDriveAutoVerify(bool on) { return VirtualDriveSetAutoVerify(on ? 1 : 0) == 0; }

VirtualDriveState ReadVirtualDriveState() {
    VirtualDriveState state;
    state.reached = ConnectVirtualDrives(state.problem);
    if (!state.reached) return state;
    // A list that fails leaves drives empty while reached stays true.
    ListVirtualDrives(state.drives);
    state.autoMount = VirtualDriveAutoMount();
    state.autoVerify = VirtualDriveAutoVerify();
    return state;
}

bool IsNewerUifFormat(const std::string& path) {
    uint32_t version = 0, revision = 0;
    return IsUIFImage(path.c_str(), &version, &revision) && revision >= kNewestUifRevision;
}

EngineErrorCode MountJob::Fail(DriveJobProblem problem) {
    problem_ = problem;
    return problem == DriveJobProblem::DamagedImage ? kErrDamagedImage : kErrFailed;
}

EngineErrorCode MountJob::Execute() {
    std::error_code ec;
    const std::string path = std::filesystem::absolute(path_, ec).lexically_normal().string();
    if (ec) return Fail(DriveJobProblem::Failed);
    // Tested before the verification and the prompt, so nobody waits through those for a mount
    // that lacks access.
    if (access("/dev/loop-control", R_OK | W_OK) != 0) return Fail(DriveJobProblem::NeedsRoot);
    bool mounted = false;
    if (IsUIFImage(path.c_str(), nullptr, nullptr)) {
        // Report answers true when the job should stop, hence the negation: the step returns true
        // to continue.
        VerifyBridge bridge{[this, &path](uint64_t done, uint64_t total) {
            return !Report({JobPhase::Verifying, done, total, path});
        }};
        Report({JobPhase::Verifying, 0, 0, path});
        const bool verified = VerifyUIFImage(path.c_str(), VerifyStep, &bridge);
        Report({JobPhase::Preparing, 0, 0, path});
        // Cancelling also ends the verification early, so this comes before the verified test;
        // otherwise a cancel could be reported as a damaged image.
        if (CancelRequested()) return kErrCancelled;
        if (!verified) return Fail(DriveJobProblem::DamagedImage);
        // Lives outside the block below because the password gathered during Open is needed again
        // for the mount, after the image object is gone.
        PromptedQuery query(prompts_);
        bool opened = false;
        {
            CorvinUIFFile image;
            image.queryCallback = AnswerImageQuery;
            image.queryUser = &query;
            opened = image.Open(path.c_str(), "rb");
        }
        if (!opened) return Fail(DriveJobProblem::NotOpened);
        // The query's destructor wipes the password once the service has it.
        mounted = VirtualDriveMountWithPassword(drive_, path.c_str(), query.password) != 0;
    } else {
        mounted = VirtualDriveMount(drive_, path.c_str());
    }
    if (mounted) return kErrSuccess;
    return Fail(NeedsRoot(VirtualDriveLastStatus()) ? DriveJobProblem::NeedsRoot : DriveJobProblem::Failed);
}

EngineErrorCode UnmountJob::Execute() { return VirtualDriveUnmount(drive_) ? kErrSuccess : kErrFailed; }
