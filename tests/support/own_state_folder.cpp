/*
 * Hooks the start and end of each test to point XDG_STATE_HOME at an emptied folder, then removes
 * that folder unless the test failed.
 */
#include "tests/support/own_state_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

class OwnStateFolder : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override {
        std::string name = std::string(info.test_suite_name()) + "." + info.name() + "-" + std::to_string(getpid());
        // Parameterized names hold slashes: "A/Suite.Works/0" becomes "A_Suite.Works_0", one
        // folder rather than a nested path.
        for (char& c : name)
            if (c == '/') c = '_';
        folder_ = fs::path(QUARNELL_TEST_SCRATCH) / "state" / name;
        std::error_code ec;
        // A failed test's folder stays behind and process ids are reused, so leftovers must go
        // first.
        fs::remove_all(folder_, ec);
        fs::create_directories(folder_);
        setenv("XDG_STATE_HOME", folder_.c_str(), 1);
    }

    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (info.result() && info.result()->Failed()) return;
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    fs::path folder_;
};

}  // namespace

// gtest owns the listener once it is appended.
void GiveEachTestItsOwnStateFolder() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new OwnStateFolder);
}

}  // namespace testsupport
