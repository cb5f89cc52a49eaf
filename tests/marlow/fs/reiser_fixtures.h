// ReiserFS volumes for the reader's tests: empty ones made by mkreiserfs,
// the small hand-built trees of reiser_trees.h, and the reader over them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "marlow/fs/reiserfs/reiserfs_reader.h"
#include "tests/marlow/fs/reiser_trees.h"

namespace reisertest {

std::unique_ptr<TReiserFs> MountReiser(TStorage& storage);

// mkreiserfs -q -ff [options] on a fresh image file of `size`; false when
// it fails.
bool MakeEmptyVolume(const std::filesystem::path& image, const std::string& options, const std::string& size = "40M");

}  // namespace reisertest
