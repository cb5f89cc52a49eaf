// Helpers of the track-image tests: the source tree of the xorriso fixture
// compared with what an opened image extracts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"

namespace tracktest {

// Every regular file below `a` is in `b` with the same bytes, and the other
// way round.
inline void ExpectSameFiles(const std::filesystem::path& a, const std::filesystem::path& b) {
    size_t files = 0, other = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(a)) {
        const auto rel = std::filesystem::relative(entry.path(), a);
        ASSERT_TRUE(std::filesystem::exists(b / rel)) << rel;
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(testsupport::ReadFileBytes(entry.path()), testsupport::ReadFileBytes(b / rel)) << rel;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(b)) other += entry.is_regular_file();
    EXPECT_EQ(files, other);
}

// Opens the image through the engine and extracts its tree into `out`.
inline void ExtractImage(const std::filesystem::path& image, const std::filesystem::path& out,
                         ImageQueryCallback callback = nullptr) {
    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(image.c_str(), 0, callback, nullptr), 0) << image;
    std::filesystem::create_directories(out);
    ASSERT_EQ(control.root->Extract(out.c_str(), 0, nullptr, nullptr), 0);
}

}  // namespace tracktest
