// What the image converters share: the source opened as the factory would,
// the refusal of a target that is one of the source's own files, an output
// that appears only when whole, and the progress told to a listener.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "containers/corvin_file.h"
#include "byteio/engine_error.h"
#include "byteio/raw_file.h"
#include "byteio/sector_geometry.h"
#include "document/convert_image.h"
#include "document/document_prompts.h"
#include "imagemodel/cue_bin_pair.h"
#include "imagemodel/staged_output.h"

class CorvinCUEFile;
class CorvinImageFile;

namespace convert {

// Data moves in blocks of this many 2048-byte sectors (raw sources: the
// same count of their own sectors).
inline constexpr uint32_t kSectorsPerBlock = 1024;
// The factory made no object for the path (the code has no text of its own).
inline constexpr EngineErrorCode kErrNoImageObject = 26;

struct Source {
    explicit Source(ConvertListener& l, DocumentPrompts* prompts) : listener(l), query(prompts) {}
    ConvertListener& listener;
    std::unique_ptr<CorvinFile> file;
    CorvinCUEFile* cue = nullptr;      // a CUE sheet or a track image
    CorvinImageFile* image = nullptr;  // a track image
    // The files the conversion reads: none of them may be written.
    std::vector<std::string> ownFiles;
    // The prompts a protected UIF asks for its password, and the password.
    PromptedQuery query;

    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source();
};

// Tells the listener the conversion stopped before its data were copied (with
// the system's reason, when there is one), and returns the code.
EngineErrorCode Stop(const Source& source, EngineErrorCode code, int reason = 0);
// Stop for an output that could not be created: its own code when its link
// or name was the trouble (the link told by name), else otherwise.
EngineErrorCode StopCreate(const Source& source, const StagedOutput& out, EngineErrorCode otherwise);
// The same for a CUE/BIN pair, whose spare BIN name may be the trouble.
EngineErrorCode StopCreate(const Source& source, const CueBinPair& pair, EngineErrorCode otherwise);

// The steps every writer begins with: the factory's object (26) is opened
// for reading (its own reason, else 2), a protected UIF asking its prompts
// for the password. Its own files are the path, the files it names, and the data
// file or descriptor that pairs with it by name.
EngineErrorCode OpenSource(const std::string& path, Source& source);

// Refuses (49) a target that is the source or one of the files it reads,
// also under another name, or a folder.
EngineErrorCode TargetsAreFree(const Source& source, std::initializer_list<std::string> targets);

// The size of the source's 2048-byte stream, the stream left at its start;
// a seek that fails stops the conversion (kErrReadImageData, with the
// system's reason) instead of giving a size that is not the stream's.
EngineErrorCode StreamSize(const Source& source, uint64_t& size);

// The copy of the data as the listener sees it: started, steps, then done or
// failed.
class Progress {
public:
    explicit Progress(const Source& source) : listener_(source.listener) {}
    void Start() { listener_.Started(); }
    // False when the listener asked to stop.
    bool Step(uint64_t done, uint64_t total) { return listener_.Step(done, total); }
    void Finish(ConvertFinish how) { listener_.Finished(how); }
    // Returns the code after telling the listener (with the system's reason,
    // when there is one).
    EngineErrorCode Fail(EngineErrorCode code, int reason = 0) {
        listener_.Failed(code, true, reason, {});
        return code;
    }

private:
    ConvertListener& listener_;
};

// Once every block of the source was read: a source that carries a digest
// of its stored data (a UIF file) has them read again through the file the
// conversion read and checked against it, so damaged data never convert.
// 0, or the code after telling progress (kErrImageDigestMismatch, a read
// that failed, or a cancel); done and total are what progress last showed.
EngineErrorCode CheckStoredDigest(const Source& source, Progress& progress, uint64_t done, uint64_t total);

// Where a track image's data file holds its first track's pregap with
// something in it (a hidden track of sound before INDEX 01, the sectors of a
// data track's first pregap): the file offset of that pregap, its sectors,
// their stride and the bytes each stores (2352, or 2336 of a Mode 2 sector
// without its sync and header), and the frame of its first sector. A pregap
// of zeros is none: the disc's own pregap stands for it.
struct HeldPregap {
    uint64_t offset = 0;
    uint32_t sectors = 0;
    uint32_t stride = 0;
    uint32_t mainSize = 0;
    uint32_t firstFrame = 0;
};
// False for an image without such a pregap (held is then empty).
bool FindHeldFirstPregap(const CorvinImageFile& image, HeldPregap& held);
// count of the pregap's sectors from `first` on, as 2352-byte sectors.
bool ReadHeldPregap(CorvinRAWFile& data, const HeldPregap& held, uint32_t first, uint32_t count, uint8_t* out);

// Fills buffer with the next bytes of a 2048-byte stream; false when they
// cannot all be read.
using ReadUserData = std::function<bool(uint8_t* buffer, uint32_t bytes)>;

// The 2352-byte Mode 1 sector of block `block` (00:02:00 is block 0) holding
// the 2048 bytes at user.
void FrameMode1Sector(const uint8_t* user, uint64_t block, uint8_t* sector);

// The sheet of one Mode 1 track in the BIN that the sheet names binName.
std::string Mode1Sheet(const std::string& binName);


// Frames size bytes that read gives as Mode 1 sectors from 00:02:00 on into
// binPath (a short last sector filled with zeros), then writes the sheet
// sheetFor makes for it to cuePath; a reader finds the old pair or the new.
EngineErrorCode FrameMode1Stream(const Source& source, uint64_t size, const ReadUserData& read,
                                 const std::string& binPath, const std::string& cuePath, const SheetFor& sheetFor);

}  // namespace convert
