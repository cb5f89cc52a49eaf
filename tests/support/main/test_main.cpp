// GoogleTest main of the test programs without windows.
#include <gtest/gtest.h>

#include "tests/support/own_state_folder.h"
#include "tests/support/suite_set_up_check.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::CheckSuiteSetUps();
    testsupport::GiveEachTestItsOwnStateFolder();
    return RUN_ALL_TESTS();
}
