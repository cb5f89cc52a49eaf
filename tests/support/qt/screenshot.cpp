#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include "tests/support/qt/qt_harness.h"

namespace testsupport {

std::filesystem::path SaveScreenshot(QWidget& widget, const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string file = info ? std::string(info->test_suite_name()) + "." + info->name() + "-" + name : name;
    for (char& c : file)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) c = '_';
    const auto folder = std::filesystem::path(QUARNELL_TEST_SCRATCH) / "screenshots";
    std::filesystem::create_directories(folder);
    const auto path = folder / (file + ".png");
    EXPECT_TRUE(widget.grab().save(QString::fromStdString(path.string()), "PNG")) << path;
    return path;
}

}  // namespace testsupport
