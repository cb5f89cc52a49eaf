// The NTFS volume of ntfs_extension_runs.sh beside this file: frag.bin's runs
// go on in an extension record its attribute list names. Built once per
// build tree; the script leaves the offsets and sizes the tests need as
// files beside its images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"

namespace ntfsextension {

// What the script runs.
inline constexpr const char* kTools[] = {"mkntfs", "ntfs-3g", "ntfsinfo", "fls", "istat", "icat", "python3"};

// The fixture's folder; empty when it could not be made.
inline std::filesystem::path Folder() {
    return testsupport::BuildCachedFixture(
        std::filesystem::path(QUARNELL_SOURCE_DIR) / "tests/marlow/devices/ntfs_extension_runs.sh",
        "ntfs-extension-runs", "", "the NTFS volume with runs in an extension record", "kept");
}

// A number the script wrote into the folder.
inline uint64_t Fact(const std::filesystem::path& folder, const char* name) {
    return std::stoull(testsupport::ReadTextFile(folder / name));
}

}  // namespace ntfsextension
