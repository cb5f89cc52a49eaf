// An image file that passes everything through to another one, except that
// its Nth write (1-based) fails part way: half the bytes go out and the write
// answers the short count. Later writes pass again. What happened is kept in
// a record the test owns, since the update deletes the wrapper.
#pragma once

#include <cstdint>

#include "containers/corvin_file.h"

struct WriteFaultStats {
    uint32_t writes = 0;
    bool failed = false;
};

class WriteFaultFile : public CorvinFile {
public:
    WriteFaultFile(CorvinFile* inner, uint32_t failingWrite, WriteFaultStats* stats)
        : inner_(inner), failingWrite_(failingWrite), stats_(stats) {}

    bool Open(const char* path, const char* mode) override { return inner_->Open(path, mode); }
    uint32_t Read(void* buffer, uint32_t bytes) override { return inner_->Read(buffer, bytes); }
    uint32_t Write(const void* buffer, uint32_t bytes) override {
        if (++stats_->writes != failingWrite_) return inner_->Write(buffer, bytes);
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
    WriteFaultStats* stats_;
};
