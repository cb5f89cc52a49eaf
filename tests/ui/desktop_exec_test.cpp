// The program path in the Exec lines of the desktop entries Settings writes,
// for paths with every character the desktop-entry rules treat specially:
// desktop-file-validate accepts each entry, and GLib's launcher (gio launch)
// runs the program the path names, which proves the quoting decodes back to
// the path. GLib looks up the program before it reads "%%", so paths with
// '%' are only validated.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"
#include "ui/dialogs/configuration_associations.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

}  // namespace

TEST(DesktopEntryExec, OddProgramPathsAreQuotedByTheRules) {
    if (!testsupport::RequireTool("desktop-file-validate") || !testsupport::RequireTool("gio")) return;
    testsupport::ScratchDir dir;
    const char* const folders[] = {"plain",         "with space",      "back\\slash",   "quote\"and'apos",
                                   "dollar$HOME",   "tick`id`",        "tab\there",     "semi;amp&pipe|",
                                   "per%cent %f",   "both\\ and %%u"};
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        const fs::path program = dir / folder / "prog";
        fs::create_directories(program.parent_path());
        testsupport::WriteTextFile(program, "#!/bin/sh\necho ran >\"$MARK\"\n");
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        const fs::path entry = dir / "entry.desktop";
        testsupport::WriteTextFile(entry, "[Desktop Entry]\nType=Application\nName=Quarnell\nExec=" +
                                              DesktopExecProgram(QString::fromStdString(program.string())).toStdString() +
                                              " %f\n");
        const auto checked = RunCommand("desktop-file-validate " + ShellQuote(entry.string()) + " 2>&1");
        EXPECT_EQ(checked.status, 0) << checked.output << testsupport::ReadTextFile(entry);
        EXPECT_EQ(checked.output.find("error"), std::string::npos) << checked.output;
        if (std::string(folder).find('%') != std::string::npos) continue;
        const fs::path mark = dir / "ran";
        fs::remove(mark);
        const auto launched = RunCommand("MARK=" + ShellQuote(mark.string()) + " gio launch " +
                                         ShellQuote(entry.string()) + " /dev/null 2>&1");
        EXPECT_EQ(launched.status, 0) << launched.output << testsupport::ReadTextFile(entry);
        // The launcher starts the program and returns: wait for its mark.
        testsupport::WaitUntil([&] { return fs::exists(mark); });
        EXPECT_TRUE(fs::exists(mark)) << testsupport::ReadTextFile(entry);
    }
}
