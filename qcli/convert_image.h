// -conv: an image the factory opens, written as a plain ISO, a BIN with its
// CUE sheet, or an NRG image. Each writer leaves its outcome in the run's
// error state (0 on success) and prints its progress and any failure.
#pragma once

#include <string>

void ConvertToIso(const std::string& source, const std::string& target);
void ConvertToNrg(const std::string& source, const std::string& target);
// Writes the target with its extension replaced by "bin" and by "cue".
void ConvertToCueBin(const std::string& source, const std::string& target);

// The BIN and CUE names of a target: everything after the last '.' replaced,
// or the extension appended when the name has no '.'.
std::string BinNameFor(const std::string& target);
std::string CueNameFor(const std::string& target);
