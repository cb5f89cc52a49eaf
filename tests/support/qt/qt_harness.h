// Shared harness of the window tests: the test main makes a QApplication on
// the offscreen platform (unless QT_QPA_PLATFORM says otherwise) and gives
// every test a scratch HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// QUARNELL_CONFIG_DIR; these helpers take screenshots and answer modal boxes.
#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

class QWidget;

namespace testsupport {

// Saves what widget shows as a PNG in the build tree's test scratch
// (screenshots/<suite>.<test>-<name>.png) and answers the file's path. An
// artifact to look at, never a test's only assertion.
std::filesystem::path SaveScreenshot(QWidget& widget, const std::string& name);

// The next modal box or dialog that opens gets the button named button
// pressed (its objectName, or its text without '&', any case). Answers queue
// in order. A modal that opens with no answer queued fails the test and is
// closed; an answer still queued when the test ends fails it too.
void AnswerNextModal(const QString& button);
// The next modal is handed to act in the place of a button press: to fill in
// its fields and press its own button, or to leave a dialog that ends by
// itself running. It takes its turn in the same queue.
void HandleNextModal(std::function<void(QWidget&)> act);

// Modal dialogs of this class or objectName (a progress dialog that ends by
// itself) are left running, take no answer and are not counted, until the
// test ends, whether or not the poll ever sees them.
void LetModalsRun(const QString& className);
// From here on they are answered again from the queue.
void StopLettingModalsRun(const QString& className);

// Caption and text of the last modal the answerer closed (a box's text, a
// dialog's empty text).
struct SeenModal {
    QString caption;
    QString text;
    QString className;
};
SeenModal LastModal();
int ModalsSeen();

// Where no platform is named, the offscreen platform with one 1,280 x 800
// screen: the windows must keep their buttons on a screen of that size.
// Called before the application object is made.
void UseTestScreen();

// What of the window stands off the work area of its screen: its frame
// ("frame WxH at X,Y") and each button it shows (by objectName, else
// text). Empty when all of it is on the screen.
std::vector<std::string> OffScreen(const QWidget& window);

// The scratch folder that HOME and friends point into for the running test.
std::filesystem::path ScratchHome();

}  // namespace testsupport

// Texts in test failures as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
