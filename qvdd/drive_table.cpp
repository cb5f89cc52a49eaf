/*
 * Keeps the list of virtual drives and answers the service's requests on it. Handle checks the
 * input length, reads the first word as an id or count, and passes the request to the method for
 * its kind; the answer is a status, an errno value or 0, with output bytes for the kinds that
 * return data. Drives are added and removed only at the end of the list, so the ids run from 1
 * without gaps. A drive owns its media, so dropping or replacing the media detaches the image.
 */
#include "qvdd/drive_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/byte_order.h"
#include "platform/registry.h"

namespace {

constexpr const char* kManagerKey = "SOFTWARE\\CorvinDisc";
constexpr const char* kCountValue = "VirtualDriveCount";
constexpr uint32_t kListFirstWord = 1;

QvdAnswer Status(int status) { return {status, {}}; }

QvdAnswer Number(uint32_t value) {
    QvdAnswer answer;
    answer.output.resize(4);
    PutLe32(answer.output.data(), value);
    return answer;
}

}  // namespace

// The start value 1 stands when the key can't be opened. The result is cut to the limit because
// the stored number may be larger.
uint32_t DriveTable::StoredCount() {
    platform::RegKey key;
    uint32_t count = 1;
    if (platform::OpenRegistryKey(kManagerKey, key) == platform::kRegSuccess) {
        platform::QueryRegistryDword(key, kCountValue, count);
        platform::CloseRegistryKey(key);
    }
    return std::min(count, kQvdMaxDrives);
}

void DriveTable::SetCount(uint32_t count, bool requested) {
    // Cut first, so the loops, the stored value and the answer agree: with a limit of 15, a
    // request for 40 makes, stores and reports 15.
    count = std::min(count, kQvdMaxDrives);
    while (drives_.size() > count) drives_.pop_back();
    while (drives_.size() < count) {
        Drive drive;
        // The list holds ids 1 to size, so size + 1 is free: after three drives the next id is 4.
        drive.id = static_cast<uint32_t>(drives_.size()) + 1;
        drive.letter = FreeLetter();
        drives_.push_back(std::move(drive));
    }
    platform::RegKey key;
    if (platform::CreateRegistryKey(kManagerKey, key) == platform::kRegSuccess) {
        platform::SetRegistryDword(key, kCountValue, count);
        platform::CloseRegistryKey(key);
    }
    // Only a request ends the service; a call with requested false may leave no drives and keep it
    // running.
    if (count == 0 && requested) finished_ = true;
}

void DriveTable::UnmountAll() {
    for (Drive& d : drives_) d.media.reset();
}

// The pointer leads into the vector and can go stale when SetCount changes the list, so it is used
// within one request only.
DriveTable::Drive* DriveTable::Find(uint32_t id) {
    for (Drive& d : drives_)
        if (d.id == id) return &d;
    return nullptr;
}

uint8_t DriveTable::FreeLetter() const {
    // D to Z gives 23 letters, and at most 14 other drives exist when one is added, so SetCount
    // finds a free one.
    for (uint8_t letter = 'D'; letter <= 'Z'; ++letter) {
        bool used = false;
        for (const Drive& d : drives_) used = used || d.letter == letter;
        if (!used) return letter;
    }
    return 0;
}

QvdAnswer DriveTable::Handle(const QvdRequest& request, std::span<const uint8_t> input) {
    if (input.size() != request.inputLength) return Status(EINVAL);
    // Ids start at 1, so a Query or Unmount too short to hold a word finds no drive and ends in
    // ENXIO.
    const uint32_t word = input.size() >= 4 ? ReadLe32(input.data()) : 0;
    switch (request.kind) {
    case QvdRequestKind::List: return List();
    case QvdRequestKind::SetCount:
        SetCount(word, true);
        return Number(static_cast<uint32_t>(drives_.size()));
    case QvdRequestKind::Query: return Query(word, request.outputCapacity);
    case QvdRequestKind::Mount: return Mount(input);
    case QvdRequestKind::Unmount: {
        Drive* drive = Find(word);
        if (!drive) return Status(ENXIO);
        // An empty drive may be unmounted too; the reset then does nothing and the status is still
        // 0.
        drive->media.reset();
        return Status(0);
    }
    case QvdRequestKind::SetInfo: return SetInfo(input);
    }
    return Status(EINVAL);
}

QvdAnswer DriveTable::List() const {
    QvdAnswer answer;
    // The interface wants more than 11 bytes even for no drives.
    answer.output.resize(std::max<size_t>(12, 8 + 4 * drives_.size()));
    // Two words, then one id per drive: three drives take 8 + 12 = 20 bytes, while none or one
    // takes the minimum of 12.
    PutLe32(answer.output.data(), kListFirstWord);
    PutLe32(answer.output.data() + 4, static_cast<uint32_t>(drives_.size()));
    for (size_t i = 0; i < drives_.size(); ++i) PutLe32(answer.output.data() + 8 + 4 * i, drives_[i].id);
    return answer;
}

QvdAnswer DriveTable::Query(uint32_t id, uint32_t capacity) {
    const Drive* drive = Find(id);
    if (!drive) return Status(ENXIO);
    const std::string path = drive->media ? drive->media->Path() : std::string();
    const std::string device = drive->media ? drive->media->Device() : std::string();
    // The texts follow the fixed fields, each with its terminator; the
    // caller's buffer has to hold them all.
    size_t needed = kDriveInfoTexts;
    // The 2 is for the terminators. A path of 10 characters and "/dev/loop0" add 22 bytes, and the
    // device text starts 11 bytes after the path.
    if (!path.empty()) needed += path.size() + device.size() + 2;
    if (needed > capacity) return Status(ENOSPC);
    QvdAnswer answer;
    // Zero-filled, so the path and device offsets stay 0 for a drive without media.
    answer.output.assign(std::max<size_t>(needed, kDriveInfoMinimum), 0);
    uint8_t* info = answer.output.data();
    PutLe32(info + kDriveInfoSize, capacity);
    PutLe32(info + kDriveInfoId, drive->id);
    info[kDriveInfoLetter] = drive->letter;
    if (!path.empty()) {
        PutLe32(info + kDriveInfoPath, kDriveInfoTexts);
        std::memcpy(info + kDriveInfoTexts, path.c_str(), path.size() + 1);
        const size_t deviceAt = kDriveInfoTexts + path.size() + 1;
        PutLe32(info + kDriveInfoDevice, static_cast<uint32_t>(deviceAt));
        std::memcpy(info + deviceAt, device.c_str(), device.size() + 1);
    }
    return answer;
}

QvdAnswer DriveTable::Mount(std::span<const uint8_t> record) {
    QvdMount mount;
    int reason = 0;
    if (!ParseMountRecord(record, mount, reason)) return Status(reason);
    Drive* drive = Find(mount.driveId);
    if (!drive) return Status(ENXIO);
    // The drive must be able to tell what it holds in a 1024-byte record.
    if (mount.path.size() + 64 > kQvdDriveInfoBytes) return Status(ENAMETOOLONG);
    int error = 0;
    auto media = DriveMedia::Attach(mount, mountRoot_, error);
    // Status 0 means success, so a null result must not be answered with it.
    if (!media) return Status(error ? error : EIO);
    // The old media leaves only now that the new one is attached.
    drive->media = std::move(media);
    return Status(0);
}

QvdAnswer DriveTable::SetInfo(std::span<const uint8_t> record) {
    uint32_t id = 0;
    uint8_t letter = 0;
    if (!ParseDriveInfo(record, id, letter)) return Status(EINVAL);
    Drive* drive = Find(id);
    if (!drive) return Status(ENXIO);
    // Letter 0 means no label and may be shared. The drive itself is left out of the comparison,
    // so setting the letter it already has succeeds.
    for (const Drive& d : drives_)
        if (letter != 0 && &d != drive && d.letter == letter) return Status(EBUSY);
    drive->letter = letter;
    return Status(0);
}
