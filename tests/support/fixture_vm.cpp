/*
 * Turns the VM's inputs into one shell command line for run_vm.sh, runs it through RunCommand and
 * reports a non-zero status as a test failure.
 */
#include "tests/support/fixture_vm.h"

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

namespace testsupport {

bool RunFixtureVm(const std::string& recipe, const std::filesystem::path& job, const std::filesystem::path& tree,
                  const std::vector<std::filesystem::path>& disks) {
    const std::filesystem::path cache = std::filesystem::path(QUARNELL_TEST_SCRATCH).parent_path() / "fixture-vm-cache";
    // The script's arguments are cache, recipe, job and tree, with "-" for an empty tree, so the
    // disks start at the fifth.
    std::string command = ShellQuote(std::string(QUARNELL_SOURCE_DIR) + "/tests/support/fixture_vm/run_vm.sh") + " " +
                          ShellQuote(cache.string()) + " " + ShellQuote(recipe) + " " + ShellQuote(job.string()) + " " +
                          ShellQuote(tree.empty() ? "-" : tree.string());
    for (const auto& d : disks) command += " " + ShellQuote(d.string());
    // The VM's own limit is 900 s, after any wait for another test's boot
    // of the same disks.
    const CommandResult r = RunCommand(command + " 2>&1", CommandLimits{std::chrono::seconds(2400)});
    // A command killed at its limit has status -1, so it fails here too.
    if (r.status != 0) {
        ADD_FAILURE() << "the fixture VM failed:\n" << r.output;
        return false;
    }
    return true;
}

}  // namespace testsupport
