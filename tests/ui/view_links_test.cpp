// View and View with on the symbolic links of a Rock Ridge image that xorriso
// made from a folder whose links point at a host folder and a host script
// (as a crafted image would) and at files inside the image: nothing outside
// the work folder changes, a link leading out of the image is only named,
// one leading to a file of the image shows that file's data, and the
// question before running code looks at what is really opened.
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "document/image_document.h"
#include "imagemodel/preferences.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/launch_recorder.h"
#include "tests/support/qt/qt_harness.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page.h"
#include "ui/main/iso_page_views.h"
#include "ui/main/main_window.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

mode_t ModeOf(const fs::path& path) {
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

int RowOf(IsoListModel& list, const std::string& name) {
    for (int row = 0; row < list.rowCount(); ++row)
        if (list.Entry(row)->name == name) return row;
    ADD_FAILURE() << "no row " << name;
    return -1;
}

}  // namespace

TEST(IsoPageViewLinks, ViewingLinksNeverTouchesTheHost) {
    if (!testsupport::RequireTool("xorriso")) return;
    testsupport::ScratchDir dir;
    // The host objects a crafted image names.
    const fs::path hostFolder = dir / "host" / "private";
    const fs::path hostScript = dir / "host" / "tool.sh";
    fs::create_directories(hostFolder);
    testsupport::WriteTextFile(hostScript, "#!/bin/sh\necho host\n");
    ASSERT_EQ(::chmod(hostFolder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(hostScript.c_str(), 0755), 0);

    const fs::path src = dir / "src";
    fs::create_directories(src / "sub");
    testsupport::WriteTextFile(src / "run.sh", "#!/bin/sh\necho inside\n");
    testsupport::WriteTextFile(src / "notes.txt", "inside notes\n");
    ASSERT_EQ(::chmod((src / "run.sh").c_str(), 0755), 0);
    fs::create_symlink(hostFolder, src / "to-folder");
    fs::create_symlink(hostScript, src / "to-script");
    fs::create_symlink("../../../../../../../.." + hostScript.string(), src / "climbs-out");
    fs::create_symlink("run.sh", src / "to-run");
    fs::create_symlink("../notes.txt", src / "sub" / "up-notes");
    fs::create_symlink("sub/up-notes", src / "two-hops");
    const fs::path image = dir / "links.iso";
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -o " + ShellQuote(image.string()) + " " +
                         ShellQuote(src.string()) + " 2>&1")
                  .status,
              0);
    // xorriso keeps the links as links (isoinfo shows their targets).
    const auto listing = RunCommand("isoinfo -R -l -i " + ShellQuote(image.string()) + " 2>&1").output;
    ASSERT_NE(listing.find("to-folder -> " + hostFolder.string()), std::string::npos) << listing;

    TISOMakerForm window;
    window.show();
    ASSERT_EQ(window.Document().OpenOrNew(image.string()), kErrSuccess);
    IsoPage& page = window.IsoView();
    IsoListModel& list = page.ListModel();
    testsupport::LaunchRecorder<DesktopLauncher> recorder;
    DesktopLauncher* before = SetDesktopLauncher(&recorder);

    // Links out of the image: named in a box, nothing opened.
    for (const char* name : {"to-folder", "to-script", "climbs-out"}) {
        testsupport::AnswerNextModal("OK");
        page.OpenRow(RowOf(list, name));
        EXPECT_NE(testsupport::LastModal().text.indexOf("symbolic link"), -1) << name;
    }
    testsupport::AnswerNextModal("OK");
    page.ListView()->selectionModel()->select(list.index(RowOf(list, "to-script"), 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    page.ViewWithViewer();
    EXPECT_EQ(recorder.launches().size(), 0u);

    // A link to a script of the image asks first, by what is opened.
    testsupport::AnswerNextModal("No");
    page.OpenRow(RowOf(list, "to-run"));
    EXPECT_NE(testsupport::LastModal().text.indexOf("program or script"), -1);
    EXPECT_EQ(recorder.launches().size(), 0u);
    page.OpenRow(RowOf(list, "two-hops"));
    SetDesktopLauncher(before);
    // The host is as it was.
    EXPECT_EQ(ModeOf(hostFolder), 0755u);
    EXPECT_EQ(ModeOf(hostScript), 0755u);
    EXPECT_EQ(testsupport::ReadTextFile(hostScript), "#!/bin/sh\necho host\n");

    const fs::path work = window.WorkFolder();
    ASSERT_EQ(recorder.launches().size(), 1u);
    EXPECT_EQ(recorder.launches()[0].target.toStdString(), (work / "two-hops").string());
    EXPECT_EQ(testsupport::ReadTextFile(work / "two-hops"), "inside notes\n");
    EXPECT_EQ(ModeOf(work / "two-hops"), 0600u);
    EXPECT_EQ(testsupport::ReadTextFile(work / "to-run"), "#!/bin/sh\necho inside\n");
    EXPECT_EQ(ModeOf(work / "to-run"), 0600u);
    for (const auto& entry : fs::directory_iterator(work))
        EXPECT_FALSE(fs::is_symlink(entry.symlink_status())) << entry.path();
}
