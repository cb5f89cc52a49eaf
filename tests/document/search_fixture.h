// The image the search tests walk (tests/document/search_fixture.sh), made
// once per build tree: dir/image.iso, its source tree dir/src and xorriso's
// extraction of it dir/extract.
#pragma once

#include <filesystem>

#include "tests/support/fixtures.h"

namespace searchtest {

inline std::filesystem::path SearchImageDir() {
    static const std::filesystem::path dir = testsupport::BuildCachedFixture(
        std::filesystem::path(QUARNELL_SOURCE_DIR) / "tests/document/search_fixture.sh", "search-image", "",
        "the search image", "done");
    return dir;
}

}  // namespace searchtest
