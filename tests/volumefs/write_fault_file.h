// An image file that passes everything through to another one, except that
// its Nth write (1-based), or every write touching a chosen byte range, fails
// part way: half the bytes go out and the write answers the short count.
// Other writes pass. What happened is kept in
// a record the test owns, since the update deletes the wrapper.
#pragma once

#include <cstdint>

#include "containers/corvin_file.h"

struct WriteFaultStats {
    uint32_t writes = 0;
    bool failed = false;
};

// Bytes [from, to) of the file.
struct WriteFaultRange {
    uint64_t from = 0;
    uint64_t to = 0;
};

class WriteFaultFile : public CorvinFile {
public:
    WriteFaultFile(CorvinFile* inner, uint32_t failingWrite, WriteFaultStats* stats)
        : inner_(inner), failingWrite_(failingWrite), stats_(stats) {}
    WriteFaultFile(CorvinFile* inner, WriteFaultRange range, WriteFaultStats* stats)
        : inner_(inner), failingWrite_(0), range_(range), stats_(stats) {}

    bool Open(const char* path, const char* mode) override { return inner_->Open(path, mode); }
    uint32_t Read(void* buffer, uint32_t bytes) override { return inner_->Read(buffer, bytes); }
    uint32_t Write(const void* buffer, uint32_t bytes) override {
        const uint64_t at = inner_->Tell();
        const bool inRange = at < range_.to && at + bytes > range_.from;
        if (++stats_->writes != failingWrite_ && !inRange) return inner_->Write(buffer, bytes);
        stats_->failed = true;
        return inner_->Write(buffer, bytes / 2);
    }
    int Seek(uint32_t low, int32_t high, int origin) override { return inner_->Seek(low, high, origin); }
    uint64_t Tell() override { return inner_->Tell(); }
    void Close() override { inner_->Close(); }
    bool IsOpen() override { return inner_->IsOpen(); }

private:
    CorvinFile* inner_;
    uint32_t failingWrite_;
    WriteFaultRange range_;
    WriteFaultStats* stats_;
};
