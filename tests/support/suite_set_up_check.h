// A suite whose SetUpTestSuite failed (a tool that could not make its
// image) has its tests skipped by gtest, each printed "[  SKIPPED ]", and
// ctest takes that line for a skip whatever the program's status: the
// failure would pass unnoticed. The program ends as failed instead, before
// the first of those tests is printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

class SuiteSetUpCheck : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (suite == nullptr || !suite->ad_hoc_test_result().Failed()) return;
        std::fprintf(stderr, "%s: the suite's set-up failed (above), so its tests cannot run\n", suite->name());
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
};

// Adds the check to the program's listeners, once its flags are read.
inline void CheckSuiteSetUps() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpCheck);
}

}  // namespace testsupport
