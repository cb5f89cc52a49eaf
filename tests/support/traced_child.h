// Engine work run in a forked child that strace holds from before its first
// step, so a test can make the system's answers fail (strace's inject) where
// no file system of the machine would, or record the calls the work made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Runs `work` in a child under `strace -qq -p CHILD OPTIONS` (with "-f" in
// OPTIONS, the threads it starts are traced too) and answers
// the text it returned, or nothing when the child, the tracer or the text's
// way back failed. The child starts its work only once the tracer holds it.
std::optional<std::string> RunTraced(const std::function<std::string()>& work, const std::string& options);

// Runs `command` (a program by path, and its arguments) in `dir`, with the
// NAME=value entries of `environment` set and standard input and output on
// /dev/null, under strace that slows every write so the work takes a while;
// sends the program signo once `ready` holds (polled). Answers the signal's
// number when the run ended by it, else -1 (it ended before `ready` held,
// or otherwise). The run is bounded by a timeout.
int RunSlowedAndStop(const std::filesystem::path& dir, const std::vector<std::string>& command,
                     const std::vector<std::string>& environment, int signo, const std::function<bool()>& ready);

// The size of the largest entry of a folder (0 while it has none or is not
// there), or of a file without a name that a process holds open there: a
// file being written, whatever name it is written under (or none), for a
// `ready` condition.
uintmax_t LargestEntrySize(const std::filesystem::path& folder);

}  // namespace testsupport
