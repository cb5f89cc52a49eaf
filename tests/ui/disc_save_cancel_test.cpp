// A save of a disc whose drive stops answering in the middle (a scratched
// sector it retries for minutes), through the window as a user meets it: the
// disc opened from File > Open CD/DVD Driver, File > Save As into out/ as an
// ISO or a UIF file, the drive held once the save has written a megabyte,
// then Escape or the close on the save's box. The box goes at once, File >
// Exit ends the program with status 0 while the drive still holds the read,
// and the target folder holds what it held before: no short image, no
// staging file, an older file of the same name byte for byte. Each case runs
// in a process of its own, ended as the program ends.
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/held_disc.h"
#include "ui/main/main_window.h"
#include "ui/main/save_as_form.h"

namespace fs = std::filesystem;

namespace {

// How the user stops the save.
enum class Stop { Escape, CloseBox };

struct SaveCase {
    const char* name;
    const char* target;  // in out/
    int format;          // TCorvinSaveAsForm's format list
    bool existed;        // an older file stands under the target's name
    Stop stop;
};

void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

const SaveCase kCases[] = {
    {"Iso", "copy.iso", TCorvinSaveAsForm::kIsoFormat, false, Stop::Escape},
    {"Uif", "copy.uif", TCorvinSaveAsForm::kUifFormat, false, Stop::Escape},
    {"IsoOverAnOlderFileByTheCloseBox", "copy.iso", TCorvinSaveAsForm::kIsoFormat, true, Stop::CloseBox},
    {"UifOverAnOlderFileByTheCloseBox", "copy.uif", TCorvinSaveAsForm::kUifFormat, true, Stop::CloseBox},
};

// What stood in out/ before the save: an older image under the target's name.
const std::string kOlderBytes = testsupport::PatternBytes(300000, 11);

// The box the save shows, whichever format.
QWidget* SaveBox(const TISOMakerForm& window) {
    for (QWidget* box : window.findChildren<QWidget*>())
        if ((box->objectName() == "ISOSaveForm" || box->objectName() == "CorvinUIFSaveForm") && box->isVisible())
            return box;
    return nullptr;
}

// Opens the drive's disc, saves it through File > Save As as the case says
// and stops it on the save's box (Escape, or the close a window manager
// sends) once the drive holds a read. Returns once the box went.
heldtest::CancelSeen SaveAndStopOnAHeldRead(TISOMakerForm& window, const heldtest::HeldDisc& disc, const SaveCase& c) {
    if (!heldtest::OpenDriveDisc(window)) return {};
    const QString target = QString::fromStdString((disc.out / c.target).string());
    testsupport::HandleNextModal([target, format = c.format](QWidget& modal) {
        auto* form = qobject_cast<TCorvinSaveAsForm*>(&modal);
        ASSERT_NE(form, nullptr) << modal.metaObject()->className();
        form->SAFormatComboBox->setCurrentIndex(format);
        form->SAEdit->setText(target);
        QMetaObject::invokeMethod(form->SaveBtn, &QAbstractButton::click, Qt::QueuedConnection);
    });
    if (c.existed) testsupport::AnswerNextModal("Yes");  // replace the older file
    testsupport::LetModalsRun("ISOSaveForm");
    testsupport::LetModalsRun("CorvinUIFSaveForm");
    return heldtest::StopOnAHeldRead(
        disc, [&window] { return SaveBox(window); },
        [stop = c.stop](QWidget& box) {
            if (stop == Stop::Escape) QTest::keyClick(&box, Qt::Key_Escape);
            else box.close();
        },
        [&window] { window.findChild<QAction*>("SaveAs1")->trigger(); });
}

// The names in a folder, hidden ones too.
std::string Listing(const fs::path& folder) {
    std::string names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names += entry.path().filename().string() + " ";
    return names;
}

class DiscSaveCancel : public ::testing::TestWithParam<SaveCase> {};

}  // namespace

TEST_P(DiscSaveCancel, TheBoxStopsTheSaveAtOnceAndFileExitEndsTheProgramLeavingTheFolderAsItWas) {
    for (const char* tool : {"genisoimage", "cmp"}) REQUIRE_TOOL(tool);
    const SaveCase& c = GetParam();
    testsupport::ScratchDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path older = dir.path() / "older";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A quit that hangs ends the process by the alarm's signal.
            ::alarm(240);
            heldtest::HeldDisc disc(dir.path());
            if (c.existed) {
                testsupport::WriteTextFile(older, kOlderBytes);
                testsupport::WriteTextFile(out / c.target, kOlderBytes);
            }
            std::string failure;
            {
                auto window = std::make_unique<TISOMakerForm>();
                window->show();
                const heldtest::CancelSeen seen = SaveAndStopOnAHeldRead(*window, disc, c);
                if (!seen.pressed) failure += "the save never reached a held read after a megabyte; ";
                if (seen.rescued || seen.closedAfterMs >= heldtest::kCancelBoundMs)
                    failure += "the box waited for the drive; ";
                if (!fs::exists(disc.hold)) failure += "the drive no longer holds its read; ";
                if (SaveBox(*window)) failure += "a save box still shows; ";
                const std::string left = Listing(out);
                if (left != (c.existed ? std::string(c.target) + " " : std::string()))
                    failure += "the stopped save left '" + left + "'; ";
                window->findChild<QAction*>("Exit1")->trigger();
                if (!QTest::qWaitFor([&] { return !window->isVisible(); }, static_cast<int>(heldtest::kCancelBoundMs)))
                    failure += "File > Exit left the window open; ";
            }
            if (::testing::Test::HasFailure()) failure += "a check of the way failed; ";
            std::fputs(failure.c_str(), stderr);
            // The program's end: its exit handlers and static objects go
            // while the drive still holds the read.
            std::exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // After the program's end, not just the box's.
    EXPECT_EQ(Listing(out), c.existed ? std::string(c.target) + " " : std::string());
    if (c.existed) {
        EXPECT_EQ(testsupport::RunCommand("cmp " + testsupport::ShellQuote(older.string()) + " " +
                                          testsupport::ShellQuote((out / c.target).string()))
                      .status,
                  0)
            << "the older file changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, DiscSaveCancel, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });
