// The overwrite query, the image file browser, the boot-menu preview and the
// type lookup behind the lists.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "document/image_document.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "ui/dialogs/file_browser_form.h"
#include "ui/dialogs/file_type_info.h"
#include "ui/dialogs/mime_suffix_key.h"
#include "ui/dialogs/overwrite_query.h"
#include "ui/dialogs/preview_form.h"

namespace fs = std::filesystem;

namespace {

// Runs the dialog modally; act runs once it shows and ends it.
int RunModal(QDialog& dialog, const std::function<void(QDialog&)>& act) {
    QTimer::singleShot(0, &dialog, [&] { act(dialog); });
    return dialog.exec();
}

TEST(OverwriteQuery, EveryWayOutHasItsResult) {
    struct Case {
        const char* how;
        int result;
    };
    const Case cases[] = {{"YesBtn", 6}, {"NoBtn", 7}, {"AllYesBtn", 10}, {"AllNoBtn", 9}, {"BitBtn5", 2},
                          {"escape", 2}, {"close box", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TISOOWQueryForm query(nullptr);
        query.MessageLabel()->setText("'a.txt' has already been existed. Do you want to overwrite it?");
        const std::string how = c.how;
        const int result = RunModal(query, [how](QDialog& dialog) {
            if (how == "escape") QTest::keyClick(&dialog, Qt::Key_Escape);
            else if (how == "close box") dialog.close();
            else dialog.findChild<QPushButton*>(QString::fromStdString(how))->click();
        });
        EXPECT_EQ(result, c.result);
        if (how == "YesBtn") testsupport::SaveScreenshot(query, "overwrite-query");
    }
}

TEST(PreviewForm, ShowsEightyByTwentyFiveInAFixedFont) {
    TISOPreviewForm preview(nullptr);
    preview.show();
    QPlainTextEdit* memo = preview.PrevMemo();
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    EXPECT_TRUE(memo->isReadOnly());
    const QFontMetrics glyphs(memo->font());
    EXPECT_EQ(glyphs.horizontalAdvance(QString(80, 'i')), glyphs.horizontalAdvance(QString(80, 'M')))
        << QFontInfo(memo->font()).family().toStdString();
    EXPECT_EQ(memo->palette().color(QPalette::Base), Qt::black);
    EXPECT_EQ(memo->palette().color(QPalette::Text), Qt::white);
    QStringList lines;
    for (int line = 0; line < 25; ++line) lines << QString(80, QChar('0' + line % 10));
    memo->setPlainText(lines.join('\n'));
    const QFontMetrics metrics(memo->font());
    EXPECT_GE(memo->viewport()->width(), metrics.horizontalAdvance(lines.front()));
    EXPECT_GE(memo->viewport()->height(), metrics.lineSpacing() * 25);
    testsupport::SaveScreenshot(preview, "preview");
}

// Names and sizes of one folder as isoinfo lists it (Rock Ridge names).
std::map<std::string, uint64_t> IsoinfoListing(const fs::path& image, const std::string& folder) {
    const auto listing =
        testsupport::RunCommand("isoinfo -R -l -i " + testsupport::ShellQuote(image.string()));
    std::map<std::string, uint64_t> entries;
    std::istringstream lines(listing.output);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Directory listing of ", 0) == 0) {
            inside = line == "Directory listing of " + folder;
            continue;
        }
        const size_t bracket = line.find("] ");
        if (!inside || bracket == std::string::npos) continue;
        std::string name = line.substr(bracket + 2);
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name == "." || name == "..") continue;
        std::istringstream fields(line);
        std::string mode, links, user, group;
        uint64_t size = 0;
        fields >> mode >> links >> user >> group >> size;
        entries[name] = mode[0] == 'd' ? 0 : size;
    }
    return entries;
}

std::map<std::string, uint64_t> BrowserListing(QTreeView& list) {
    std::map<std::string, uint64_t> entries;
    auto* model = list.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString size = model->index(row, 1).data().toString().remove(',');
        entries[model->index(row, 0).data().toString().toStdString()] = size.toULongLong();
    }
    return entries;
}

class FileBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("xorriso");
        REQUIRE_TOOL("isoinfo");
        const fs::path tree = dir_ / "tree";
        fs::create_directories(tree / "sub" / "deep");
        testsupport::WriteTextFile(tree / "readme.txt", "hello");
        testsupport::WriteTextFile(tree / "Zeta.bin", testsupport::PatternBytes(5000, 1));
        testsupport::WriteTextFile(tree / "sub" / "notes.md", testsupport::PatternBytes(1234567, 2));
        testsupport::WriteTextFile(tree / "sub" / "deep" / "x", "x");
        image_ = dir_ / "browse.iso";
        const auto made = testsupport::RunCommand("xorriso -as mkisofs -quiet -R -J -V BROWSE -o " +
                                                  testsupport::ShellQuote(image_.string()) + " " +
                                                  testsupport::ShellQuote(tree.string()) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        ASSERT_EQ(document_.OpenOrNew(image_.string()), kErrSuccess);
        ready_ = true;
    }

    testsupport::ScratchDir dir_;
    fs::path image_;
    ImageDocument document_;
    bool ready_ = false;
};

TEST_F(FileBrowser, ListsWhatIsoinfoListsAndPicksOnlyFiles) {
    if (!ready_) return;
    TISOFileBrowserForm browser(nullptr, &document_);
    browser.show();
    auto* list = browser.findChild<QTreeView*>("ISOListView");
    auto* ok = browser.findChild<QPushButton*>("OkBitBtn");
    EXPECT_EQ(BrowserListing(*list), IsoinfoListing(image_, "/"));
    // Folders first, then names in byte order.
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "sub");
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), "Zeta.bin");
    EXPECT_EQ(list->model()->index(0, 2).data().toString(), "Directory");
    testsupport::SaveScreenshot(browser, "browser-root");

    EXPECT_FALSE(ok->isEnabled());
    list->setCurrentIndex(list->model()->index(0, 0));
    EXPECT_FALSE(ok->isEnabled()) << "a folder is not a choice";
    list->setCurrentIndex(list->model()->index(2, 0));
    ASSERT_TRUE(ok->isEnabled());
    ASSERT_TRUE(browser.ChosenFile().has_value());
    EXPECT_EQ(browser.ChosenFile()->name, "readme.txt");
    EXPECT_EQ(browser.ChosenFile()->size, 5u);

    // Double-clicking a folder opens it; Up goes back, and no further.
    const QString root = browser.ShownFolder();
    emit list->doubleClicked(list->model()->index(0, 0));
    EXPECT_NE(browser.ShownFolder(), root);
    EXPECT_EQ(BrowserListing(*list), IsoinfoListing(image_, "/sub/"));
    EXPECT_FALSE(ok->isEnabled());
    browser.findChild<QToolButton*>("ToolButton1")->click();
    EXPECT_EQ(browser.ShownFolder(), root);
    browser.findChild<QToolButton*>("ToolButton1")->click();
    EXPECT_EQ(browser.ShownFolder(), root);
}

TEST_F(FileBrowser, OkReturnsTheChosenFile) {
    if (!ready_) return;
    TISOFileBrowserForm browser(nullptr, &document_);
    ASSERT_TRUE(browser.SelectFolder("\\sub"));
    const int result = RunModal(browser, [](QDialog& dialog) {
        auto* list = dialog.findChild<QTreeView*>("ISOListView");
        list->setCurrentIndex(list->model()->index(1, 0));
        dialog.findChild<QPushButton*>("OkBitBtn")->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    ASSERT_TRUE(browser.ChosenFile().has_value());
    EXPECT_EQ(browser.ChosenFile()->name, "notes.md");
}

TEST(FileBrowserEmpty, WithoutADocumentNothingIsListed) {
    TISOFileBrowserForm browser(nullptr, nullptr);
    browser.show();
    EXPECT_EQ(browser.findChild<QTreeView*>("ISOTreeView")->model()->rowCount(), 0);
    EXPECT_EQ(browser.findChild<QTreeView*>("ISOListView")->model()->rowCount(), 0);
    EXPECT_FALSE(browser.findChild<QPushButton*>("OkBitBtn")->isEnabled());
    browser.findChild<QToolButton*>("ToolButton1")->click();
    EXPECT_TRUE(browser.ShownFolder().isEmpty());
}

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path().string());
    return names;
}

TEST(FileTypes, NamesFromAnImageTouchNoHostFile) {
    testsupport::ScratchDir temp;
    fs::create_directories(temp / "a" / "b");
    setenv("TMPDIR", temp.path().c_str(), 1);
    const fs::path cwd = fs::current_path();
    fs::current_path(temp / "a" / "b");
    const auto before = Entries(temp.path());
    const char* const names[] = {"../../x", "../../x.txt", "/etc/passwd", "a/../../y.iso", "..", "", "con:", "x.TXT"};
    std::map<std::string, QString> types;
    for (const char* name : names) types[name] = TypeOfImageName(name).typeName;
    const auto after = Entries(temp.path());
    fs::current_path(cwd);
    unsetenv("TMPDIR");
    EXPECT_EQ(before, after);
    // Types come from the extension of the last name alone.
    EXPECT_EQ(types["../../x.txt"], TypeOfImageName("notes.txt").typeName);
    EXPECT_EQ(types["x.TXT"], TypeOfImageName("notes.txt").typeName);
    EXPECT_FALSE(TypeOfImageName("disc.iso").icon.isNull());
    EXPECT_EQ(TypeOfHostPath(QString::fromStdString(temp.path().string())).typeName,
              TypeOfHostPath(QDir::homePath()).typeName);
}

// Only a name that no literal, prefix or other non-suffix glob may match is
// keyed by its tail; the tail starts at the first '.' and keeps its case.
TEST(FileTypes, SuffixKeyLeavesOtherGlobsToTheWholeLookup) {
    const MimeSuffixKey key(
        {"*.txt", "*.C", "*.tar.gz", "makefile", "readme*", "*.[1-9]", "*~", "cmakelists.txt", "*.so.[0-9]*"});
    const struct {
        const char* name;
        const char* key;  // null: looked up whole
    } rows[] = {
        {"notes.txt", ".txt"},  {"a.b.TXT", ".b.TXT"},  {"x.tar.gz", ".tar.gz"}, {"prog.C", ".C"},
        {"noext", ""},          {".bashrc", ".bashrc"}, {"Makefile", nullptr},   {"README.txt", nullptr},
        {"readme", nullptr},    {"page.1", nullptr},    {"notes.txt~", nullptr}, {"page.10", ".10"},
        // Right after a name of the same tail: a literal with a dotted tail,
        // one as long that is not it, and a pattern whose run holds a dot.
        {"CMakeLists.txt", nullptr}, {"xmakelists.txt", ".txt"}, {"a.txt", ".txt"}, {"libz.so.1", nullptr},
        {"libz.so", ".so"},     {"libz.so.x", ".so.x"}, {"x.1", nullptr},        {"x.10", ".10"},
    };
    // Twice: the second round meets the tails the first one left behind.
    for (int round = 0; round < 2; ++round)
        for (const auto& row : rows) {
            const QString got = key.KeyOf(row.name);
            if (!row.key) EXPECT_TRUE(got.isNull()) << row.name;
            else EXPECT_EQ(got, QString(row.key)) << row.name;
            // The byte path of long lists never answers otherwise; it may only
            // hand the name on.
            std::string_view ascii;
            switch (key.KeyOfAscii(row.name, ascii)) {
                case MimeSuffixKey::Ascii::kKey: EXPECT_EQ(QString::fromUtf8(ascii), got) << row.name; break;
                case MimeSuffixKey::Ascii::kWhole: EXPECT_TRUE(got.isNull()) << row.name; break;
                case MimeSuffixKey::Ascii::kAskKeyOf: break;
            }
        }
    std::string_view ascii;
    EXPECT_EQ(key.KeyOfAscii("caf\xc3\xa9.txt", ascii), MimeSuffixKey::Ascii::kAskKeyOf);
    EXPECT_EQ(key.KeyOfAscii("MAKEFILE", ascii), MimeSuffixKey::Ascii::kWhole);
    // The names of long lists stay on the byte path.
    EXPECT_EQ(key.KeyOfAscii("xmakelists.TXT", ascii), MimeSuffixKey::Ascii::kKey);
}

// The type column's answers are the database's own, whatever was asked
// before: names that share a tail with one asked earlier, and names a
// literal or prefix glob claims.
TEST(FileTypes, ImageNamesGetTheDatabaseType) {
    const char* const names[] = {"notes.txt", "README.txt", "readme", "Makefile", "Makefile.am", "x.am",
                                 "archive.tar.gz", "single.gz", "prog.c", "prog.C", "libz.so.1", "z.so",
                                 "page.1", "page.2", "core", "noext", "notes.txt~", "x.txt", "CMakeLists.txt",
                                 "meson.build", "x.build", "ChangeLog", "y.log", "a.TXT", "photo.JPG",
                                 // Only the last component counts.
                                 "src.d/Makefile", "x.d/notes.txt", "notes.txt/x.log"};
    const QMimeDatabase database;
    for (int round = 0; round < 2; ++round)
        for (const char* name : names) {
            const QString wanted = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension).comment();
            EXPECT_EQ(TypeOfImageName(name).typeName, wanted) << name;
            // The UTF-8 path the file lists take.
            EXPECT_EQ(FileTypeOfId(TypeIdOfImageName(std::string_view(name))).typeName, wanted) << name;
        }
}

// A program wrote a type package into the user's mime/packages and never
// compiled it, as our own file associations do: the database reads it, and
// the Type column must too. Its globs claim a literal name, a prefix, a
// pattern and a suffix; the names beside them share their tails ("zzqq"
// leaves the type of names without a dot behind for "notes"). ctest runs
// every test in a process of its own, so the column meets the package at
// its first name.
TEST(FileTypes, AnUncompiledUserPackageGivesTheDatabaseType) {
    const fs::path packages = testsupport::ScratchHome() / "data" / "mime" / "packages";
    fs::create_directories(packages);
    testsupport::WriteTextFile(packages / "test-types.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="text/x-test-notes"><comment>Test notes</comment><glob pattern="notes"/></mime-type>
  <mime-type type="text/x-test-draft"><comment>Test draft</comment><glob pattern="draft*"/></mime-type>
  <mime-type type="text/x-test-part"><comment>Test part</comment><glob pattern="*.part[0-9]"/></mime-type>
  <mime-type type="application/x-test-qz"><comment>Test archive</comment><glob pattern="*.qz"/></mime-type>
</mime-info>
)");
    const QMimeDatabase database;
    ASSERT_EQ(database.mimeTypeForFile("notes", QMimeDatabase::MatchExtension).comment(), "Test notes")
        << "the database reads the package when the process meets it first (ctest runs this test alone)";
    const char* const names[] = {"zzqq", "notes", "NOTES", "draft", "drafts.txt", "plan.txt", "x.part1",
                                 "x.part",  "a.qz",  "notes.qz", "x.d/notes"};
    for (int round = 0; round < 2; ++round)
        for (const char* name : names) {
            const QString wanted =
                database.mimeTypeForFile(QString(name).section('/', -1), QMimeDatabase::MatchExtension).comment();
            EXPECT_EQ(TypeOfImageName(name).typeName, wanted) << name;
            EXPECT_EQ(FileTypeOfId(TypeIdOfImageName(std::string_view(name))).typeName, wanted) << name;
        }
}

}  // namespace
