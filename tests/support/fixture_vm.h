// The fixture VM (tests/support/fixture_vm/run_vm.sh): a job script run by a
// real kernel over raw disk image files, for volumes only a kernel driver
// fills. Results are cached in the build tree by a hash of the inputs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Runs `job` (a shell script; the disks are /dev/vda, /dev/vdb, ... and
// `tree` is copied in as /src) and leaves the disks as the job left them.
// `recipe` names how the caller made the disks, so the cache knows them
// apart. False, with the test failed and the console's end shown, when the
// VM cannot run or the job fails.
bool RunFixtureVm(const std::string& recipe, const std::filesystem::path& job, const std::filesystem::path& tree,
                  const std::vector<std::filesystem::path>& disks);

}  // namespace testsupport
