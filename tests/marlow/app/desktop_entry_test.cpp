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

// An entry of the user's own that starts this program, by its path or by a
// link to it, stays byte for byte at every start; one that starts another
// program is replaced.
TEST(MarlowDesktopEntry, LeavesTheUsersOwnEntryAlone) {
    XdgDataHome home;
    testsupport::ScratchDir dir;
    const fs::path self = QCoreApplication::applicationFilePath().toStdString();
    const fs::path link = dir / "with space" / "marlow";
    fs::create_directories(link.parent_path());
    fs::create_symlink(self, link);
    fs::create_directories(home.Entry().parent_path());
    const std::string mine = "[Desktop Entry]\nType=Application\nName=My Recovery\nNoDisplay=true\nExec=";
    const struct {
        std::string before;
        bool kept;
    } cases[] = {
        {mine + platform::DesktopExecProgram(self.string()) + " %f\n", true},
        {mine + platform::DesktopExecProgram(link.string()) + "\n", true},
        {mine + "/usr/local/bin/other-program %f\n", false},
        {mine + "\n", false},
    };
    for (const auto& c : cases) {
        testsupport::WriteTextFile(home.Entry(), c.before);
        ASSERT_TRUE(InstallDesktopEntry()) << c.before;
        const std::string after = testsupport::ReadTextFile(home.Entry());
        EXPECT_EQ(after == c.before, c.kept) << c.before << "\n->\n" << after;
        EXPECT_EQ(platform::DesktopEntryProgram(after).empty(), false) << after;
    }
}

}  // namespace
