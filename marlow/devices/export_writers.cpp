#include "marlow/devices/export_writers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>

#include "marlow/devices/export_paths.h"

namespace {

// The host's block: a block of zeros in the source becomes a hole.
constexpr size_t kHoleGranule = 4096;
// Data read ahead of the writers, at most.
constexpr uint64_t kMaxQueuedBytes = 8 << 20;
// A walk held back by that limit goes on once the writers are down to this,
// so it is not woken for every piece they write.
constexpr uint64_t kResumeQueuedBytes = kMaxQueuedBytes / 2;
// The smallest buffer class.
constexpr size_t kSmallestBuffer = 4096;
// A worker with fewer queued jobs than this is woken only when the walk
// waits, so a worker as fast as the walk is not woken for every file.
constexpr size_t kWakeJobs = 16;

timespec FileTimeToTimespec(uint64_t fileTime) {
    constexpr int64_t kEpochTicks = 116444736000000000LL;
    constexpr int64_t kTicksPerSecond = 10000000LL;
    if (fileTime == 0) return timespec{0, UTIME_OMIT};
    const int64_t ticks = static_cast<int64_t>(fileTime) - kEpochTicks;
    int64_t seconds = ticks / kTicksPerSecond;
    int64_t rest = ticks % kTicksPerSecond;
    if (rest < 0) {
        rest += kTicksPerSecond;
        --seconds;
    }
    return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

int WriteAllAt(int fd, const uint8_t* data, size_t count, int64_t offset) {
    while (count > 0) {
        const ssize_t put = pwrite(fd, data, count, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (put == 0) return EIO;
        data += put;
        offset += put;
        count -= static_cast<size_t>(put);
    }
    return 0;
}

bool IsZero(const uint8_t* data, size_t count) {
    return count == 0 || (data[0] == 0 && std::memcmp(data, data + 1, count - 1) == 0);
}

}  // namespace

void SetExportTimes(int fd, const TFileRecord& record) {
    const timespec times[2] = {FileTimeToTimespec(record.LastAccessTime), FileTimeToTimespec(record.LastWriteTime)};
    futimens(fd, times);
}

int WriteSparse(int fd, const uint8_t* data, size_t count, int64_t offset, int64_t& fileEnd) {
    size_t at = 0;
    while (at < count) {
        const size_t n = std::min(kHoleGranule, count - at);
        if (IsZero(data + at, n)) {
            at += n;
            continue;
        }
        size_t end = at + n;
        while (end < count) {
            const size_t m = std::min(kHoleGranule, count - end);
            if (IsZero(data + end, m)) break;
            end += m;
        }
        const int error = WriteAllAt(fd, data + at, end - at, offset + static_cast<int64_t>(at));
        if (error != 0) return error;
        fileEnd = std::max(fileEnd, offset + static_cast<int64_t>(end));
        at = end;
    }
    return 0;
}

TExportWriters::TExportWriters(unsigned workers, TCreateFile create, TNameFile name, TPauseGate& hold,
                               const std::atomic<bool>& stopped)
    : create_(std::move(create)), name_(std::move(name)), hold_(hold), stopped_(stopped) {
    size_t classes = 1;
    while ((kSmallestBuffer << (classes - 1)) < kPieceBytes) ++classes;
    free_.resize(classes);
    workers_.resize(std::max(1u, workers));
    for (auto& w : workers_) {
        w = std::make_unique<TWorker>();
        w->Thread = std::thread(&TExportWriters::Work, this, std::ref(*w));
    }
}

TExportWriters::~TExportWriters() {
    std::vector<TFailed> unused;
    Drain(unused);
    {
        std::lock_guard guard(lock_);
        quit_ = true;
        for (auto& w : workers_) w->Wake.notify_one();
    }
    for (auto& w : workers_) w->Thread.join();
}

std::unique_ptr<uint8_t[]> TExportWriters::Buffer(size_t want, size_t& capacity) {
    size_t sizeClass = 0;
    while ((kSmallestBuffer << sizeClass) < want && sizeClass + 1 < free_.size()) ++sizeClass;
    capacity = std::max(want, kSmallestBuffer << sizeClass);
    {
        std::lock_guard guard(lock_);
        auto& list = free_[sizeClass];
        if (!list.empty() && capacity == (kSmallestBuffer << sizeClass)) {
            std::unique_ptr<uint8_t[]> kept = std::move(list.back());
            list.pop_back();
            freeBytes_ -= capacity;
            return kept;
        }
    }
    return std::make_unique_for_overwrite<uint8_t[]>(capacity);
}

void TExportWriters::WakeIdle() {
    for (auto& w : workers_)
        if (w->Idle && !w->Queue.empty()) w->Wake.notify_one();
}

template <class Pred>
void TExportWriters::WaitDone(std::unique_lock<std::mutex>& guard, Pred pred) {
    if (pred()) return;
    WakeIdle();
    ++waiting_;
    done_.wait(guard, pred);
    --waiting_;
}

void TExportWriters::Submit(TJob job, std::vector<TFailed>& failed) {
    std::unique_lock guard(lock_);
    if (queuedBytes_ >= kMaxQueuedBytes) WaitDone(guard, [&] { return queuedBytes_ <= kResumeQueuedBytes; });
    TWorker& worker = *workers_[std::hash<std::u16string>{}(job.FolderKey) % workers_.size()];
    queuedBytes_ += job.Capacity;
    ++pending_[job.FolderKey];
    const bool large = job.Size >= kPieceBytes / 2;
    worker.Queue.push_back(std::move(job));
    std::move(failed_.begin(), failed_.end(), std::back_inserter(failed));
    failed_.clear();
    // A file of several pieces wakes its writer at once.
    if (worker.Idle && (large || worker.Queue.size() >= kWakeJobs))
        worker.Wake.notify_one();
}

void TExportWriters::WaitFolder(const std::u16string& key) {
    std::unique_lock guard(lock_);
    WaitDone(guard, [&] { return pending_.find(key) == pending_.end(); });
}

void TExportWriters::Drain(std::vector<TFailed>& failed) {
    std::unique_lock guard(lock_);
    WaitDone(guard, [&] { return pending_.empty(); });
    std::move(failed_.begin(), failed_.end(), std::back_inserter(failed));
    failed_.clear();
}

bool TExportWriters::Take(TWorker& worker, std::unique_lock<std::mutex>& guard, TJob& job, bool& write) {
    for (;;) {
        if (worker.Queue.empty()) {
            worker.Idle = true;
            worker.Wake.wait(guard, [&] { return quit_ || !worker.Queue.empty(); });
            worker.Idle = false;
            if (worker.Queue.empty()) return false;
        }
        if (!hold_.Held()) break;
        // Nothing more is made or written while a question about the export
        // is open: its answer may be to stop.
        guard.unlock();
        hold_.WaitWhileHeld();
        guard.lock();
    }
    job = std::move(worker.Queue.front());
    worker.Queue.pop_front();
    // A stop lets the worker end the file it began (its pieces come next in
    // its queue) and drops the rest, so files stop appearing at once.
    write = !stopped_ || (worker.Writing && job.File == worker.Writing);
    if (write) worker.Writing = job.Last ? nullptr : job.File;
    return true;
}

void TExportWriters::Work(TWorker& worker) {
    std::unique_lock guard(lock_);
    TJob job;
    bool write = true;
    while (Take(worker, guard, job, write)) {
        guard.unlock();
        const int32_t error = write ? WriteJob(job) : 0;
        guard.lock();
        if (job.Data && job.Capacity <= kPieceBytes && freeBytes_ + job.Capacity <= kMaxQueuedBytes &&
            std::has_single_bit(job.Capacity / kSmallestBuffer) && job.Capacity % kSmallestBuffer == 0) {
            free_[std::countr_zero(job.Capacity / kSmallestBuffer)].push_back(std::move(job.Data));
            freeBytes_ += job.Capacity;
        }
        if (error != 0)
            failed_.push_back({std::move(job.Origin), error});
        // A whole file the walk counted as handed over, never begun.
        else if (!write && job.Last && !job.Abandon && !job.Cut)
            failed_.push_back({std::move(job.Origin), 0, true});
        queuedBytes_ -= job.Capacity;
        auto it = pending_.find(job.FolderKey);
        bool folderDone = false;
        if (it != pending_.end() && --it->second == 0) {
            pending_.erase(it);
            folderDone = true;
        }
        job = {};
        // The walk waits for a folder's files, for all of them, or for room.
        if (waiting_ > 0 && (folderDone || queuedBytes_ <= kResumeQueuedBytes)) done_.notify_all();
    }
}

void TExportWriters::Discard(const TJob& job) {
    TOpenFile& file = *job.File;
    if (!job.Last || file.Fd < 0) return;
    close(file.Fd);
    file.Fd = -1;
    unlinkat(job.Folder->Get(), file.Created.c_str(), 0);
}

int32_t TExportWriters::WriteJob(const TJob& job) {
    TOpenFile& file = *job.File;
    if (job.First) {
        file.Name = job.Name;
        file.Error = create_(*job.Folder, job.Name, file.Fd, file.Created);
    }
    if (file.Fd < 0) file.Error = file.Error != 0 ? file.Error : EBADF;
    if (job.Abandon) {
        Discard(job);
        return 0;
    }
    if (file.Error == 0 && job.Size > 0)
        file.Error = WriteSparse(file.Fd, job.Data.get(), job.Size, job.Offset, file.End);
    if (!job.Last) return 0;
    if (file.Fd < 0) return job.Cut ? 0 : file.Error;
    if (job.Cut) {
        close(file.Fd);
        file.Fd = -1;
        return 0;
    }
    int32_t result = file.Error;
    // The length the holes at the end leave unset.
    if (result == 0 && file.End != job.FileSize && ftruncate(file.Fd, static_cast<off_t>(job.FileSize)) != 0)
        result = errno;
    // A copy that is not whole must not pass for the whole file.
    if (result == 0) SetExportTimes(file.Fd, job.Origin.Record);
    if (close(file.Fd) != 0 && result == 0) result = errno;
    file.Fd = -1;
    std::string named;
    if (result == 0) result = name_(*job.Folder, file.Created, file.Name, named);
    if (result == 0) file.Created = named;
    // The walk copies a failed file again itself, under the same name.
    if (result != 0) unlinkat(job.Folder->Get(), file.Created.c_str(), 0);
    return result;
}
