/*
 * Gives window tests a screen of known size and reports what does not fit on it. UseTestScreen
 * writes a screen description and names it in QT_QPA_PLATFORM, which Qt reads when the application
 * object is made. OffScreen then compares a window's frame and buttons with the work area, in
 * global coordinates.
 */
#include <QAbstractButton>
#include <QByteArray>
#include <QScreen>
#include <QWidget>
#include <QtGlobal>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/qt/qt_harness.h"

namespace testsupport {

void UseTestScreen() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(QUARNELL_TEST_SCRATCH);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path config = folder / "offscreen-1280x800.json";
    // Written aside and renamed: test programs start side by side.
    const fs::path aside = folder / ("offscreen-1280x800.json." + std::to_string(::getpid()));
    {
        // The inner scope closes the stream, so the whole text is in the file before the rename
        // puts it in place.
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out << R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1280, "height": 800,)"
            << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})" << '\n';
    }
    fs::rename(aside, config, ec);
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config.string()));
}

std::vector<std::string> OffScreen(const QWidget& window) {
    std::vector<std::string> off;
    const QRect area = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    if (!area.contains(frame))
        off.push_back("frame " + std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " at " +
                      std::to_string(frame.x()) + "," + std::to_string(frame.y()));
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        // Asks whether the button would show if the window did, so buttons on hidden pages are
        // left out.
        if (!button->isVisibleTo(&window)) continue;
        const std::string name =
            (button->objectName().isEmpty() ? button->text() : button->objectName()).toStdString();
        // On a work area 1280 wide, a button 100 wide at x 1200 reaches column 1299, past the last
        // one, 1279, and is listed.
        if (!area.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()))) off.push_back(name);
    }
    return off;
}

}  // namespace testsupport
