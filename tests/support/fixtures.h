// Shared helpers for tests: scratch folders, running the real tools that make
// and check fixtures, and small file utilities.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sys/types.h>
#include <string>
#include <vector>

namespace testsupport {

// A fresh, empty folder under the build tree's scratch area, named after the
// running test; removed again when the object goes out of scope unless the
// test failed (so the fixture can be inspected).
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A fresh folder under /tmp that other users may enter (the scratch folder
// lies under a build tree they may not reach), for tests that act as a
// second user; removed with all it holds.
class SharedScratchDir {
public:
    explicit SharedScratchDir(const std::string& tag);
    ~SharedScratchDir();
    SharedScratchDir(const SharedScratchDir&) = delete;
    SharedScratchDir& operator=(const SharedScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Result of a command run through the shell: exit status and what it printed
// on standard output (standard error is left on the test's own stream).
struct CommandResult {
    int status = -1;
    std::string output;
    // The command ran past its time or printed past its cap and was killed
    // (status -1); `output` then holds its first lines and says which.
    bool stopped = false;
};

// How long a command may run and how much of its standard output a test
// keeps. A tool that hangs or prints without end (as fsck.exfat did on a
// volume still being written) ends the command, not the test run.
struct CommandLimits {
    std::chrono::seconds time{600};
    size_t outputBytes = size_t{64} << 20;
};

// Runs `sh -c command` in a process group of its own, standard input from
// /dev/null. Past the limits the whole group is killed. A command that ends
// other than with status 0 is kept, with its first lines, and shown under
// the test's next failed assertion, so a failing fixture tool says why.
CommandResult RunCommand(const std::string& command, const CommandLimits& limits = {});

// testsupport::WaitChild(pid, status) for a child the test forked, but no longer than
// `limit`: a child still running then is killed (the test failed, saying
// so) and reaped. Answers as waitpid does.
pid_t WaitChild(pid_t pid, int* status, std::chrono::seconds limit = std::chrono::seconds(600));

// Whether a process other than this one has `file` open: another program
// has got as far as opening it.
bool OpenElsewhere(const std::filesystem::path& file);

// Fails the current test (via ADD_FAILURE + returns false) when a fixture tool
// is missing, with the message that names the package to install.
bool RequireTool(const std::string& tool);

// Runs `bash SCRIPT WORK ARGS` once per build tree into a folder of the
// scratch cache named by the script's text and the arguments; test programs
// running side by side wait on one lock and find it made. The script is done
// when it leaves a non-empty file `marker` in WORK. Answers the folder, or an
// empty path with the test failed naming `what`.
std::filesystem::path BuildCachedFixture(const std::filesystem::path& script, const std::string& cacheName,
                                         const std::string& args, const std::string& what,
                                         const std::string& marker = "starts");

// tests/support/unmount.sh, for a fixture script to source: unmount_image
// MOUNT IMAGE... returns once the file system's process has ended and no
// loop device holds the images, so they are whole for a reader.
std::string UnmountHelper();

// Quotes a path for a shell command line.
std::string ShellQuote(const std::string& text);

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteTextFile(const std::filesystem::path& path, const std::string& text);
// The whole file as text; empty when it cannot be read.
std::string ReadTextFile(const std::filesystem::path& path);
// n bytes of a fixed pseudo-random pattern: file contents that differ per
// seed and compress poorly, the same on every run.
std::string PatternBytes(size_t n, uint32_t seed);

// Makes `within`/shared (mode 0777) holding "dd", a link to `target` owned by
// another user (uid 65534), as that user could plant it, and returns the
// link's path. Only root can give a link away: empty when not root or when
// the ownership could not be set.
std::filesystem::path PlantForeignFolderLink(const std::filesystem::path& within,
                                             const std::filesystem::path& target);

}  // namespace testsupport

// Skips nothing: a missing tool is a failure with a clear message.
#define REQUIRE_TOOL(tool)                                   \
    do {                                                     \
        if (!::testsupport::RequireTool(tool)) return;       \
    } while (0)
