// The image the search tests walk (tests/document/search_fixture.sh), made
// once per build tree: dir/image.iso, its source tree dir/src and xorriso's
// extraction of it dir/extract. SearchImageTest opens that image.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "document/image_document.h"
#include "tests/support/fixtures.h"

namespace searchtest {

inline std::filesystem::path SearchImageDir() {
    static const std::filesystem::path dir = testsupport::BuildCachedFixture(
        std::filesystem::path(QUARNELL_SOURCE_DIR) / "tests/document/search_fixture.sh", "search-image", "",
        "the search image", "done");
    return dir;
}

// A test over the search image opened into a document.
class SearchImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("xorriso");
        dir_ = SearchImageDir();
        ASSERT_FALSE(dir_.empty());
        ASSERT_EQ(document_.OpenOrNew((dir_ / "image.iso").string()), kErrSuccess);
    }
    std::filesystem::path dir_;
    ImageDocument document_;
};

}  // namespace searchtest
