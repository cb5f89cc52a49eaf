// A file written where nothing live points: a new file beside the target
// (created exclusively, no link followed), renamed over the target only when
// it is whole. Dropped or failed, it is removed and the target kept.
#pragma once

#include <string>

class TReplaceBeside {
public:
    explicit TReplaceBeside(std::string target);
    ~TReplaceBeside();
    TReplaceBeside(const TReplaceBeside&) = delete;
    TReplaceBeside& operator=(const TReplaceBeside&) = delete;

    // Creates the new file; false when the folder takes none.
    bool Create();
    int Fd() const { return fd_; }
    const std::string& TempPath() const { return temp_; }
    // Whether the new file is still the one Create made (nobody swapped a
    // link or another file in under its name meanwhile).
    bool StillOurs() const;
    // Syncs, closes and renames over the target; false leaves the target.
    bool Commit();

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// Writes all bytes; false on a failed write.
bool WriteWhole(int fd, const void* data, size_t size);
