// The harness's answerer: a box no test expected fails the test and is closed
// rather than hanging it; an expected one gets the named button pressed.
#include <QMessageBox>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/qt/qt_harness.h"

namespace {

int AskQuestion() {
    QMessageBox box(QMessageBox::Question, "Query", "Go on?", QMessageBox::Yes | QMessageBox::No);
    return box.exec();
}

TEST(ModalAnswerer, PressesTheNamedButtonAndFailsOnSurprises) {
    testsupport::AnswerNextModal("no");
    EXPECT_EQ(AskQuestion(), QMessageBox::No);
    EXPECT_EQ(testsupport::LastModal().text, "Go on?");

    EXPECT_NONFATAL_FAILURE(AskQuestion(), "unexpected modal");
    EXPECT_EQ(testsupport::ModalsSeen(), 2);
}

}  // namespace
