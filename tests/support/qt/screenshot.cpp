/*
 * Saves a picture of a widget under the test scratch folder, named after the running test.
 */
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <cctype>

#include "tests/support/qt/qt_harness.h"
#include "tests/support/qt/qt_harness_internal.h"

namespace testsupport {

std::string SafeFileName(std::string name) {
    // isalnum is undefined for negative values, hence the cast. "Suite/0.Case" becomes
    // "Suite_0.Case", so a parameterized test's slash makes no subfolder.
    for (char& c : name)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) c = '_';
    return name;
}

std::filesystem::path SaveScreenshot(QWidget& widget, const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test info is null, and name stands alone.
    const std::string file =
        SafeFileName(info ? std::string(info->test_suite_name()) + "." + info->name() + "-" + name : name);
    const auto folder = std::filesystem::path(QUARNELL_TEST_SCRATCH) / "screenshots";
    std::filesystem::create_directories(folder);
    const auto path = folder / (file + ".png");
    EXPECT_TRUE(widget.grab().save(QString::fromStdString(path.string()), "PNG")) << path;
    return path;
}

}  // namespace testsupport
