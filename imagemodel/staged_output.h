// A new file written under a temporary name beside the target and renamed
// over it by Commit; dropped without Commit it leaves nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "byteio/engine_error.h"
#include "byteio/raw_file.h"
#include "byteio/staged_file.h"

class StagedOutput {
public:
    explicit StagedOutput(const std::string& target) : staged_(target) {}
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    bool Create();
    // Why Create failed: the target's link or its temporary name's length
    // when either was the trouble, else `otherwise`.
    EngineErrorCode CreateFailure(EngineErrorCode otherwise) const {
        const int why = staged_.PrepareError();
        return why == kErrTargetLink || why == kErrTempNameTooLong ? why : otherwise;
    }
    // The system's reason (errno) Create failed, 0 when none is known.
    int CreateErrno() const { return createErrno_ ? createErrno_ : staged_.PrepareErrno(); }
    // The link not followed when that was why Create failed, else empty.
    const std::string& RefusedLink() const { return staged_.RefusedLink(); }
    bool Write(const void* data, size_t bytes);
    CorvinRAWFile* Raw() { return file_; }
    // Closes and syncs without renaming: a full or failing disc shows here,
    // while the target is as it was. 0 or the engine code of the failure.
    EngineErrorCode Finish();
    // Closes and renames; 0 or the engine code of the failure.
    EngineErrorCode Commit();
    // True once the output has its name, also when Commit failed after that.
    bool Renamed() const { return staged_.Renamed(); }
    // The folder the output is renamed in (open from Create until this
    // object goes, else -1) and the output's name there.
    int FolderDescriptor() const { return staged_.FolderDescriptor(); }
    const std::string& FinalName() const { return staged_.FinalName(); }
    // As the staged file's: steps at the rename, and the name whose
    // permission bits the output takes.
    void SetRenameSteps(std::function<void()> justBefore, std::function<void()> justAfter) {
        staged_.SetRenameSteps(std::move(justBefore), std::move(justAfter));
    }
    void TakeModeFrom(std::string name) { staged_.TakeModeFrom(std::move(name)); }
    // As the staged file's: the temporary name, and the file under it.
    const std::string& TempName() const { return staged_.TempName(); }
    bool Identity(platform::FileIdentity& file) const { return staged_.Identity(file); }
    // The system's reason (errno) the last Write, Finish or Commit failed, 0
    // when none is known.
    int Errno() const { return errno_; }

private:
    // False when nothing was ever open.
    bool Close();

    StagedFile staged_;
    CorvinRAWFile* file_ = nullptr;
    int createErrno_ = 0;
    int errno_ = 0;
    bool closed_ = false;
};
