// The Tools menu's small converters: an ISO into a raw Mode 1 BIN with a
// one-track sheet, a raw BIN back into an ISO, and any image the factory opens
// into an ISO or a Mode 1 BIN. Each returns 0 or the engine code of the
// failure; a failure or a cancel leaves no output and an existing target as
// it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "document/convert_image.h"
#include "document/convert_job.h"

class CorvinRAWFile;

enum class SimpleConversion { IsoToBin, BinToIso, AnyToIso, AnyToBin };

// The ISO source is not a valid ISO image (size, primary descriptor).
inline constexpr EngineErrorCode kErrNotIsoImage = 4;

// target is the BIN; its sheet, named after it with the extension "cue",
// names it by its full path.
EngineErrorCode ConvertIsoToBin(const std::string& source, const std::string& target, ConvertListener& listener);
// The raw sectors from the one holding the primary volume descriptor on, as
// 2048-byte sectors behind the 16 sectors of the system area: those read from
// the 16 raw sectors before the descriptor when the file holds them, else
// zeros.
EngineErrorCode ConvertBinToIso(const std::string& source, const std::string& target, ConvertListener& listener);
// Every 2048-byte sector of the image framed as Mode 1, whatever its tracks.
EngineErrorCode ConvertAnyToBin(const std::string& source, const std::string& target, ConvertListener& listener,
                                DocumentPrompts* prompts);

// Where the user data of a raw BIN's sector 16 begin: the 01 byte before the
// first "CD001" found in a 2352-byte record (offsets 1 to 2346 of it). 0 and
// the offset; 26 when there is no such record or the byte before the first
// hit is not 01; 67 when the file cannot be read.
EngineErrorCode FindRawPrimaryDescriptor(CorvinRAWFile& file, uint64_t fileSize, uint64_t& offset);

// One of the converters as a job.
std::unique_ptr<ConvertJob> MakeSimpleConvertJob(SimpleConversion kind, std::string source, std::string target,
                                                 DocumentPrompts* prompts, JobProgressSink progress);
