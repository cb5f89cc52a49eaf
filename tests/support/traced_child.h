// Engine work run in a forked child that strace holds from before its first
// step, so a test can make the system's answers fail (strace's inject) where
// no file system of the machine would, or record the calls the work made.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// Runs `work` in a child under `strace -qq -p CHILD OPTIONS` (with "-f" in
// OPTIONS, the threads it starts are traced too) and answers
// the text it returned, or nothing when the child, the tracer or the text's
// way back failed. The child starts its work only once the tracer holds it.
std::optional<std::string> RunTraced(const std::function<std::string()>& work, const std::string& options);

}  // namespace testsupport
