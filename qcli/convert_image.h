// -conv: an image the factory opens, written as a plain ISO, a BIN with its
// CUE sheet, or an NRG image. Each writer prints its progress and any
// failure and returns 0 or the engine code of the failure.
#pragma once

#include <string>

#include "byteio/engine_error.h"

EngineErrorCode ConvertToIso(const std::string& source, const std::string& target);
EngineErrorCode ConvertToNrg(const std::string& source, const std::string& target);
// Writes the target with its extension replaced by "bin" and by "cue".
EngineErrorCode ConvertToCueBin(const std::string& source, const std::string& target);

// The BIN and CUE names of a target: everything after the last '.' replaced,
// or the extension appended when the name has no '.'.
std::string BinNameFor(const std::string& target);
std::string CueNameFor(const std::string& target);
