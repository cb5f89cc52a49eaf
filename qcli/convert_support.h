// What the -conv writers share: the source opened as the factory would, the
// refusal of a target that is one of the source's own files, an output that
// appears only when whole, and the "Converting:" progress line.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "containers/corvin_file.h"
#include "byteio/engine_error.h"
#include "byteio/raw_file.h"
#include "imagemodel/staged_file.h"
#include "qcli/console.h"
#include "qcli/password_prompt.h"

class CorvinCUEFile;
class CorvinImageFile;

namespace convert {

// Data moves in blocks of this many 2048-byte sectors (raw sources: the
// same count of their own sectors).
inline constexpr uint32_t kSectorsPerBlock = 1024;
inline constexpr uint32_t kUserSector = 2048;
inline constexpr uint32_t kRawSector = 2352;
// The factory made no object for the path (the code has no text of its own).
inline constexpr EngineErrorCode kErrNoImageObject = 26;

struct Source {
    std::unique_ptr<CorvinFile> file;
    CorvinCUEFile* cue = nullptr;      // a CUE sheet or a track image
    CorvinImageFile* image = nullptr;  // a track image
    // The files the conversion reads: none of them may be written.
    std::vector<std::string> ownFiles;
    // A protected UIF's password, asked for at the console while it opens.
    std::array<char, kPasswordBufferBytes> password{};

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source();
};

// Prints the text of an engine code on its own line and returns the code.
EngineErrorCode Stop(EngineErrorCode code);

// The steps every writer begins with: the factory's object (26) is opened
// for reading (its own reason, else 2), a protected UIF asking for its
// password. Its own files are the path, the files it names, and the data
// file or descriptor that pairs with it by name.
EngineErrorCode OpenSource(const std::string& path, Source& source);

// Refuses (49) a target that is the source or one of the files it reads,
// also under another name.
EngineErrorCode TargetsAreFree(const Source& source, std::initializer_list<std::string> targets);

// The size of the source's 2048-byte stream.
uint64_t StreamSize(CorvinFile& file);

// A new file written under a temporary name beside the target and renamed
// over it by Commit; dropped without Commit it leaves nothing.
class Output {
public:
    explicit Output(const std::string& target) : staged_(target) {}
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool Create();
    bool Write(const void* data, size_t bytes);
    CorvinRAWFile* Raw() { return file_; }
    // Closes and renames; 0 or the engine code of the failure.
    EngineErrorCode Commit();

private:
    StagedFile staged_;
    CorvinRAWFile* file_ = nullptr;
};

// "Converting:" and a percentage that is printed again only when it grows.
class Progress {
public:
    void Start();
    void Step(uint64_t done, uint64_t total);
    // Closes the line with the success text.
    void Finish(const char* text);
    // Closes the line with the text of the code and returns the code.
    EngineErrorCode Fail(EngineErrorCode code);

private:
    ProgressLine line_;
    uint32_t last_ = 0;
};

}  // namespace convert
