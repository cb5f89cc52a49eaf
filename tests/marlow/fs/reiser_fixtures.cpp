/*
 * Runs mkreiserfs through the shell to make empty volumes, and mounts the reader with a helper
 * taken from the fuzz code.
 */
#include "tests/marlow/fs/reiser_fixtures.h"

#include "tests/fuzz/reader_walk.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace reisertest {

std::unique_ptr<TReiserFs> MountReiser(TStorage& storage) {
    return fuzzentry::MountAndScan<TReiserFS_Reader>(storage);
}

bool MakeEmptyVolume(const fs::path& image, const std::string& options, const std::string& size) {
    // The options are not quoted, so one string can carry several of them.
    return RunCommand("truncate -s " + size + " " + ShellQuote(image.string()) + " && mkreiserfs -q -ff " + options + " " +
                      ShellQuote(image.string()) + " >/dev/null 2>&1")
               .status == 0;
}

}  // namespace reisertest
