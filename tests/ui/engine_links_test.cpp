// The engine and its console programs stay free of Qt: none of them names a
// Qt library among the libraries it needs.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fixtures.h"

namespace {

TEST(EngineLinks, NoQtOutsideTheWindows) {
    REQUIRE_TOOL("readelf");
    std::vector<std::filesystem::path> programs = {std::filesystem::path(QUARNELL_BIN_DIR) / "qvdd"};
    if (std::filesystem::exists(std::filesystem::path(QUARNELL_BIN_DIR) / "qcli"))
        programs.push_back(std::filesystem::path(QUARNELL_BIN_DIR) / "qcli");
    // Each layer linked whole on its own.
    // Marlow's window layer is the one checked layer that links Qt.
    for (const auto& file : std::filesystem::directory_iterator(QUARNELL_LAYER_CHECK_DIR))
        if (file.path().filename().string().rfind("qmarlowapp", 0) != 0) programs.push_back(file);
    ASSERT_GE(programs.size(), 4u);
    for (const auto& program : programs) {
        const auto result = testsupport::RunCommand("readelf -d " + testsupport::ShellQuote(program.string()));
        ASSERT_EQ(result.status, 0) << program;
        EXPECT_NE(result.output.find("NEEDED"), std::string::npos) << program;
        EXPECT_EQ(result.output.find("libQt"), std::string::npos) << program;
    }
    // The check sees Qt where it is.
    const auto quarnell = testsupport::RunCommand("readelf -d " + testsupport::ShellQuote(std::string(QUARNELL_BIN_DIR) + "/quarnell"));
    EXPECT_NE(quarnell.output.find("libQt6Widgets"), std::string::npos);
}

}  // namespace
