#include "byteio/raw_file.h"


#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Largest single transfer the kernel performs; longer requests loop.
constexpr size_t kMaxTransfer = 0x7FFFF000;

// Tries at a fresh work-folder name before giving up.
constexpr int kTempFolderTries = 16;

// Nesting below which DeleteFolderTree no longer descends.
constexpr int kMaxDeleteDepth = 256;

// FILETIME of 1970-01-01 and its tick length.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;

int OpenFlagsForMode(const char* mode) {
    if (!mode) return -1;
    if (!strcasecmp(mode, "rb")) return O_RDONLY;
    if (!strcasecmp(mode, "wb") || !strcasecmp(mode, "ww")) return O_RDWR | O_CREAT | O_TRUNC;
    if (!strcasecmp(mode, "rb+") || !strcasecmp(mode, "a+")) return O_RDWR;
    return -1;
}

bool MultiplyFits(size_t size, size_t count, size_t& total) {
    return !__builtin_mul_overflow(size, count, &total);
}

}  // namespace

CorvinRAWFile::~CorvinRAWFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool CorvinRAWFile::Open(const char* path, const char* mode) {
    Close();
    const int flags = OpenFlagsForMode(mode);
    if (flags < 0 || !path) return false;
    // Non-blocking until the file is known: opening a FIFO would otherwise
    // wait for ever for its other end.
    const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    position_ = 0;
    return true;
}

bool CorvinRAWFile::OpenDescriptor(int fd) {
    Close();
    if (fd < 0) return false;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    fd_ = own;
    position_ = 0;
    return true;
}

void CorvinRAWFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    position_ = 0;
}

int CorvinRAWFile::Seek(uint32_t low, int32_t high, int origin) {
    const int64_t offset = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(position_); break;
    case 2: {
        struct stat st {};
        if (fd_ < 0 || fstat(fd_, &st) != 0) return 1;
        base = st.st_size;
        break;
    }
    default: return 1;
    }
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return 1;
    position_ = static_cast<uint64_t>(target);
    return 0;
}

size_t CorvinRAWFile::Read(void* buffer, size_t size, size_t count) {
    size_t total;
    if (fd_ < 0 || !MultiplyFits(size, count, total)) return 0;
    const size_t done = ReadAt(position_, buffer, total);
    position_ += done;
    return done;
}

size_t CorvinRAWFile::ReadAt(uint64_t offset, void* buffer, size_t bytes) const {
    if (fd_ < 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < bytes && offset + done <= static_cast<uint64_t>(INT64_MAX)) {
        const size_t want = std::min(bytes - done, kMaxTransfer);
        const ssize_t got = ::pread(fd_, out + done, want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

size_t CorvinRAWFile::Write(const void* buffer, size_t size, size_t count) {
    size_t total;
    if (fd_ < 0 || !MultiplyFits(size, count, total)) return 0;
    if (guard_ && total > 0) {
        if (guard_->TakeWrite(position_, buffer, total)) {
            position_ += total;
            return total;
        }
        if (!guard_->BeforeWrite(position_, buffer, total)) return 0;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < total) {
        const size_t want = std::min(total - done, kMaxTransfer);
        const ssize_t put = ::pwrite(fd_, in + done, want, static_cast<off_t>(position_));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<size_t>(put);
        position_ += static_cast<uint64_t>(put);
    }
    return done;
}

uint64_t CorvinRAWFile::Tell() { return position_; }

int CorvinRAWFile::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = VPrintf(format, args);
    va_end(args);
    return result;
}

bool CorvinRAWFile::IsOpen() { return fd_ >= 0; }

int CorvinRAWFile::VPrintf(const char* format, va_list args) {
    // Sized to the text, so a long text is written whole instead of cut.
    va_list measure;
    va_copy(measure, args);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return length;
    std::vector<char> text(static_cast<size_t>(length) + 1);
    vsnprintf(text.data(), text.size(), format, args);
    if (Write(text.data(), 1, static_cast<size_t>(length)) != static_cast<size_t>(length)) return -1;
    return length;
}

CorvinRAWFile* RawFileOpen(const char* path, const char* mode) {
    auto* file = new CorvinRAWFile();
    if (file->Open(path, mode)) return file;
    delete file;
    return nullptr;
}

CorvinRAWFile* RawFileOpenDescriptor(int fd) {
    auto* file = new CorvinRAWFile();
    if (file->OpenDescriptor(fd)) return file;
    delete file;
    return nullptr;
}

void RawFileClose(CorvinRAWFile* file) {
    if (!file) return;
    file->Close();
    delete file;
}

int RawFileSeek(CorvinRAWFile* file, uint32_t low, int32_t high, int origin) {
    return file ? file->Seek(low, high, origin) : 1;
}

size_t RawFileRead(void* buffer, size_t size, size_t count, CorvinRAWFile* file) {
    return file ? file->Read(buffer, size, count) : 0;
}

size_t RawFileWrite(const void* buffer, size_t size, size_t count, CorvinRAWFile* file) {
    return file ? file->Write(buffer, size, count) : 0;
}

uint64_t RawFileTell(CorvinRAWFile* file) { return file ? file->Tell() : 0; }

int RawFilePrintf(CorvinRAWFile* file, const char* format, ...) {
    if (!file) return -1;
    va_list args;
    va_start(args, format);
    const int result = file->VPrintf(format, args);
    va_end(args);
    return result;
}

namespace {

timespec FileTimeToTimespec(const uint64_t* fileTime) {
    timespec ts{};
    if (!fileTime) {
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    // Times before 1970 are not representable on every host file system; they
    // go through as negative seconds and the host decides.
    const int64_t ticks = static_cast<int64_t>(*fileTime - kFileTimeUnixEpoch);
    int64_t seconds = ticks / static_cast<int64_t>(kFileTimeTicksPerSecond);
    int64_t rest = ticks % static_cast<int64_t>(kFileTimeTicksPerSecond);
    if (rest < 0) {
        rest += kFileTimeTicksPerSecond;
        --seconds;
    }
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

}  // namespace

bool SetFileTimes(const char* path, const uint64_t* /*creation*/, const uint64_t* lastAccess,
                  const uint64_t* lastWrite) {
    if (!path) return false;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const timespec times[2] = {FileTimeToTimespec(lastAccess), FileTimeToTimespec(lastWrite)};
    const bool ok = futimens(fd, times) == 0;
    ::close(fd);
    return ok;
}

uint32_t Checksum32(const uint8_t* data, size_t length) {
    uint8_t sum[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < length; ++i) sum[(length - 1 - i) % 4] = static_cast<uint8_t>(sum[(length - 1 - i) % 4] + data[i]);
    return sum[0] | (sum[1] << 8) | (sum[2] << 16) | (static_cast<uint32_t>(sum[3]) << 24);
}

uint32_t FixChecksum32(uint8_t* block, size_t length, uint32_t wanted) {
    if (length < 4) return 0;
    uint8_t sum[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < length - 4; ++i)
        sum[(length - 1 - i) % 4] = static_cast<uint8_t>(sum[(length - 1 - i) % 4] + block[i]);
    uint32_t written = 0;
    for (int k = 0; k < 4; ++k) {
        const uint8_t byte = static_cast<uint8_t>((wanted >> (8 * k)) - sum[k]);
        block[length - 1 - k] = byte;
        written |= static_cast<uint32_t>(byte) << (8 * k);
    }
    return written;
}

namespace {

std::string WorkFolderBase(std::string_view chosen) {
    if (!chosen.empty()) return std::string(chosen);
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return std::string();
    return base.string();
}

// Who made a work folder, so that a later start can tell one whose process
// is gone, however it ended. The machine, its boot, the PID namespace, the
// PID and the process's start time since boot name one process for good: a
// PID used again later has another start time. The machine matters where
// the work base is shared (a home on a network share): another machine's
// processes cannot be looked up from here.
struct OwnerMark {
    std::string machine;
    std::string boot;
    std::string pidNamespace;
    long pid = 0;
    unsigned long long started = 0;
};

constexpr char kOwnerName[] = ".quarnell-owner";
constexpr char kOwnerMaking[] = ".quarnell-owner.new";
// A mark is one short line; anything longer is not ours.
constexpr size_t kOwnerMarkMax = 256;

// The first line of a small system file, or empty.
std::string FirstLine(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[kOwnerMarkMax];
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    if (got <= 0) return {};
    std::string line(text, static_cast<size_t>(got));
    return line.substr(0, line.find('\n'));
}

std::string PidNamespace(const char* process) {
    char target[kOwnerMarkMax];
    const std::string link = std::string("/proc/") + process + "/ns/pid";
    const ssize_t got = ::readlink(link.c_str(), target, sizeof target - 1);
    return got > 0 ? std::string(target, static_cast<size_t>(got)) : std::string();
}

// State letter and start time (clock ticks since boot) of a process, from
// its stat line; the command name may hold spaces and ')', so the fields are
// counted from its last ')'.
bool ProcessStart(const std::string& process, char& state, unsigned long long& started) {
    const std::string line = FirstLine(("/proc/" + process + "/stat").c_str());
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    // After the name: state is field 3, the start time field 22.
    constexpr int kStartField = 22 - 3;
    const char* at = line.c_str() + close + 1;
    for (int field = 0; field <= kStartField; ++field) {
        while (*at == ' ') ++at;
        if (!*at) return false;
        if (field == 0) state = *at;
        if (field == kStartField) {
            char* end = nullptr;
            errno = 0;
            started = std::strtoull(at, &end, 10);
            return errno == 0 && end != at;
        }
        while (*at && *at != ' ') ++at;
    }
    return false;
}

std::string MachineId() {
    std::string id = FirstLine("/etc/machine-id");
    if (id.empty()) {
        char name[kOwnerMarkMax] = {};
        if (::gethostname(name, sizeof name - 1) == 0) id = name;
    }
    // One word of the mark.
    return id.find_first_of(" \t\n") == std::string::npos ? id : std::string();
}

std::optional<OwnerMark> ThisProcessMark() {
    OwnerMark mark;
    mark.machine = MachineId();
    mark.boot = FirstLine("/proc/sys/kernel/random/boot_id");
    mark.pidNamespace = PidNamespace("self");
    mark.pid = static_cast<long>(::getpid());
    char state = 0;
    if (mark.machine.empty() || mark.boot.empty() || mark.pidNamespace.empty() || !ProcessStart("self", state, mark.started)) return std::nullopt;
    return mark;
}

std::string MarkText(const OwnerMark& mark) {
    return mark.machine + " " + mark.boot + " " + mark.pidNamespace + " " + std::to_string(mark.pid) + " " + std::to_string(mark.started) +
           "\n";
}

std::optional<OwnerMark> ParseMark(const std::string& text) {
    OwnerMark mark;
    char machine[64], boot[64], space[64];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%63s %63s %63s %ld %llu%c", machine, boot, space, &mark.pid, &mark.started,
                    &tail) != 6 ||
        tail != '\n' || mark.pid <= 0)
        return std::nullopt;
    mark.machine = machine;
    mark.boot = boot;
    mark.pidNamespace = space;
    return mark;
}

// Writes this process's mark into the folder open at dir under the name given.
bool WriteOwnerMark(int dir, const char* name) {
    const std::optional<OwnerMark> mark = ThisProcessMark();
    if (!mark) return false;
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string text = MarkText(*mark);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) ::unlinkat(dir, name, 0);
    return written;
}

// The folder at path, opened without following a link, when it is this
// user's; -1 otherwise.
int OpenOwnFolder(const std::string& path) {
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return -1;
    struct stat st {};
    if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(dir);
        return -1;
    }
    return dir;
}

// Exclusive creation of base + "Quarnell_" + 16 random hex digits, private to
// the user. An existing name (ours or planted) is never reused; only a name
// clash is retried, any other failure ends the attempt.
std::string MakeWorkFolder(const std::string& base) {
    if (base.empty()) return std::string();
    std::string prefix = base;
    if (prefix.back() != '/') prefix += '/';
    std::random_device entropy;
    for (int attempt = 0; attempt < kTempFolderTries; ++attempt) {
        const uint64_t number = (static_cast<uint64_t>(entropy()) << 32) | entropy();
        char name[64];
        snprintf(name, sizeof name, "Quarnell_%08X%08X", static_cast<unsigned>(number >> 32),
                 static_cast<unsigned>(number & 0xFFFFFFFFu));
        const std::string path = prefix + name;
        if (::mkdir(path.c_str(), 0700) == 0) {
            // Without its mark a folder is only never swept: not a reason
            // to refuse the work.
            if (const int dir = OpenOwnFolder(path); dir >= 0) {
                (void)WriteOwnerMark(dir, kOwnerName);
                ::close(dir);
            }
            return path;
        }
        if (errno != EEXIST) break;
    }
    return std::string();
}

// Empties the folder open at dirFd. Entries are reached relative to their
// folder's descriptor and opened without following links, so nothing outside
// the tree is touched even if the tree changes meanwhile.
void DeleteFolderContents(int dirFd, int depth) {
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    // Deleting needs write permission on the folder: the stand-in for clearing
    // its read-only attribute.
    struct stat self {};
    if (fstat(dirFd, &self) == 0 && !(self.st_mode & S_IWUSR)) fchmod(dirFd, self.st_mode | S_IWUSR | S_IXUSR);
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        names.emplace_back(entry->d_name);
    }
    for (const std::string& name : names) {
        if (unlinkat(dirFd, name.c_str(), 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) continue;
        if (depth >= kMaxDeleteDepth) continue;
        int child = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0 && errno == EACCES && fchmodat(dirFd, name.c_str(), 0700, AT_SYMLINK_NOFOLLOW) == 0)
            child = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;
        DeleteFolderContents(child, depth + 1);
        unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    }
    closedir(dir);
}

}  // namespace

_bufferPtr<char> CreateTempFolder(std::string_view chosenBase) {
    _bufferPtr<char> result;
    const std::string path = MakeWorkFolder(WorkFolderBase(chosenBase));
    if (!path.empty()) result.SetText(path.c_str());
    return result;
}

int DeleteFolderTree(const char* path) {
    if (!path || !*path) return 1;
    std::string folder = path;
    // A trailing slash would make the open below follow a link named by the path.
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 1;
    DeleteFolderContents(fd, 0);
    return ::rmdir(folder.c_str()) == 0 ? 0 : 1;
}

bool ClaimWorkFolder(const std::string& folder) {
    const int dir = OpenOwnFolder(folder);
    if (dir < 0) return false;
    ::unlinkat(dir, kOwnerMaking, 0);
    const bool claimed = WriteOwnerMark(dir, kOwnerMaking) && ::renameat(dir, kOwnerMaking, dir, kOwnerName) == 0;
    ::close(dir);
    return claimed;
}

bool WorkFolderOwnerGone(const std::string& folder) {
    const int dir = OpenOwnFolder(folder);
    if (dir < 0) return false;
    const int fd = ::openat(dir, kOwnerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(dir);
    if (fd < 0) return false;
    struct stat st {};
    char text[kOwnerMarkMax];
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_size < static_cast<off_t>(sizeof text))
        got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return false;
    const std::optional<OwnerMark> mark = ParseMark(std::string(text, static_cast<size_t>(got)));
    const std::optional<OwnerMark> self = ThisProcessMark();
    if (!mark || !self) return false;
    // No process of an earlier boot runs; one of another machine or in
    // another PID namespace cannot be looked up from here, so its folder
    // stays.
    if (mark->machine != self->machine) return false;
    if (mark->boot != self->boot) return true;
    if (mark->pidNamespace != self->pidNamespace) return false;
    char state = 0;
    unsigned long long started = 0;
    const std::string process = std::to_string(mark->pid);
    const std::string entryPath = "/proc/" + process;
    struct stat entry {};
    if (::stat(entryPath.c_str(), &entry) != 0) return errno == ENOENT;
    if (!ProcessStart(process, state, started)) return false;
    // A dead process its parent has not reaped yet is gone all the same.
    return started != mark->started || state == 'Z' || state == 'X';
}
