// A suite whose set-up fails, for the check that its program then fails
// rather than reporting its tests as skipped.
#include <gtest/gtest.h>

namespace {

struct SetUpFails : ::testing::Test {
    static void SetUpTestSuite() { FAIL() << "the fixture's tool failed"; }
};

TEST_F(SetUpFails, NeverRuns) {}

}  // namespace
