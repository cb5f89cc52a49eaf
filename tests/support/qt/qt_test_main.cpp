// GoogleTest main of the window tests: one QApplication for the process, on
// the offscreen platform (one 1,280 x 800 screen) unless QT_QPA_PLATFORM
// names another, so discovery and CI need no display; a fresh scratch home
// per test.
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <system_error>
#include <unistd.h>

#include "tests/support/qt/qt_harness.h"
#include "tests/support/qt/qt_harness_internal.h"
#include "tests/support/own_state_folder.h"
#include "tests/support/suite_set_up_check.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

fs::path g_home;

// Points HOME and the folders programs keep settings and data in at a fresh
// folder per test, so no test sees another's settings or the user's.
class ScratchHomeListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override {
        g_home = fs::path(QUARNELL_TEST_SCRATCH) / "home" /
                 SafeFileName(std::string(info.test_suite_name()) + "." + info.name() + "-" + std::to_string(getpid()));
        std::error_code ec;
        fs::remove_all(g_home, ec);
        for (const char* sub : {"config/quarnell", "data", "settings"}) fs::create_directories(g_home / sub);
        setenv("HOME", g_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (g_home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (g_home / "data").c_str(), 1);
        setenv("QUARNELL_CONFIG_DIR", (g_home / "settings").c_str(), 1);
        StartModalWatch();
    }

    void OnTestEnd(const ::testing::TestInfo& info) override {
        EndModalWatch();
        // Windows a test left open are closed before the next one starts.
        for (QWidget* window : QApplication::topLevelWidgets()) window->close();
        if (info.result() && info.result()->Failed()) return;
        std::error_code ec;
        fs::remove_all(g_home, ec);
    }
};

}  // namespace

fs::path ScratchHome() { return g_home; }

}  // namespace testsupport

int main(int argc, char** argv) {
    testsupport::UseTestScreen();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new testsupport::ScratchHomeListener);
    testsupport::CheckSuiteSetUps();
    testsupport::GiveEachTestItsOwnStateFolder();
    const int result = RUN_ALL_TESTS();
    testsupport::StopModalWatch();
    return result;
}
