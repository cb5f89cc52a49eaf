/*
 * Turns each drive operation into one request to the drive service and reduces the answer to
 * success or failure plus an errno value kept per thread. VirtualDriveInitialize must succeed
 * first: it finds or starts the service, stores the socket path and raises the flag that Send
 * checks. Requests then go through Send, which connects by the stored path, and both mount
 * variants meet in SendMount. The auto-mount and auto-verify options bypass the service and live
 * in the registry layer.
 */
#include "optical/virtual_drive.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/byte_order.h"
#include "containers/mount_record.h"
#include "optical/qvd_protocol.h"
#include "optical/qvd_socket.h"
#include "platform/registry.h"

std::atomic<uint8_t> VirtualDriveAvailable{0};

namespace {

// The service's socket stands in for the driver's control device; empty
// while closed.
std::mutex g_socketLock;
std::string g_socketPath;
// 1 once initialised: this platform keeps its options like the NT family.
std::atomic<uint8_t> g_platformNt{0};
thread_local std::string g_problem;
thread_local int g_lastStatus = 0;

std::string SocketPath() {
    // The path is copied out under the lock, so a request works on its own string even if another
    // thread closes the client meanwhile.
    std::lock_guard<std::mutex> hold(g_socketLock);
    return g_socketPath;
}

void SetSocketPath(std::string path) {
    std::lock_guard<std::mutex> hold(g_socketLock);
    g_socketPath = std::move(path);
}

constexpr const char* kManagerKey = "SOFTWARE\\CorvinDisc";
constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\qvdbus\\parameters";
constexpr const char* kAutoMountValue = "Disable_AutoMount";
constexpr const char* kAutoVerifyValue = "Disable_AutoVerify";

// The single way to the service. It sets g_lastStatus on each path, and output is written only on
// success, so callers can leave their own results alone when it returns false.
bool Send(QvdRequestKind kind, std::span<const uint8_t> input, uint32_t capacity, std::vector<uint8_t>* output) {
    if (!VirtualDriveAvailable) {
        g_lastStatus = ENODEV;
        return false;
    }
    QvdAnswer answer;
    const bool reached = QvdExchange(SocketPath(), kind, input, capacity, answer);
    g_lastStatus = answer.status;
    if (!reached || answer.status != 0) {
        // An exchange can fail without a status from the service; EIO keeps a failure from reading
        // as 0, which means success.
        if (g_lastStatus == 0) g_lastStatus = EIO;
        if (!answer.output.empty()) explicit_bzero(answer.output.data(), answer.output.size());
        return false;
    }
    if (output) *output = std::move(answer.output);
    return true;
}

std::vector<uint8_t> IdBytes(uint32_t value) {
    std::vector<uint8_t> bytes(4);
    PutLe32(bytes.data(), value);
    return bytes;
}

// Gives 0 only when the value exists and holds 0; a missing key, a missing value or a failed query
// counts as 1.
uint8_t ReadFlag(const char* keyPath, const char* value) {
    platform::RegKey key;
    if (platform::OpenRegistryKey(keyPath, key) != platform::kRegSuccess) return 1;
    uint32_t stored = 1;
    const long result = platform::QueryRegistryDword(key, value, stored);
    platform::CloseRegistryKey(key);
    return result != platform::kRegSuccess || stored != 0 ? 1 : 0;
}

long WriteFlag(const char* keyPath, const char* value, uint8_t state) {
    platform::RegKey key;
    long result = platform::OpenRegistryKey(keyPath, key);
    if (result != platform::kRegSuccess) result = platform::CreateRegistryKey(keyPath, key);
    if (result != platform::kRegSuccess) return result;
    // Only state 1 is stored as 1; another nonzero state such as 2 is stored as 0.
    result = platform::SetRegistryDword(key, value, state == 1 ? 1 : 0);
    platform::CloseRegistryKey(key);
    return result;
}

// The choice depends on VirtualDriveInitialize having run, even unsuccessfully. Before it the
// option is read and written under kManagerKey, afterwards under kServiceKey, so a value set
// earlier is not the one read later.
const char* AutoMountKey() { return g_platformNt ? kServiceKey : kManagerKey; }

bool SendMount(uint32_t driveId, std::vector<uint8_t>& record) {
    PutLe32(record.data() + kMountDriveId, driveId);
    const bool ok = Send(QvdRequestKind::Mount, record, 0, nullptr);
    // The record may carry a password, so it is wiped whether or not the request succeeded. It
    // cannot be sent a second time; a retry has to build a new one.
    explicit_bzero(record.data(), record.size());
    return ok;
}

}  // namespace

uint8_t VirtualDriveInitialize() {
    g_platformNt = 1;
    VirtualDriveAvailable = VirtualDriveOpenDevice() ? 1 : 0;
    return VirtualDriveAvailable;
}

// Only stores the path; raising VirtualDriveAvailable is left to VirtualDriveInitialize, and until
// then Send refuses requests. On failure the previously stored path stays and g_problem may hold
// the reason.
bool VirtualDriveOpenDevice() {
    g_problem.clear();
    const std::string path = QvdSocketPath(g_problem);
    if (path.empty()) return false;
    // This connection only probes whether the service answers and is closed at once, since
    // requests open their own.
    const int fd = QvdConnect(path);
    if (fd >= 0) {
        close(fd);
    } else if (!QvdStartService(path, g_problem)) {
        return false;
    }
    SetSocketPath(path);
    return true;
}

// Affects this client alone: no request is sent, so the service is not told.
void VirtualDriveClose() {
    SetSocketPath({});
    VirtualDriveAvailable = 0;
}

uint8_t VirtualDriveList(_Array<unsigned int>& drives, uint32_t* firstWord) {
    std::vector<uint8_t> answer;
    if (!Send(QvdRequestKind::List, {}, kQvdListBytes, &answer)) return 0;
    uint32_t first = 0;
    std::vector<uint32_t> ids;
    if (!ParseDriveList(answer, first, ids)) {
        g_lastStatus = EPROTO;
        return 0;
    }
    if (firstWord) *firstWord = first;
    // Cleared only after the answer has been parsed, so a failed call leaves the caller's list and
    // firstWord as they were.
    drives.Clear();
    for (uint32_t id : ids) drives.Append(id);
    return 1;
}

// number is both the wanted count and the result; it changes only when the service's answer holds
// at least 4 bytes.
bool VirtualDriveSetCount(uint32_t& number) {
    std::vector<uint8_t> answer;
    if (!Send(QvdRequestKind::SetCount, IdBytes(number), 4, &answer)) return false;
    if (answer.size() < 4) {
        g_lastStatus = EPROTO;
        return false;
    }
    number = ReadLe32(answer.data());
    // Count 0 ends the service: nothing is left to talk to.
    if (number == 0) VirtualDriveClose();
    return true;
}

bool VirtualDriveQuery(uint32_t driveId, uint8_t* info) {
    // The caller must fill in the size before the call, because it becomes the capacity of the
    // answer.
    const uint32_t size = ReadLe32(info);
    if (size < kDriveInfoMinimum || size > kQvdMaxOutput) {
        g_lastStatus = EINVAL;
        return false;
    }
    std::vector<uint8_t> answer;
    if (!Send(QvdRequestKind::Query, IdBytes(driveId), size, &answer)) return false;
    std::memcpy(info, answer.data(), answer.size());
    if (answer.size() < kDriveInfoMinimum) {
        g_lastStatus = EPROTO;
        return false;
    }
    return true;
}

bool VirtualDriveSetInfo(const uint8_t* info) {
    // The size field also decides how many bytes are sent, so the buffer must really be that long.
    const uint32_t size = ReadLe32(info);
    if (size < kDriveInfoMinimum || size > kQvdMaxOutput) {
        g_lastStatus = EINVAL;
        return false;
    }
    return Send(QvdRequestKind::SetInfo, {info, size}, 0, nullptr);
}

bool VirtualDriveMount(uint32_t driveId, const char* path) {
    // Checked before the record is built so that a closed client reports ENODEV instead of the
    // ENOENT used when no record can be made.
    if (!VirtualDriveAvailable) {
        g_lastStatus = ENODEV;
        return false;
    }
    auto record = BuildMountRecord(path, 0, 1);
    if (!record) {
        g_lastStatus = ENOENT;
        return false;
    }
    return SendMount(driveId, record->bytes);
}

uint8_t VirtualDriveMountWithPassword(uint32_t driveId, const char* path, const char* password) {
    const size_t pathLength = std::strlen(path);
    const size_t passwordLength = std::strlen(password);
    // The zero fill supplies the separator: the password starts one byte after the path's end, and
    // that skipped byte stays 0. A 10-byte path and a 4-byte password give a record of 28 bytes,
    // the number stored in its first word.
    std::vector<uint8_t> record(pathLength + passwordLength + 14, 0);
    PutLe32(record.data(), static_cast<uint32_t>(record.size()));
    record[kMountKind] = kMountKindPath;
    std::memcpy(record.data() + kMountBody, path, pathLength);
    std::memcpy(record.data() + kMountBody + pathLength + 1, password, passwordLength);
    return SendMount(driveId, record) ? 1 : 0;
}

bool VirtualDriveUnmount(uint32_t driveId) { return Send(QvdRequestKind::Unmount, IdBytes(driveId), 0, nullptr); }

// A drive that fails does not stop the rest; the result is 0 if one failed and 1 for an empty
// list. VirtualDriveLastStatus then describes the last drive tried, not necessarily the one that
// failed.
uint8_t VirtualDriveUnmountAll() {
    _Array<unsigned int> drives;
    if (!VirtualDriveList(drives)) return 0;
    uint8_t all = 1;
    for (unsigned int id : drives)
        if (!VirtualDriveUnmount(id)) all = 0;
    return all;
}

uint8_t VirtualDriveGetAutoMount() { return ReadFlag(AutoMountKey(), kAutoMountValue); }

long VirtualDriveSetAutoMount(uint8_t state) { return WriteFlag(AutoMountKey(), kAutoMountValue, state); }

uint8_t VirtualDriveGetAutoVerify() { return ReadFlag(kManagerKey, kAutoVerifyValue); }

long VirtualDriveSetAutoVerify(uint8_t state) { return WriteFlag(kManagerKey, kAutoVerifyValue, state); }

// The reference is to the calling thread's own string, which its next VirtualDriveOpenDevice
// clears; copy it before handing it to another thread.
const std::string& VirtualDriveProblem() { return g_problem; }

int VirtualDriveLastStatus() { return g_lastStatus; }
