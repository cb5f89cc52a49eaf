// Writes small exported files on worker threads while the walk reads the
// next ones from the volume: making and filling a file costs the host more
// than reading it. The files of one folder go to one worker, in the order
// they were handed over, and nothing else is made in that folder until they
// are written, so a clashing name gets the same numbered form as in a walk
// that writes every file itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "marlow/base/file_record.h"
#include "marlow/base/pause_gate.h"

namespace platform {
class OwnedFd;
}
using TFolderFd = platform::OwnedFd;

// Writes the bytes at their offset and leaves every block of zeros out, so
// it stays a hole of the copy: a copy never takes more room than the source
// held, however large the source's sparse or never-written parts are.
// fileEnd grows to the end of what was written. Answers 0 or an errno.
int WriteSparse(int fd, const uint8_t* data, size_t count, int64_t offset, int64_t& fileEnd);
// The record's access and write times on the file (creation times cannot be
// set here).
void SetExportTimes(int fd, const TFileRecord& record);

class TExportWriters {
public:
    // The largest piece handed over.
    static constexpr size_t kPieceBytes = 1 << 20;

    // A file being written: made by its first piece, ended by its last.
    struct TOpenFile {
        int Fd = -1;
        std::string Created;
        std::string Name;  // it is to have once whole
        int32_t Error = 0;
        int64_t End = 0;  // of what was written
    };
    // Where a file came from, for the walk to copy it again.
    struct TOrigin {
        TFileRecord Record;
        std::u16string Relative;
        std::u16string Shown;
        uint64_t Bytes = 0;  // read, for the progress count
        // The export's place of the file's folder: the walk may have given
        // its path to another folder since.
        int32_t Place = -1;
    };
    // One piece of a file, written at its offset. The last piece of a file
    // sets its length and times and closes it; the record and the paths come
    // back with a failure, for the walk to copy the file itself and ask
    // about it. An abandoned file is closed and removed; a cut one (a read
    // error ended it) is closed as it stands, for the walk to ask about.
    struct TJob {
        std::shared_ptr<TFolderFd> Folder;
        std::u16string FolderKey;  // the folder's path in the export
        std::shared_ptr<TOpenFile> File;
        std::string Name;
        bool First = false;
        bool Last = false;
        bool Abandon = false;
        bool Cut = false;
        int64_t Offset = 0;
        std::unique_ptr<uint8_t[]> Data;  // from Buffer()
        size_t Capacity = 0;
        size_t Size = 0;
        int64_t FileSize = 0;
        TOrigin Origin;  // on the last piece
    };
    // A file handed over and not written: it failed (Error), or the export
    // was stopped before its writer came to it (Dropped; nothing of it is on
    // the disk).
    struct TFailed {
        TOrigin Origin;
        int32_t Error = 0;
        bool Dropped = false;
    };
    // (folder, name, fd, created) -> 0 or an errno: makes a new file, as
    // CreateExportFile does. Called on the writers' threads.
    using TCreateFile = std::function<int32_t(const TFolderFd&, const std::string&, int&, std::string&)>;
    // (folder, created, name, named) -> 0 or an errno: gives a file written
    // whole the name it keeps. Called on the writers' threads.
    using TNameFile = std::function<int32_t(const TFolderFd&, const std::string&, const std::string&, std::string&)>;

    // Once `stopped` is set, each worker ends only the file it is in the
    // middle of and drops every other piece it holds or is handed.
    TExportWriters(unsigned workers, TCreateFile create, TNameFile name, TPauseGate& hold,
                   const std::atomic<bool>& stopped);
    ~TExportWriters();
    TExportWriters(const TExportWriters&) = delete;
    TExportWriters& operator=(const TExportWriters&) = delete;

    // A buffer for a piece of `want` bytes (at most kPieceBytes); its
    // capacity comes back. Buffers are used again once written, so the
    // memory is not given back and faulted in anew for every piece.
    std::unique_ptr<uint8_t[]> Buffer(size_t want, size_t& capacity);
    // Queues the job; waits while the queued data are over the limit.
    // Failures met so far are moved to `failed`.
    void Submit(TJob job, std::vector<TFailed>& failed);
    // Waits until no file of the folder is queued or being written.
    void WaitFolder(const std::u16string& key);
    // Waits for every job; failures are moved to `failed`.
    void Drain(std::vector<TFailed>& failed);

private:
    struct TWorker {
        std::deque<TJob> Queue;
        // The file whose first piece it wrote and whose last it has not:
        // a stop still lets it end that one.
        std::shared_ptr<TOpenFile> Writing;
        bool Idle = false;
        std::condition_variable Wake;
        std::thread Thread;
    };
    void Work(TWorker& worker);
    // 0 or, for a last piece, the errno of the file's first failed step;
    // a failed file is removed.
    int32_t WriteJob(const TJob& job);
    // Takes the worker's next job (false when it is to end), waiting first
    // while the writers are held; `write` is false for a job a stop drops.
    bool Take(TWorker& worker, std::unique_lock<std::mutex>& guard, TJob& job, bool& write);
    // Ends a file without writing more: closed and removed.
    static void Discard(const TJob& job);

    // Waits on done_ while `pred` holds not; workers wake it only then.
    template <class Pred>
    void WaitDone(std::unique_lock<std::mutex>& guard, Pred pred);

    // Wakes the idle workers that have jobs queued.
    void WakeIdle();

    const TCreateFile create_;
    const TNameFile name_;
    TPauseGate& hold_;
    const std::atomic<bool>& stopped_;
    std::mutex lock_;
    // Free buffers by size class: 4 KiB << class.
    std::vector<std::vector<std::unique_ptr<uint8_t[]>>> free_;
    uint64_t freeBytes_ = 0;
    std::condition_variable done_;
    int waiting_ = 0;  // threads waiting on done_
    std::vector<std::unique_ptr<TWorker>> workers_;
    std::unordered_map<std::u16string, int> pending_;  // per folder key
    std::vector<TFailed> failed_;
    uint64_t queuedBytes_ = 0;
    bool quit_ = false;
};
