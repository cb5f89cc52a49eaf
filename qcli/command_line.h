// qcli's driver: `qcli Imagefile [commands]` opens or creates the image,
// applies the options strictly left to right, saves what changed and turns
// the outcome into the exit code.
#pragma once

#include <string>

#include "qcli/run_state.h"

// Runs the command line; the outcome gives the exit code.
RunOutcome RunCommandLine(int argc, char** argv);

// The process exit code of a run: 0 for success, 1 for any failure.
int program_main(int argc, char** argv);

// A path argument without its surrounding double quotes: after an opening
// quote, the text up to the next quote (or the end); otherwise the text.
std::string UnquoteArgument(const char* text);

// Paths and names are kept in buffers of this many bytes, terminator
// included; longer arguments are refused.
inline constexpr size_t kQcliPathBufferSize = 1024;
inline bool FitsPathBuffer(const std::string& text) { return text.size() < kQcliPathBufferSize; }
// Volume labels keep at most this many bytes.
inline constexpr size_t kVolumeLabelMaxBytes = 31;

// The label cut to kVolumeLabelMaxBytes without splitting a UTF-8 character.
std::string CutVolumeLabel(const std::string& label);
