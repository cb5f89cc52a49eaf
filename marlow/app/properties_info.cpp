/*
 * Works out the size on disk and the texts the dialog shows for a record, and brings stream bytes
 * out of the volume through the device manager. Saving a stream and reading the encryption users
 * both start at OpenListedStream and hold the handle in a guard, so an early return still closes
 * it. Both treat a read of 0 bytes, of UINT32_MAX or of more than was asked for as a failure.
 */
#include "marlow/app/properties_info.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "byteio/staged_file.h"
#include "marlow/devices/device_manager.h"
#include "marlow/devices/export_paths.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/messages.h"
#include "marlow/base/text_format.h"

namespace {

constexpr uint32_t kCopyBlock = 0x80000;

// Closes a manager handle on every way out.
struct HandleGuard {
    TDeviceManager& manager;
    int32_t handle;
    ~HandleGuard() {
        // -1 stands for a stream that did not open, so there is nothing to close.
        if (handle != -1) manager.CloseFile(handle);
    }
};

// All bytes, or false on a failed write.
bool WriteWhole(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        // A signal can interrupt the call before a byte is written; the same range is then tried
        // again. A short write is no failure either: done moves on and the next round writes the
        // rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

uint64_t SizeOnDisk(uint64_t size, uint32_t unit) {
    if (unit == 0) unit = kDefaultAllocationUnit;
    const uint64_t rest = size % unit;
    if (rest == 0) return size;
    // 1000 bytes in units of 512 leave a rest of 488, so 24 are added and the result is 1024. A
    // size too near the top of the range to be raised is returned as it is, since the sum would
    // wrap round to a small number.
    const uint64_t up = unit - rest;
    return size > UINT64_MAX - up ? size : size + up;
}

std::string AttributesText(uint32_t attributes) {
    // The order of this table is the order of the output, so a new bit goes where its text should
    // appear, not by its value.
    const std::pair<uint32_t, std::string> texts[] = {
        {0x80000, "Successfully Decrypted"},
        {kAttrEncrypted, "Encrypted"},
        {kAttrReadOnly, GetMessageText(124)},
        {kAttrHidden, GetMessageText(125)},
        {kAttrSystem, GetMessageText(126)},
        {kAttrCompressed, GetMessageText(127)},
        {kAttrArchive, GetMessageText(128)},
        {kAttrDeleted, GetMessageText(129)},
        {kAttrSparse, "Sparse"},
        {kAttrLink, "Symbolic link"},
        {kAttrSeveralNames, "Hard link"},
    };
    std::string out;
    for (const auto& [bit, text] : texts) {
        if (!(attributes & bit)) continue;
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

std::string StreamTypeText(uint32_t type) { return FormatStr("0x%02X", type); }

std::string ProposedStreamFileName(const TFileRecord& record) {
    std::u16string name = RecordName(record);
    const size_t slash = name.rfind(u'\\');
    if (slash != std::u16string::npos) name = name.substr(slash + 1);
    return SafeExportName(name);
}

int32_t OpenListedStream(TDeviceManager& manager, const TFileRecord& record, const TUSER_ADS_List_Item& item) {
    return manager.OpenStream(record, static_cast<int32_t>(item.Type), item.FirstOfName ? -1 : item.Index, item.Name);
}

bool SaveStreamToFile(TDeviceManager& manager, const TFileRecord& record, const TUSER_ADS_List_Item& item,
                      const std::string& target) {
    HandleGuard in{manager, OpenListedStream(manager, record, item)};
    if (in.handle == -1) return false;
    // Written through the descriptor that made the temporary file and renamed
    // in the folder the walk held, never reopened by name.
    StagedFile out(target);
    if (!out.Prepare()) return false;
    std::vector<uint8_t> block(kCopyBlock);
    uint64_t copied = 0;
    // The listed size decides when the copy is whole. A stream that ends before it returns false
    // below and Commit is not reached; an empty stream skips the loop and commits an empty file.
    while (copied < item.StreamSize) {
        const uint32_t got = manager.ReadFile(in.handle, block.data(), kCopyBlock);
        if (got == 0 || got == UINT32_MAX || got > kCopyBlock) return false;
        if (!WriteWhole(out.Descriptor(), block.data(), got)) return false;
        copied += got;
    }
    return out.Commit() == 0;
}

bool ReadEfsUsers(TDeviceManager& manager, const TFileRecord& record, const TUSER_ADS_List_Item& item,
                  std::vector<TEfsUser>& users) {
    // Emptied first, so a stream that fails to open or read does not leave an earlier record's
    // users in the caller's list.
    users.clear();
    HandleGuard in{manager, OpenListedStream(manager, record, item)};
    if (in.handle == -1) return false;
    std::vector<uint8_t> data(kEfsReadLimit);
    const uint32_t got = manager.ReadFile(in.handle, data.data(), kEfsReadLimit);
    if (got == 0 || got == UINT32_MAX || got > kEfsReadLimit) return false;
    return EfsUsersOf(data.data(), got, users);
}
