// Marlow's desktop entry: installed for the user from the one the tree
// ships, it starts this program, desktop-file-validate accepts it, and it is
// the entry the task-bar progress names.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "marlow/app/desktop_entry.h"
#include "marlow/app/taskbar_progress.h"
#include "platform/desktop_entry.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

class XdgDataHome {
public:
    XdgDataHome() {
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old) old_ = old;
        had_ = old != nullptr;
        ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    }
    ~XdgDataHome() {
        if (had_) ::setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    fs::path Entry() const { return dir_ / "applications" / kMarlowDesktopFileName; }

private:
    testsupport::ScratchDir dir_;
    std::string old_;
    bool had_ = false;
};

TEST(MarlowDesktopEntry, InstalledForThisProgramAndNamedByTheLauncher) {
    REQUIRE_TOOL("desktop-file-validate");
    XdgDataHome home;
    EXPECT_EQ(DesktopEntryPath().toStdString(), home.Entry().string());
    const std::string exec =
        "Exec=" + platform::DesktopExecProgram(QCoreApplication::applicationFilePath().toStdString()) + " %f\n";
    // Missing, then written over an entry that starts another program.
    for (const char* before : {"", "[Desktop Entry]\nType=Application\nName=Marlow\nExec=/old/marlow %f\n"}) {
        if (*before) testsupport::WriteTextFile(home.Entry(), before);
        ASSERT_TRUE(InstallDesktopEntry());
        const std::string text = testsupport::ReadTextFile(home.Entry());
        EXPECT_NE(text.find(exec), std::string::npos) << text;
        EXPECT_NE(text.find("Name=Marlow\n"), std::string::npos) << text;
        const auto validated = testsupport::RunCommand("desktop-file-validate " + testsupport::ShellQuote(home.Entry().string()) + " 2>&1");
        EXPECT_EQ(validated.status, 0) << validated.output;
        EXPECT_EQ(validated.output, "");
    }
    EXPECT_EQ(std::string(kLauncherAppUri), std::string("application://") + kMarlowDesktopFileName);
}

}  // namespace
