/*
 * Keeps a table of mounted volumes and answers which mount path belongs to a device number or
 * volume serial. EnumerateVolumes reads the serials from the by-uuid links and the mounts from
 * mountinfo, joins them by canonical device path and then replaces the shared table. The two
 * lookups work on that table under gLock, so they find nothing until an enumeration has succeeded.
 * The root parameter lets the same code run on a directory tree laid out like the real one.
 */
#include "marlow/storage/volume_table.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

#include "marlow/base/wide_text.h"

namespace fs = std::filesystem;

namespace {

std::mutex gLock;
std::vector<TDriveRec> gTable;

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is kept as it stands. For \040 the sum
        // is 0 * 64 + 4 * 8 + 0 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + static_cast<long>(i) + 1, field.begin() + static_cast<long>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            // Skips the digits; the loop's own step passes the backslash.
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Inside the made-up tree, an absolute path is taken below its root.
fs::path Under(const fs::path& root, const std::string& path) {
    if (root == "/" || root.empty()) return path;
    // The leading slash has to go, because joining an absolute path with operator/ would discard
    // the root.
    return root / fs::path(path).relative_path();
}

// Resolves links, so that a by-uuid link and a mount source naming the same device compare equal.
// An empty result means the path could not be resolved.
std::string Canonical(const fs::path& p) {
    std::error_code ec;
    const fs::path c = fs::canonical(p, ec);
    return ec ? std::string() : c.string();
}

}  // namespace

bool SerialFromUuid(const std::string& uuid, uint32_t& serial) {
    const auto hex = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    };
    // The short form drops its dash: 1A2B-3C4D becomes 0x1A2B3C4D.
    if (uuid.size() == 9 && uuid[4] == '-' && hex(uuid.substr(0, 4)) && hex(uuid.substr(5))) {
        serial = static_cast<uint32_t>(std::stoul(uuid.substr(0, 4) + uuid.substr(5), nullptr, 16));
        return true;
    }
    if (uuid.size() == 16 && hex(uuid)) {
        // Of a 16-digit id only the low half is kept: 0123456789ABCDEF gives 0x89ABCDEF.
        serial = static_cast<uint32_t>(std::stoull(uuid, nullptr, 16) & 0xFFFFFFFFu);
        return true;
    }
    return false;
}

bool EnumerateVolumes(const fs::path& root) {
    std::ifstream in(Under(root, "/proc/self/mountinfo"));
    if (!in) {
        // An old table is dropped when the mounts cannot be read, so lookups do not answer from
        // stale data.
        ClearVolumeTable();
        return false;
    }
    // Serials of devices, from the by-uuid links.
    std::vector<std::pair<std::string, uint32_t>> serials;
    std::error_code ec;
    // With the error code passed in, a missing directory yields an empty loop instead of an
    // exception, and the volumes are then listed without serials.
    for (const auto& link : fs::directory_iterator(Under(root, "/dev/disk/by-uuid"), ec)) {
        uint32_t serial = 0;
        if (!SerialFromUuid(link.path().filename().string(), serial)) continue;
        const std::string target = Canonical(link.path());
        if (!target.empty()) serials.emplace_back(target, serial);
    }
    std::vector<TDriveRec> table;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        // The number of optional fields before the dash varies, so file system type and source are
        // located from the dash, not by a fixed index.
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 3) continue;
        const std::string mountPoint = Unescape(f[4]);
        const std::string number = f[2];
        const std::string fsType = *(dash + 1);
        const std::string source = Unescape(*(dash + 2));
        if (source.rfind("/dev/", 0) != 0) continue;
        // The number names the volume even where the source has no node
        // ("/dev/root").
        std::string device = Canonical(Under(root, source));
        if (device.empty() && number.find(':') == std::string::npos) continue;
        if (device.empty()) device = source;
        // A device mounted in several places appears on several lines; they share one record,
        // matched by device number or, where that has no colon, by device name.
        auto rec = std::find_if(table.begin(), table.end(), [&](const TDriveRec& r) {
            return number.find(':') != std::string::npos ? r.DeviceNumber == number : WideToUtf8(r.VolumeName) == device;
        });
        if (rec == table.end()) {
            TDriveRec r;
            r.VolumeName = Utf8ToWide(device);
            r.DeviceNumber = number;
            r.FileSystemName = Utf8ToWide(fsType);
            r.SupportsMountPoints = true;
            for (const auto& [dev, serial] : serials)
                if (dev == device) r.Serial = serial;
            table.push_back(std::move(r));
            // push_back may have moved the elements, so the iterator is taken anew.
            rec = table.end() - 1;
        }
        // Mounts beyond kMaxVolumePaths are dropped in file order, before the sorting by length.
        if (rec->PathCount < kMaxVolumePaths) rec->Paths[rec->PathCount++] = Utf8ToWide(mountPoint);
    }
    // Shorter mount paths first, so a volume is named by its main mount.
    for (TDriveRec& r : table)
        std::stable_sort(r.Paths, r.Paths + r.PathCount,
                         [](const std::u16string& a, const std::u16string& b) { return a.size() < b.size(); });
    // The new table is built without the lock and moved in under it, so lookups wait only briefly
    // and do not see a half-filled table.
    std::lock_guard guard(gLock);
    gTable = std::move(table);
    return true;
}

const std::vector<TDriveRec>& VolumeTable() { return gTable; }

void ClearVolumeTable() {
    std::lock_guard guard(gLock);
    gTable.clear();
}

namespace {

std::string TrimmedPath(const std::u16string& wide) {
    std::string p = WideToUtf8(wide);
    // The length test keeps the root path "/" from becoming empty.
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

void GetVolumePathByDeviceNumber(const std::string& number, std::string& path) {
    path.clear();
    if (number.empty()) return;
    std::lock_guard guard(gLock);
    for (const TDriveRec& r : gTable) {
        // A volume without paths is passed over, so Paths[0] is a real mount and, after sorting,
        // the shortest.
        if (r.DeviceNumber != number || r.PathCount == 0) continue;
        path = TrimmedPath(r.Paths[0]);
        return;
    }
}

void GetVolumePathBySerial(int64_t serial, std::string& path) {
    path.clear();
    // Only values that fit in 32 bits can match; a negative one has its upper bits set once cast
    // to unsigned.
    if (serial == -1 || (static_cast<uint64_t>(serial) >> 32) != 0) return;
    std::lock_guard guard(gLock);
    for (const TDriveRec& r : gTable) {
        // A record with serial 0 is skipped, so looking up 0 leaves the path empty instead of
        // finding a volume whose serial is unknown.
        if (r.Serial != static_cast<uint32_t>(serial) || r.Serial == 0 || r.PathCount == 0) continue;
        path = TrimmedPath(r.Paths[0]);
        return;
    }
}
