/*
 * Passes bytes through a handle opened on the staged file's descriptor, and closes that handle
 * before the staged file syncs or renames.
 */
#include "imagemodel/staged_output.h"

#include <cerrno>

StagedOutput::~StagedOutput() {
    if (file_ != nullptr) RawFileClose(file_);
}

bool StagedOutput::Create() {
    if (!staged_.Prepare()) return false;
    file_ = RawFileOpenDescriptor(staged_.Descriptor());
    // Stays 0 when Prepare failed, so CreateErrno then asks the staged file.
    if (file_ == nullptr) createErrno_ = errno;
    return file_ != nullptr;
}

bool StagedOutput::Write(const void* data, size_t bytes) {
    if (file_ == nullptr) return false;
    if (bytes == 0) return true;
    // An errno left by an earlier call would otherwise pass for this write's.
    errno = 0;
    if (RawFileWrite(data, 1, bytes, file_) == bytes) return true;
    // A write that stopped short without a reason met the end of the space.
    errno_ = errno != 0 ? errno : ENOSPC;
    return false;
}

bool StagedOutput::Close() {
    if (file_ != nullptr) {
        RawFileClose(file_);
        // Null keeps the destructor from closing again; closed_ lets Commit get past Close after
        // Finish.
        file_ = nullptr;
        closed_ = true;
    }
    return closed_;
}

EngineErrorCode StagedOutput::Finish() {
    if (!Close()) return kErrWriteFile;
    const int code = staged_.Sync();
    if (code != 0) errno_ = staged_.CommitErrno();
    return code;
}

EngineErrorCode StagedOutput::Commit() {
    if (!Close()) return kErrWriteFile;
    const int code = staged_.Commit();
    if (code != 0) errno_ = staged_.CommitErrno();
    return code;
}
