#include "imagemodel/staged_output.h"

#include <cerrno>

StagedOutput::~StagedOutput() {
    if (file_ != nullptr) RawFileClose(file_);
}

bool StagedOutput::Create() {
    if (!staged_.Prepare()) return false;
    file_ = RawFileOpen(staged_.TempPath().c_str(), "wb");
    if (file_ == nullptr) createErrno_ = errno;
    return file_ != nullptr;
}

bool StagedOutput::Write(const void* data, size_t bytes) {
    return file_ != nullptr && (bytes == 0 || RawFileWrite(data, 1, bytes, file_) == bytes);
}

EngineErrorCode StagedOutput::Commit() {
    if (file_ == nullptr) return kErrWriteFile;
    RawFileClose(file_);
    file_ = nullptr;
    return staged_.Commit();
}
