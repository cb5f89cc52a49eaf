// Adding to and extracting from the image of the main window, through the
// hooks the ISO page's views call and the Explorer pane's drop handlers,
// with QMimeData built by the test: drops from outside and between windows,
// the overwrite answers and the system-object guard, internal copy and move,
// the work-folder hand-over, the late-rendering data object, and the two
// extract dialogs. Results are read back with xorriso, isoinfo and diff -r.
#include <unistd.h>

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "document/image_document.h"
#include "document/save_job.h"
#include "tests/document/hostile_names_fixture.h"
#include "tests/qcli/mac_binary.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/launch_recorder.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/window_job_wait.h"
#include "tests/volumefs/hfs_fixtures.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/dialogs/extract_form.h"
#include "ui/dialogs/extract_notify_form.h"
#include "ui/language/error_messages.h"
#include "ui/main/iso_tree_model.h"
#include "ui/main/drop_payload.h"
#include "ui/main/explorer_pane.h"
#include "ui/main/iso_drop.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page.h"
#include "ui/main/main_window.h"
#include "ui/main/shell_views.h"

namespace fs = std::filesystem;
using testsupport::ReadTextFile;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// The URLs keep the order of the given paths, with the two remote ones last. Those end in
// remote.txt and passwd, which are the names a test looks for to show that a non-local URL put
// nothing into the image.
std::unique_ptr<QMimeData> UrlData(const std::vector<fs::path>& paths, bool withRemote = false) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const fs::path& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
    if (withRemote) urls << QUrl("http://example.invalid/remote.txt") << QUrl("sftp://host/etc/passwd");
    data->setUrls(urls);
    return data;
}

// Builds the private format directly, without a drag behind it, so a test can name a work folder
// of its choosing. DecodeFileList gives the work folder back as the first entry and the files
// after it. The byte array is made with an explicit length, so a zero byte inside the block would
// not cut it short.
std::unique_ptr<QMimeData> BlockData(const std::string& workFolder, const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const fs::path& path : paths) texts.push_back(path.string());
    const std::string block = EncodeFileList(workFolder, texts);
    auto data = std::make_unique<QMimeData>();
    data->setData(kQuarnellFormatMime, QByteArray(block.data(), qsizetype(block.size())));
    return data;
}

// Writes a host file, making its folders.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    testsupport::WriteTextFile(path, text);
}

// Counts direct children of either kind and does not go into subfolders. The directory iterator
// throws when the folder does not exist, so callers need it made first.
size_t EntriesIn(const fs::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
    return n;
}

// Work folders go to a base of the test's own: TMPDIR is set before any
// window makes its work folder.
class TempBase {
public:
    // The old value is copied into a string before setenv runs, because the pointer getenv returns
    // may not survive a change of the environment.
    explicit TempBase(const fs::path& base) : base_(base) {
        fs::create_directories(base_);
        const char* old = std::getenv("TMPDIR");
        if (old) old_ = old;
        had_ = old != nullptr;
        ::setenv("TMPDIR", base_.c_str(), 1);
    }
    // An unset variable is removed again and not left as an empty string, which programs could
    // read as a path.
    ~TempBase() {
        if (had_) ::setenv("TMPDIR", old_.c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    const fs::path& path() const { return base_; }

private:
    fs::path base_;
    std::string old_;
    // Tells a TMPDIR that was set but empty from one that was not set, since old_ is empty in both
    // cases.
    bool had_ = false;
};

class IsoTransferTest : public ::testing::Test {
protected:
    // Reads dir_ while building base_, so dir_ must stay declared before it: members are built in
    // the order of their declaration, whatever the initializer list says.
    IsoTransferTest() : base_(dir_ / "tmp") {}

    // Runs before each test with the window already built. It takes the same drop and drag hooks
    // the views use, checks that they are there, and lays out the host files under host_ that the
    // tests drop, add and compare against.
    void SetUp() override {
        testsupport::LetModalsRun("TISOExtractNotifyForm");
        transfer_ = IsoTransfer::Of(window_);
        ASSERT_NE(transfer_, nullptr);
        hooks_ = MakeIsoViewDragHooks(window_);
        ASSERT_TRUE(hooks_.canDrop && hooks_.drop && hooks_.makeDragData);
        // Deep, long, non-ASCII names and an empty folder.
        fs::path deep = host_ / "tree";
        // Nests nine folders, "level 0" to "level 8", below tree. The file written into the last
        // one has a name of 104 characters, 100 letters and the extension, so depth and length are
        // tried together.
        for (int i = 0; i < 9; ++i) deep /= "level " + std::to_string(i);
        fs::create_directories(deep);
        fs::create_directories(host_ / "tree" / "empty");
        Write(deep / (std::string(100, 'l') + ".txt"), "deep and long\n");
        Write(host_ / "tree" / "Grüße, 世界.txt", "non-ASCII\n");
        Write(host_ / "tree" / "data.bin", testsupport::PatternBytes(50000, 9));
        Write(host_ / "one file.txt", "one\n");
        Write(host_ / "ü.txt", "u umlaut\n");
        fs::create_directories(host_ / "folder" / "empty");
    }

    ImageDocument& Document() { return window_.Document(); }
    bool Has(const std::string& path) { return Document().Node(path).has_value(); }
    // A missing node gives 0, the same as an empty file. Tests that compare sizes therefore use
    // files with content, where a 0 can only mean that the entry is gone.
    uint64_t SizeOf(const std::string& path) {
        const auto node = Document().Node(path);
        return node ? node->size : 0;
    }
    // Takes ownership of the raw pointer the hook returns. The drag counts as in progress while
    // this object lives, so tests end a drag by resetting it and do that before they look at what
    // is left behind.
    std::unique_ptr<QMimeData> Drag(const std::vector<std::string>& paths) {
        return std::unique_ptr<QMimeData>(hooks_.makeDragData(paths));
    }
    // Saves the document as a new ISO and extracts it with xorriso.
    fs::path SaveAndExtract(const std::string& name) {
        // The name serves both the image and its "-out" folder, so a test that saves several times
        // passes a new name each time; otherwise files of an earlier extraction could be taken for
        // the later one's. Failures are reported with EXPECT because gtest's ASSERT macros cannot
        // be used in a function that returns a value.
        const fs::path iso = dir_ / (name + ".iso");
        SaveJob save(Document(), SaveTarget::Iso, iso.string());
        EXPECT_EQ(save.Run(), kErrSuccess) << save.ResultText();
        const fs::path out = dir_ / (name + "-out");
        // xorriso refuses to copy from an image to disk unless -osirrox is on. Reading the image
        // back with a separate program keeps a mistake shared by the program's own writer and
        // reader from passing here.
        EXPECT_EQ(RunCommand("xorriso -osirrox on -indev " + ShellQuote(iso.string()) + " -extract / " +
                             ShellQuote(out.string()) + " >/dev/null 2>&1").status, 0);
        return out;
    }

    // The order of these members matters. TMPDIR is redirected by base_ before window_ is built,
    // and on the way out the window goes first, while the redirected folder is still in force,
    // then the variable is restored, and dir_ goes last because the others lie in it.
    testsupport::ScratchDir dir_;
    TempBase base_;
    fs::path host_ = dir_ / "host";
    TISOMakerForm window_;
    IsoTransfer* transfer_ = nullptr;
    IsoViewDragHooks hooks_;
};

// Goes through the two ways in, a drop and the menu actions, then saves once at the end and
// compares the host files with what xorriso extracts. One image thus has to carry the results of
// all the steps, including the empty folder.
TEST_F(IsoTransferTest, DropsAndAddCommandsReachTheSavedImage) {
    REQUIRE_TOOL("xorriso");
    // Mixes a local folder with two remote URLs. The drop must be accepted because of the local
    // one, and the remote ones must be passed over without spoiling it.
    const auto outside = UrlData({host_ / "tree"}, true);
    ASSERT_TRUE(hooks_.canDrop(*outside));
    // A move from outside is a copy: the host tree stays.
    hooks_.drop(*outside, "\\", Qt::MoveAction);
    // The drop hands its work to a job of the window, so the document may not be changed yet when
    // the hook returns. Each check of the tree waits for the jobs first.
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
    EXPECT_TRUE(fs::exists(host_ / "tree"));
    EXPECT_FALSE(Has("\\remote.txt") || Has("\\passwd"));
    ASSERT_EQ(Document().CreateFolderPath("folder row").code, kErrSuccess);
    hooks_.drop(*UrlData({host_ / "one file.txt"}), "\\folder row", Qt::CopyAction);
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
    EXPECT_TRUE(Has("\\folder row\\one file.txt"));

    auto remoteOnly = std::make_unique<QMimeData>();
    remoteOnly->setUrls({QUrl("http://example.invalid/x")});
    // Data with nothing local in it is refused already at the canDrop stage, and so is data with
    // no formats at all.
    EXPECT_FALSE(hooks_.canDrop(*remoteOnly));
    EXPECT_FALSE(hooks_.canDrop(QMimeData()));

    // Stands in for the file dialog: the action asks this function for its paths, so no dialog has
    // to be driven. The lambda captures by reference, which is fine because it is used within the
    // test.
    transfer_->chooseFiles = [&] { return QStringList{QString::fromStdString((host_ / "ü.txt").string())}; };
    window_.findChild<QAction*>("AddFiles1")->trigger();
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
    transfer_->chooseFolder = [&] { return QString::fromStdString((host_ / "folder").string()); };
    window_.findChild<QAction*>("Adddirectory1")->trigger();
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
    EXPECT_TRUE(Has("\\ü.txt") && Has("\\folder\\empty"));
    // The answer has to be queued before the action is triggered, since the message box runs its
    // own event loop and would otherwise wait for a user. chooseFolder still returns the same
    // folder, so this second add meets the one already in the image.
    testsupport::AnswerNextModal("OK");
    window_.findChild<QAction*>("Adddirectory1")->trigger();
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
    EXPECT_EQ(testsupport::LastModal().text, "folder has already been existed!");

    const fs::path out = SaveAndExtract("added");
    // diff -r reports differing bytes as well as names found on one side only, so a lost empty
    // folder, a shortened name and an extra entry would each fail here.
    EXPECT_EQ(RunCommand("diff -r " + ShellQuote((host_ / "tree").string()) + " " + ShellQuote((out / "tree").string()))
                  .status, 0);
    EXPECT_EQ(ReadTextFile(out / "folder row" / "one file.txt"), "one\n");
    EXPECT_EQ(ReadTextFile(out / "ü.txt"), "u umlaut\n");
    EXPECT_TRUE(fs::is_directory(out / "folder" / "empty"));
}

// The image holds a file whose name has 200 characters and no blank, as
// downloaded files are named; Add Files of a host file of that name asks
// before it overwrites. The question stands on the screen with every button,
// and each answer does what it says to the saved image.
TEST_F(IsoTransferTest, TheOverwriteQuestionOfALongNameKeepsItsButtonsOnTheScreen) {
    REQUIRE_TOOL("xorriso");
    std::string name = "Downloaded_";
    while (name.size() < 196) name += "Meeting_Recording_WMV_HD_";
    // The base "Downloaded_" has 11 characters and each round adds 25: seven rounds give 186, the
    // eighth gives 211, which is cut to 196. With ".txt" the name comes to the 200 characters
    // wanted.
    name.resize(196);
    name += ".txt";
    // Two host folders hold the same name with different content, so the content of the saved file
    // tells which of them won.
    Write(host_ / "old" / name, "old\n");
    Write(host_ / "new" / name, "new\n");
    transfer_->chooseFiles = [&] { return QStringList{QString::fromStdString((host_ / "old" / name).string())}; };
    window_.findChild<QAction*>("AddFiles1")->trigger();
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
    ASSERT_TRUE(Has("\\" + name));
    transfer_->chooseFiles = [&] { return QStringList{QString::fromStdString((host_ / "new" / name).string())}; };
    // The three answers that leave the image alone come first and the one that replaces the file
    // comes last. The rounds share one document, so after YesBtn the old content would no longer
    // be there to be kept.
    const struct {
        const char* button;
        const char* saved;
    } cases[] = {{"NoBtn", "old\n"}, {"BitBtn5", "old\n"}, {"AllNoBtn", "old\n"}, {"YesBtn", "new\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Starts with a text in it, so that the comparison with an empty list below also fails
        // when the question was not shown and the handler did not run.
        std::vector<std::string> off{"the question never came"};
        testsupport::HandleNextModal([&](QWidget& question) {
            // Measured while the question is open, before the click that closes it. OffScreen's
            // result is copied out because the widget cannot be relied on once the modal has
            // ended.
            off = testsupport::OffScreen(question);
            question.findChild<QPushButton*>(c.button)->click();
        });
        window_.findChild<QAction*>("AddFiles1")->trigger();
        ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
        EXPECT_EQ(testsupport::LastModal().caption, "Query for overwriting");
        EXPECT_EQ(off, std::vector<std::string>{});
        // The saved trees shorten the name; it is the image's only file.
        const fs::path out = SaveAndExtract(c.button);
        ASSERT_EQ(EntriesIn(out), 1u);
        EXPECT_EQ(ReadTextFile(fs::directory_iterator(out)->path()), c.saved);
    }
}

// Browsing into a folder makes it where Add Files, Add directory and the
// Explorer pane's add put things; a rename refuses a name some tree cannot
// hold, so the saved trees name every file alike.
TEST_F(IsoTransferTest, AddsAndRenamesGoIntoTheFolderShown) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    std::string sub;
    ASSERT_EQ(Document().AddNewFolder("\\", "sub", &sub), kErrSuccess);
    // AddNewFolder gives back the path of the new folder, and showing that path is what sets the
    // target of the three adds that follow. None of them is told the folder by the test.
    window_.IsoView().ShowFolder(sub);
    ASSERT_EQ(window_.IsoView().CurrentFolder(), "\\sub");

    transfer_->chooseFiles = [&] { return QStringList{QString::fromStdString((host_ / "one file.txt").string())}; };
    window_.findChild<QAction*>("AddFiles1")->trigger();
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
    transfer_->chooseFolder = [&] { return QString::fromStdString((host_ / "folder").string()); };
    window_.findChild<QAction*>("Adddirectory1")->trigger();
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
    ExplorerPane& pane = *window_.Explorer();
    pane.ShowFolder(QString::fromStdString(host_.string()));
    // The pane's list is a view on a QFileSystemModel, which is needed here to turn a host path
    // into an index that can be selected.
    auto* model = static_cast<QFileSystemModel*>(pane.List()->CurrentView()->model());
    const QString umlaut = QString::fromStdString((host_ / "ü.txt").string());
    // QFileSystemModel reads folders in the background, so the row may not exist right after
    // ShowFolder. The macro keeps the event loop running until the index is valid or the time is
    // up; selecting an invalid index would select nothing.
    QTRY_VERIFY_WITH_TIMEOUT(model->index(umlaut).isValid(), testsupport::kHungTestMs);
    pane.List()->CurrentView()->selectionModel()->select(model->index(umlaut),
                                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window_.Explorer()->findChild<QAction*>("ToolButton24")->trigger();
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
    for (const char* path : {"\\sub\\one file.txt", "\\sub\\folder\\empty", "\\sub\\ü.txt"}) {
        EXPECT_TRUE(Has(path)) << path;
        EXPECT_FALSE(Has(std::string("\\") + fs::path(path).filename().string())) << path;
    }

    const auto file = Document().Node("\\sub\\one file.txt");
    ASSERT_TRUE(file);
    // Separators of both kinds, wildcards, a colon and a control character. The node is looked up
    // once before the loop, and its path stays good because no rename in the loop is allowed to
    // succeed.
    for (const char* name : {"x/y.txt", "x\\y.txt", "x*y.txt", "x?y.txt", "x:y.txt", "x\ty.txt"}) {
        SCOPED_TRACE(name);
        testsupport::AnswerNextModal("OK");
        EXPECT_FALSE(window_.IsoView().RenameRow(*file, QString::fromUtf8(name)));
        EXPECT_EQ(testsupport::LastModal().text, "The Filename is invalid!");
        // Asks the document directly after the view, which shows that the refusal does not rest on
        // the view's check alone. This call returns an error and queues no answer, so it must not
        // raise a box.
        EXPECT_EQ(Document().RenameNode(file->path, name), kErrFailed);
    }
    ASSERT_TRUE(window_.IsoView().RenameRow(*file, "x_y.txt"));

    const fs::path out = SaveAndExtract("shown");
    EXPECT_EQ(ReadTextFile(out / "sub" / "x_y.txt"), "one\n");
    EXPECT_EQ(ReadTextFile(out / "sub" / "ü.txt"), "u umlaut\n");
    EXPECT_TRUE(fs::is_directory(out / "sub" / "folder" / "empty"));
    // Joliet names the renamed file as Rock Ridge (xorriso above) does.
    const std::string listed = RunCommand("isoinfo -J -f -i " + ShellQuote((dir_ / "shown.iso").string())).output;
    // The newline at the end of the search text makes the match run to the end of the listed name,
    // so a name with something appended would not count.
    EXPECT_NE(listed.find("/sub/x_y.txt\n"), std::string::npos) << listed;
}

// Each round fills a new document with three files, drops three files of the same names on top and
// compares the sizes with what the given answers should leave. The number of boxes shown is
// checked too, since an answer for all must end the questions.
TEST_F(IsoTransferTest, OverwriteAnswersOverThreeClashes) {
    const fs::path first = dir_ / "first", second = dir_ / "second";
    for (const char* name : {"x", "y", "z"}) {
        // The content is a single byte in the first set and two bytes in the second, so the size
        // in the image shows which set a file came from without reading it.
        Write(first / name, "1");
        Write(second / name, "22");
    }
    struct Case {
        const char* name;
        // One entry per box, in the order the boxes come up. The list's length is also the number
        // of boxes expected.
        std::vector<QString> answers;
        std::vector<uint64_t> sizes;
        // Marks y as a system object before the second drop. The answer for all then covers x and
        // z, while y brings up a message of its own, so the sizes end as 2, 1, 2 after two boxes.
        bool ySystem = false;
    };
    // In the cancel case x is replaced, the question about y is cancelled and z is not asked
    // about: two boxes and the sizes 2, 1, 1. What was done before the cancel is not undone.
    const Case cases[] = {
        {"yes, no, yes", {"YesBtn", "NoBtn", "YesBtn"}, {2, 1, 2}},
        {"yes to all", {"AllYesBtn"}, {2, 2, 2}},
        {"no to all", {"AllNoBtn"}, {1, 1, 1}},
        {"cancel keeps what came before", {"YesBtn", "BitBtn5"}, {2, 1, 1}},
        {"a system object is never replaced", {"AllYesBtn", "OK"}, {2, 1, 2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty document, so the first drop meets no clash and the system mark of
        // another case cannot carry over.
        ASSERT_EQ(Document().New(), kErrSuccess);
        hooks_.drop(*UrlData({first / "x", first / "y", first / "z"}), "\\", Qt::CopyAction);
        ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
        if (c.ySystem) {
            ASSERT_TRUE(Document().SetSystemObject("\\y", true));
        }
        // The counter runs on through the whole test program, so only the difference from this
        // point belongs to the drop below.
        const int seen = testsupport::ModalsSeen();
        // Answers are queued in advance and used up in order, because the drop raises its boxes
        // while the test is waiting for the job.
        for (const QString& answer : c.answers) testsupport::AnswerNextModal(answer);
        hooks_.drop(*UrlData({second / "x", second / "y", second / "z"}), "\\", Qt::CopyAction);
        ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
        EXPECT_EQ(testsupport::ModalsSeen() - seen, int(c.answers.size()));
        EXPECT_EQ((std::vector<uint64_t>{SizeOf("\\x"), SizeOf("\\y"), SizeOf("\\z")}), c.sizes);
        if (c.ySystem) {
            EXPECT_EQ(testsupport::LastModal().text, "'y' is a system object so that it can't be replaced!");
        }
    }
}

// Checks first which targets an internal drag may have, without dropping, then carries out one
// refused drop, one move and one copy, and looks at the saved image. The first part must leave the
// tree as it was for the second.
TEST_F(IsoTransferTest, InternalDragsMoveCopyAndRefuseTheirOwnFolders) {
    REQUIRE_TOOL("xorriso");
    ASSERT_EQ(Document().CreateFolderPath("top\\a\\inner").code, kErrSuccess);
    ASSERT_EQ(Document().CreateFolderPath("top\\b").code, kErrSuccess);
    ASSERT_EQ(Document().AddHostPathsTo("\\top", {(host_ / "one file.txt").string()}, {}).code, kErrSuccess);
    struct Case {
        std::vector<std::string> dragged;
        std::string target;
        // What CheckInternalTarget should answer while the rows in dragged are being dragged.
        bool allowed;
    };
    const Case cases[] = {
        {{"\\top\\a"}, "\\top\\a", false},          // itself
        {{"\\top\\a"}, "\\top", false},             // its parent, the source folder
        {{"\\top\\a"}, "\\TOP\\A\\inner", false},   // inside itself, any case
        {{"\\top\\a"}, "\\top\\b", true},           // a sibling
        {{"\\top\\a"}, "\\", true},
        {{"\\top\\a", "\\top\\one file.txt"}, "\\top\\a", false},  // rows onto a selected folder
        {{"\\top\\a", "\\top\\one file.txt"}, "\\top\\b", true},
    };
    for (const Case& c : cases) {
        // The target check takes its sources from the drag in progress and not from an argument,
        // so the object has to stay alive across the call. It ends with the loop's round.
        auto drag = Drag(c.dragged);
        ASSERT_TRUE(drag);
        EXPECT_EQ(transfer_->CheckInternalTarget(c.target), c.allowed) << c.dragged.front() << " onto " << c.target;
    }
    // By now the loop's last drag object is gone. With nothing being dragged from the window there
    // is no source to compare with, so the same folder that was refused above is allowed.
    EXPECT_TRUE(transfer_->CheckInternalTarget("\\top")) << "no drag in progress";

    // A refused drop changes nothing; a move goes; a copy (Control) stays.
    auto refused = Drag({"\\top\\a"});
    hooks_.drop(*refused, "\\top\\a\\inner", Qt::MoveAction);
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
    refused.reset();
    EXPECT_TRUE(Has("\\top\\a\\inner") && !Has("\\top\\a\\inner\\a"));
    // The folder is moved with its content, and a file from the same parent goes with it in one
    // drop. Both must arrive below b, and a must be gone from top.
    auto move = Drag({"\\top\\one file.txt", "\\top\\a"});
    hooks_.drop(*move, "\\top\\b", Qt::MoveAction);
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
    move.reset();
    // Copies the file back to the folder it was moved from, where its name is free again.
    // Afterwards it has to be in both places, which a move would not give.
    auto copy = Drag({"\\top\\b\\one file.txt"});
    hooks_.drop(*copy, "\\top", Qt::CopyAction);
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
    copy.reset();
    EXPECT_TRUE(Has("\\top\\b\\one file.txt") && Has("\\top\\b\\a\\inner") && Has("\\top\\one file.txt"));
    EXPECT_FALSE(Has("\\top\\a"));

    const fs::path out = SaveAndExtract("moved");
    EXPECT_EQ(ReadTextFile(out / "top" / "b" / "one file.txt"), "one\n");
    EXPECT_EQ(ReadTextFile(out / "top" / "one file.txt"), "one\n");
    EXPECT_TRUE(fs::is_directory(out / "top" / "b" / "a" / "inner"));
    EXPECT_FALSE(fs::exists(out / "top" / "a"));
}

// Both forks of an HFS file of `image` as hcopy -m brings them out: its
// data fork's and resource fork's bytes, or none where it has no such file.
std::optional<std::pair<std::string, std::string>> HfsForks(const fs::path& home, const fs::path& image,
                                                            const std::string& hfsPath) {
    const fs::path out = home / "forks.bin";
    // The output has one fixed name, so a file left by an earlier call would be taken for the
    // result of this one if hcopy failed.
    fs::remove(out);
    // humount follows a semicolon and not &&, so the volume is unmounted even when hcopy fails and
    // the next call can mount its own image. The time limits keep a tool that hangs from stopping
    // the test.
    hfsfixtures::Hfs(home, "timeout 60 hmount " + ShellQuote(image.string()) + " >/dev/null 2>&1 && timeout 60 hcopy -m " +
                               ShellQuote(hfsPath) + " " + ShellQuote(out.string()) + " >/dev/null 2>&1; humount >/dev/null 2>&1");
    if (!fs::exists(out)) return std::nullopt;
    const std::vector<uint8_t> m = testsupport::ReadFileBytes(out);
    // A MacBinary file begins with a header of 128 bytes; anything shorter has no lengths to read.
    if (m.size() < 128) return std::nullopt;
    const auto be32 = [&](size_t at) { return uint32_t(m[at]) << 24 | uint32_t(m[at + 1]) << 16 | uint32_t(m[at + 2]) << 8 | m[at + 3]; };
    // The header gives the length of the data fork at byte 83 and of the resource fork at byte 87,
    // both big-endian. The data is padded to a multiple of 128, so 11 bytes of data occupy 128 and
    // the resource fork begins at 256. With no data at all the sum gives 128, straight after the
    // header.
    const size_t data = be32(83), fork = be32(87), forkAt = 128 + (data + 127) / 128 * 128;
    // Both ends are checked before the iterators below are formed, since a wrong length in the
    // header would otherwise lead past the end of the buffer.
    if (128 + data > m.size() || forkAt + fork > m.size()) return std::nullopt;
    return std::pair(std::string(m.begin() + 128, m.begin() + 128 + ptrdiff_t(data)),
                     std::string(m.begin() + ptrdiff_t(forkAt), m.begin() + ptrdiff_t(forkAt + fork)));
}

// On a Rock Ridge Mac hybrid each Mac file shows two rows of its name, its
// resource fork's (an ISO 9660 associated file) and its data's: every row
// names its own node, and a rename, delete or drag copy of the data row
// takes the file with its fork. After Save As every tree names the files
// as the edits left them and HFS holds both forks of the original and of
// the copy (hfsutils, isoinfo).
TEST_F(IsoTransferTest, AMacFilesDataRowActsOnTheFileWithItsFork) {
    for (const char* tool : {"genisoimage", "isoinfo", "hmount", "hcopy"}) REQUIRE_TOOL(tool);
    // Within each name the two forks differ in size, for example 11 and 1000 bytes for Notes. Name
    // and size together therefore pick out one row, which the name alone cannot do.
    const struct {
        const char* name;
        const char* typeCreator;
        std::string data, fork;
    } files[] = {{"Notes", "TEXTttxt", "hello notes", testsupport::PatternBytes(1000, 4)},
                 {"Suitcase", "FFILDMOV", "12345", testsupport::PatternBytes(2000, 5)},
                 {"Gone", "TEXTttxt", "going", testsupport::PatternBytes(600, 6)}};
    // The Delete key further down is sent to the list as a user would press it, and a widget has
    // to be shown before it can take the focus.
    window_.show();
    for (const bool macBinary : {false, true}) {
        SCOPED_TRACE(macBinary ? "--macbin" : "--osx-double");
        const fs::path src = dir_ / (macBinary ? "macbin" : "double");
        fs::create_directories(src / "Docs");
        fs::create_directories(src / "Other");
        for (const auto& f : files) {
            if (macBinary) {
                // MacBinary puts both forks and the type and creator into one file. The other form
                // keeps the data in a plain file and the rest in a companion whose name starts
                // with "._", so genisoimage has to be told which one it is given.
                const std::vector<uint8_t> bytes = qclitest::MacBinary(f.name, f.typeCreator, f.data, f.fork);
                testsupport::WriteFileBytes(src / "Docs" / f.name, bytes);
            } else {
                Write(src / "Docs" / f.name, f.data);
                hfsfixtures::WriteAppleDouble(src / "Docs" / ("._" + std::string(f.name)), f.typeCreator, f.fork);
            }
        }
        const fs::path image = src.string() + ".iso";
        const auto made = RunCommand("timeout 120 genisoimage -quiet -R -J -hfs " +
                                     std::string(macBinary ? "--macbin" : "--osx-double") + " -o " +
                                     ShellQuote(image.string()) + " " + ShellQuote(src.string()) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        ASSERT_EQ(Document().OpenOrNew(image.string()), kErrSuccess);
        IsoPage& page = window_.IsoView();
        page.ShowFolder("\\Docs");
        // Brings the list up to date before its rows are read. The same call follows each edit
        // below, because row numbers found earlier may no longer fit after a rename, a delete or a
        // drop.
        page.SyncViews();
        IsoListModel& list = page.ListModel();
        // The row of a name and size; every row's path names its own node.
        const auto rowOf = [&](const std::string& name, uint64_t size) {
            for (int row = 0; row < list.rowCount(); ++row)
                if (list.Entry(row)->name == name && list.Entry(row)->size == size) return row;
            // No such row. The loop below turns this into a failure that names the file before the
            // value is used as a row.
            return -1;
        };
        for (const auto& f : files) {
            // Looks up the data row and the resource fork's row separately. Were both to share one
            // path, the node found by it would have the size of one fork and the check would fail
            // for the other.
            for (const std::string* bytes : {&f.data, &f.fork}) {
                const int row = rowOf(f.name, bytes->size());
                ASSERT_GE(row, 0) << f.name << " " << bytes->size();
                const auto node = Document().Node(list.Entry(row)->path);
                ASSERT_TRUE(node);
                EXPECT_EQ(node->size, bytes->size()) << list.Entry(row)->path;
            }
        }
        const auto select = [&](int row) {
            page.ListView()->clearSelection();
            page.ListView()->selectionModel()->setCurrentIndex(
                list.index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        };
        // Edits the row of 11 bytes, which is the data fork's, through the model as an in-place
        // edit would. The row of 1000 bytes is not touched, yet it must bear the new name
        // afterwards.
        ASSERT_TRUE(list.setData(list.index(rowOf("Notes", 11), 0), QString("Memo"), Qt::EditRole));
        page.SyncViews();
        select(rowOf("Gone", 5));
        page.ListView()->setFocus();
        // The key goes through the view's own handling and acts on the selected row, the data row
        // of 5 bytes. The resource fork's row of 600 bytes has to go with it.
        QTest::keyClick(page.ListView(), Qt::Key_Delete);
        page.SyncViews();
        select(rowOf("Suitcase", 5));
        std::vector<std::string> dragged;
        // Takes the paths from the page's selection and not from the row found above, so the drag
        // carries what a user's drag of that row would.
        for (const NodeView& row : page.SelectedRows()) dragged.push_back(row.path);
        auto drag = Drag(dragged);
        ASSERT_TRUE(drag);
        hooks_.drop(*drag, "\\Other", Qt::CopyAction);
        ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
        drag.reset();
        page.SyncViews();
        std::vector<std::pair<std::string, uint64_t>> rows;
        for (int row = 0; row < list.rowCount(); ++row) rows.emplace_back(list.Entry(row)->name, list.Entry(row)->size);
        // Sorted by name and then by size, so the comparison does not depend on the order in which
        // the list shows two rows of one name.
        std::sort(rows.begin(), rows.end());
        // Four rows are left of six: the rename shows on both rows of Memo, both rows of Gone have
        // disappeared, and Suitcase, which was dragged as a copy, still has its two.
        EXPECT_EQ(rows, (std::vector<std::pair<std::string, uint64_t>>{{"Memo", 11}, {"Memo", 1000}, {"Suitcase", 5},
                                                                         {"Suitcase", 2000}}));

        const fs::path saved = dir_ / (src.filename().string() + "-saved.iso");
        SaveJob save(Document(), SaveTarget::Iso, saved.string());
        ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
        // Memo is compared with the forks first written as Notes, since the rename changes the
        // name and no content.
        const std::pair<std::string, std::string> notes{files[0].data, files[0].fork}, suitcase{files[1].data, files[1].fork};
        EXPECT_EQ(HfsForks(dir_.path(), saved, ":Docs:Memo"), notes);
        EXPECT_EQ(HfsForks(dir_.path(), saved, ":Docs:Suitcase"), suitcase);
        EXPECT_EQ(HfsForks(dir_.path(), saved, ":Other:Suitcase"), suitcase);
        const auto hfsNames = hfsfixtures::Hfs(dir_.path(), "timeout 60 hmount " + ShellQuote(saved.string()) +
                                                                " >/dev/null && hls -1 :Docs; hls -1 :Other; humount >/dev/null");
        // The first two names are from Docs and the third is from Other. The two listings follow
        // each other without a heading, so their order in the command matters here.
        EXPECT_EQ(hfsNames.output, "Memo\nSuitcase\nSuitcase\n");
        // Joliet and Rock Ridge list each file once, with its data; ISO 9660
        // each fork's associated record before its file's.
        const auto joliet = RunCommand("timeout 60 isoinfo -J -f -i " + ShellQuote(saved.string()) + " | sort");
        EXPECT_EQ(joliet.output, "/Docs\n/Docs/Memo\n/Docs/Suitcase\n/Other\n/Other/Suitcase\n");
        const auto plain = RunCommand("timeout 60 isoinfo -l -i " + ShellQuote(saved.string()));
        std::vector<std::string> lines;
        std::istringstream in(plain.output);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::vector<std::string> pairs;
        // Starts at the second line because each step looks back at the one before it.
        for (size_t at = 1; at < lines.size(); ++at) {
            // The flags stand before the closing bracket of a listed line: 04 marks an associated
            // file and 00 a plain one. Each search text has six characters, so adding 6 leads to
            // the name. A pair counts when a 04 line is directly followed by a 00 line with the
            // same name.
            const size_t file = lines[at].find(" 00]  "), fork = lines[at - 1].find(" 04]  ");
            if (file != std::string::npos && fork != std::string::npos && lines[at].substr(file + 6) == lines[at - 1].substr(fork + 6))
                pairs.push_back(lines[at].substr(file + 6, 4));
        }
        // The names are cut to four letters, which leaves the ending that ISO 9660 adds out of the
        // comparison. There is one pair for Memo and one for each Suitcase, the original and the
        // copy.
        EXPECT_EQ(pairs, (std::vector<std::string>{"MEMO", "SUIT", "SUIT"})) << plain.output;
        EXPECT_EQ(plain.output.find("NOTES"), std::string::npos);
        EXPECT_EQ(plain.output.find("GONE"), std::string::npos);
        const auto rockRidge = RunCommand("timeout 60 isoinfo -R -f -i " + ShellQuote(saved.string()));
        EXPECT_EQ(rockRidge.output.find("Notes"), std::string::npos) << rockRidge.output;
        EXPECT_EQ(rockRidge.output.find("Gone"), std::string::npos) << rockRidge.output;
    }
}

// A file dragged onto a folder of the image is a new entry with its
// source's records and names in every tree, and a save in place keeps every
// record it was not asked to change: on a -R -J -udf image the copy of a
// 0644 file keeps its Rock Ridge mode, owner, group and date (isoinfo -R);
// on a -J -hfs Mac image the copy of a file whose HFS name is cut keeps its
// whole Joliet name (isoinfo -J) and both forks (hcopy -m), and the forks'
// associated records stay in ISO 9660 beside an added file (isoinfo).
TEST_F(IsoTransferTest, ACopyKeepsItsSourcesRecordsAndNamesInEveryTree) {
    for (const char* tool : {"genisoimage", "isoinfo", "hmount", "hcopy"}) REQUIRE_TOOL(tool);
    // This name has 35 characters, while an HFS volume holds names of up to 31, so the Apple tree
    // gets "Font suitcase for the annual re". Joliet has room for the whole name, so the two trees
    // name the file differently.
    const std::string suitcase = "Font suitcase for the annual report";
    const std::string fork = testsupport::PatternBytes(700, 8);
    // The node of a file whose HFS name is cut bears that name: the image
    // opens through its Apple volume.
    const struct {
        const char* options;
        // The name in the host folder and the name the opened document gives the file. They are
        // the same except for the Mac row, where the second is the cut one.
        std::string file, node;
    } rows[] = {{"-R -J -udf", "alpha.txt", "alpha.txt"}, {"-J -hfs --osx-double", suitcase, suitcase.substr(0, 31)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options);
        const fs::path src = dir_ / "copied" / row.file;
        Write(src / row.file, "alpha\n");
        // Set explicitly because the mode of a new file depends on the umask of whoever runs the
        // test, and the listing is compared with -rw-r--r-- below.
        fs::permissions(src / row.file, fs::perms(0644));
        fs::create_directories(src / "docs");
        const bool mac = std::string(row.options).find("-hfs") != std::string::npos;
        if (mac) hfsfixtures::WriteAppleDouble(src / ("._" + row.file), "FFILDMOV", fork);
        const fs::path image = dir_ / "copied" / (std::string(mac ? "mac" : "udf") + ".iso");
        const auto made = RunCommand("timeout 120 genisoimage -quiet " + std::string(row.options) + " -o " +
                                     ShellQuote(image.string()) + " " + ShellQuote(src.string()) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        ASSERT_EQ(Document().OpenOrNew(image.string()), kErrSuccess);
        // Dragged by the node's name, the cut one on the Mac image. The full Joliet name therefore
        // has to come from the source's records and cannot be made from the path dropped.
        auto drag = Drag({"\\" + row.node});
        ASSERT_TRUE(drag);
        hooks_.drop(*drag, "\\docs", Qt::CopyAction);
        ASSERT_TRUE(testsupport::WaitForWindowJobs(window_));
        drag.reset();
        ASSERT_TRUE(Has("\\docs\\" + row.node));
        // Adds an ordinary host file to the same folder, so the save has to write new entries
        // there besides those of the copy.
        ASSERT_EQ(Document().AddHostPathsTo("\\docs", {(host_ / "one file.txt").string()}, {}).code, kErrSuccess);
        // Given no path, this target writes to the image the document was opened from, which is
        // why the checks below read image again.
        SaveJob save(Document(), SaveTarget::InPlace);
        ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();

        if (!mac) {
            // "-rw-r--r--   1 1000 1000    6 Dec 18 2026 [     34 00]  alpha.txt": all but the sector alike.
            const auto listing = RunCommand("timeout 60 isoinfo -R -l -i " + ShellQuote(image.string()));
            std::vector<std::string> lines;
            std::istringstream in(listing.output);
            for (std::string line; std::getline(in, line);)
                if (line.find("]  " + row.file) != std::string::npos) lines.push_back(line.substr(0, line.find('[')));
            // One line for the original and one for the copy in docs. Each was cut at the bracket
            // before the sector number, so the mode, owner, size and date that remain can be
            // compared as plain text.
            ASSERT_EQ(lines.size(), 2u) << listing.output;
            EXPECT_EQ(lines[0].substr(0, 10), "-rw-r--r--");
            EXPECT_EQ(lines[0], lines[1]);
            // This image has no Apple volume and no forks, so the remaining checks do not apply to
            // it.
            continue;
        }
        const auto joliet = RunCommand("timeout 60 isoinfo -J -f -i " + ShellQuote(image.string()));
        EXPECT_NE(joliet.output.find("/docs/" + suitcase + "\n"), std::string::npos) << joliet.output;
        EXPECT_NE(joliet.output.find("/docs/one file.txt\n"), std::string::npos) << joliet.output;
        const std::pair<std::string, std::string> forks{"alpha\n", fork};
        // The original is read as well as the copy, because the save rewrote the image it lies in.
        // Both must bring out the same two forks under the cut name.
        EXPECT_EQ(HfsForks(dir_.path(), image, ":" + suitcase.substr(0, 31)), forks);
        EXPECT_EQ(HfsForks(dir_.path(), image, ":docs:" + suitcase.substr(0, 31)), forks);
        const auto plain = RunCommand("timeout 60 isoinfo -l -i " + ShellQuote(image.string()));
        // Two associated records are expected, one for the original's fork and one for the copy's.
        // The host file added beside them has no resource fork and so brings none.
        size_t associated = 0;
        for (size_t at = plain.output.find(" 04]  "); at != std::string::npos; at = plain.output.find(" 04]  ", at + 1))
            ++associated;
        EXPECT_EQ(associated, 2u) << plain.output;
    }
}

// A drag between windows passes on a work folder that the receiver later deletes. The test follows
// one real folder through that, then offers three that must not be taken over, and closes the
// receiver to see which of the folders remain.
TEST_F(IsoTransferTest, OnlyARealWorkFolderOfAnotherWindowIsHandedOver) {
    ASSERT_EQ(Document().AddHostPathsTo("\\", {(host_ / "one file.txt").string()}, {}).code, kErrSuccess);
    // Held by a pointer so that the test can close the second window at a chosen moment and look
    // at the folders afterwards.
    auto receiver = std::make_unique<TISOMakerForm>();
    const IsoViewDragHooks into = MakeIsoViewDragHooks(*receiver);

    // The second window's drag, read as another program reads it.
    auto drag = Drag({"\\one file.txt"});
    const QByteArray block = drag->data(kQuarnellFormatMime);
    const auto entries = DecodeFileList(block.toStdString());
    // Two entries for one dragged file: the work folder first, then the file extracted into it.
    ASSERT_TRUE(entries && entries->size() == 2);
    const std::string handed = entries->front();
    EXPECT_EQ(fs::path(entries->back()).filename(), "one file.txt");
    into.drop(*drag, "\\", Qt::CopyAction);
    ASSERT_TRUE(testsupport::WaitForWindowJobs(*receiver));
    EXPECT_TRUE(receiver->Document().Node("\\one file.txt"));
    // The sending side ends here. The folder must outlast it, since the receiver has taken it
    // over, and that is what the check on handed below shows.
    drag.reset();

    // Look-alikes: a scratch folder with files, a link to it, a folder of
    // our name outside the work base.
    const fs::path scratch = base_.path() / "scratch";
    Write(scratch / "keep.txt", "keep");
    fs::create_directory_symlink(scratch, base_.path() / "Quarnell_0123456789ABCDEF");
    const fs::path lookAlike = dir_ / "elsewhere" / "Quarnell_FEDCBA9876543210";
    Write(lookAlike / "keep.txt", "keep");
    int n = 0;
    // The files are called h0, h1 and h2, so no drop clashes with an earlier one and no question
    // comes up. Their content lies outside the folder offered with them, and the last one must
    // still be added although its folder is not adopted.
    for (const fs::path& offered : {scratch, base_.path() / "Quarnell_0123456789ABCDEF", lookAlike}) {
        const fs::path file = dir_ / "offered" / ("h" + std::to_string(n++));
        Write(file, "offered");
        into.drop(*BlockData(offered.string(), {file}), "\\", Qt::CopyAction);
        ASSERT_TRUE(testsupport::WaitForWindowJobs(*receiver));
    }
    EXPECT_TRUE(receiver->Document().Node("\\h2"));

    EXPECT_TRUE(fs::is_directory(handed));
    // Closing the receiver is the moment at which it deletes what it adopted. The three
    // look-alikes are checked after this point, because before it they would be there in either
    // case.
    receiver.reset();
    EXPECT_FALSE(fs::exists(handed)) << "the adopted work folder goes when the receiver closes";
    EXPECT_EQ(ReadTextFile(scratch / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(base_.path() / "Quarnell_0123456789ABCDEF"));
    EXPECT_EQ(ReadTextFile(lookAlike / "keep.txt"), "keep");
}

// The drag offers its formats at once but extracts nothing until the button is released. Three
// drags follow that course: one that is dropped, one that is given up while the button is down,
// and one whose extraction fails. They differ in which work folder is left behind.
TEST_F(IsoTransferTest, TheDataObjectRendersOnceAfterTheButtonIsUp) {
    ASSERT_EQ(Document().AddHostPathsTo("\\", {(host_ / "tree").string(), (host_ / "one file.txt").string()}, {}).code,
              kErrSuccess);
    // Taken before the first drag, so that the count further down shows how many folders the drags
    // themselves added.
    const size_t before = EntriesIn(base_.path());
    const auto triggers = window_.Explorer()->Tree()->editTriggers();
    // The check that editing is switched off during the drag would mean nothing if the tree could
    // not be edited to begin with.
    ASSERT_NE(triggers, QAbstractItemView::NoEditTriggers);
    auto drag = Drag({"\\one file.txt", "\\tree"});
    auto* object = qobject_cast<CImpIDataObject*>(drag.get());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(transfer_->DragInProgress(), object);
    EXPECT_FALSE(transfer_->ExploreShellTree_oldEditing());
    EXPECT_EQ(window_.Explorer()->Tree()->editTriggers(), QAbstractItemView::NoEditTriggers);
    Qt::MouseButtons held = Qt::LeftButton;
    // Replaces the query for the mouse buttons with a variable of the test. It is captured by
    // reference, so changing held later is what releases the button for this object.
    object->buttons = [&] { return held; };
    // The format is announced even though its data is still empty, so a target can show that it
    // would accept the drop before anything has been extracted.
    EXPECT_TRUE(drag->hasUrls());
    EXPECT_TRUE(drag->data(kUriListMime).isEmpty()) << "nothing while the button is held";
    EXPECT_FALSE(object->Rendered());
    // The internal format needs no extraction and is answered with the button down. It carries the
    // id of this process.
    EXPECT_EQ(DecodeProcessId(drag->data(kQuarnellInternalMime).toStdString()), uint32_t(::getpid()));

    held = Qt::NoButton;
    // The first request after the release makes the work folder and extracts into it. The second
    // one has to return the same list from the same folder, because a target may ask more than
    // once.
    const QList<QUrl> first = drag->urls();
    const std::string workFolder = object->WorkFolder();
    const QList<QUrl> second = drag->urls();
    EXPECT_EQ(first, second);
    EXPECT_EQ(object->WorkFolder(), workFolder) << "extracted once";
    ASSERT_EQ(first.size(), 2);
    // The URLs follow the order of the dragged paths, not the order in which the document got the
    // entries, where tree came first.
    EXPECT_EQ(first[0].toLocalFile().toStdString(), workFolder + "/one file.txt");
    EXPECT_EQ(RunCommand("diff -r " + ShellQuote((host_ / "tree").string()) + " " +
                         ShellQuote(first[1].toLocalFile().toStdString())).status, 0);
    // Handed to a plain receiver: the window deletes it when it closes.
    drag.reset();
    // With the object gone the drag is over, and the tree gets back exactly the edit triggers it
    // had. The work folder stays, since the files in it were handed out and may still be read.
    EXPECT_EQ(transfer_->DragInProgress(), nullptr);
    EXPECT_EQ(window_.Explorer()->Tree()->editTriggers(), triggers);
    EXPECT_TRUE(fs::is_directory(workFolder));

    // Released without a drop: nothing made.
    auto dropped = Drag({"\\one file.txt"});
    qobject_cast<CImpIDataObject*>(dropped.get())->buttons = [] { return Qt::MouseButtons(Qt::LeftButton); };
    EXPECT_TRUE(dropped->urls().isEmpty());
    dropped.reset();
    // The one new folder is that of the first drag. Asking for URLs with the button down made
    // none.
    EXPECT_EQ(EntriesIn(base_.path()), before + 1);

    // Rendered, but nothing came of it and nothing was handed over: its
    // folder goes with it.
    auto failing = Drag({"\\missing.txt"});
    testsupport::AnswerNextModal("OK");
    EXPECT_TRUE(failing->urls().isEmpty());
    const std::string failedFolder = qobject_cast<CImpIDataObject*>(failing.get())->WorkFolder();
    // The folder exists as long as the object does, even though nothing was written. As no file
    // was named to a receiver, the object removes it when it goes.
    EXPECT_TRUE(fs::is_directory(failedFolder));
    failing.reset();
    EXPECT_FALSE(fs::exists(failedFolder));
}

// Looks at what a drag reports when names on disk differ from names in the image, or when part of
// the selection cannot be written. A receiver can use only what exists, so the list must follow
// the files made and not the rows dragged.
TEST_F(IsoTransferTest, ADragNamesOnlyWhatWasWrittenUnderItsSafeName) {
    REQUIRE_TOOL("xorriso");
    ASSERT_EQ(Document().OpenOrNew(documenttest::MakeHostileNamesImage(dir_.path()).string()), kErrSuccess);
    // The slash belongs to the file's name in the image. On disk it would separate folders, so it
    // is written as an underscore, and the URL must name the file by that form.
    auto drag = Drag({"\\A/B.TXT"});
    const QList<QUrl> urls = drag->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(fs::path(urls[0].toLocalFile().toStdString()).filename(), "A_B.TXT");
    EXPECT_EQ(ReadTextFile(urls[0].toLocalFile().toStdString()), "slash\n");
    drag.reset();

    ASSERT_EQ(Document().New(), kErrSuccess);
    ASSERT_EQ(Document().AddHostPathsTo("\\", {(host_ / "one file.txt").string(), (host_ / "tree").string()}, {}).code,
              kErrSuccess);
    const fs::path target = dir_ / "clash";
    // A plain file already bears the name the folder needs, so tree cannot be extracted there. The
    // other item has no such obstacle and is the only one returned.
    Write(target / "tree", "a file where the folder goes");
    testsupport::AnswerNextModal("OK");
    EXPECT_EQ(transfer_->ExtractDraggedSelection({"\\one file.txt", "\\tree"}, target.string()),
              std::vector<std::string>{"one file.txt"});
    EXPECT_EQ(testsupport::LastModal().text.toStdString(), ErrorMessageText(window_.Language(), kErrExtractFileClash));
}

// Calls the pane's drop handlers directly, at points taken from the visible rows. A drag of the
// window's own image is extracted straight into the folder dropped on, whereas data from elsewhere
// is left to the pane.
TEST_F(IsoTransferTest, OurDragOnTheExplorerPaneExtractsThere) {
    ASSERT_EQ(Document().AddHostPathsTo("\\", {(host_ / "one file.txt").string()}, {}).code, kErrSuccess);
    const fs::path dest = dir_ / "dest";
    fs::create_directories(dest / "into");
    Write(dest / "other.txt", "x");
    ExplorerPane* pane = window_.Explorer();
    ASSERT_NE(pane, nullptr);
    window_.resize(900, 700);
    // The drop points come from the views' item rectangles, which need a view that has been laid
    // out, so the window gets a size and is shown.
    window_.show();
    pane->ShowFolder(QString::fromStdString(dest.string()));
    QAbstractItemView* view = pane->List()->CurrentView();
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    const auto pointAt = [&](const fs::path& path) {
        const QModelIndex index = model->index(QString::fromStdString(path.string()));
        return view->visualRect(index).center();
    };
    QTRY_VERIFY_WITH_TIMEOUT(model->index(QString::fromStdString((dest / "into").string())).isValid() &&
                                 model->index(QString::fromStdString((dest / "other.txt").string())).isValid(),
                             testsupport::kHungTestMs);
    // A valid index does not mean that the view has placed its row yet. Waiting for the rectangle
    // keeps pointAt from returning the centre of an empty one.
    QTRY_VERIFY_WITH_TIMEOUT(view->visualRect(model->index(QString::fromStdString((dest / "other.txt").string()))).isValid(),
                             testsupport::kHungTestMs);
    const size_t workFolders = EntriesIn(base_.path());
    const auto dropOn = [&](const QMimeData& data, const QPoint& at) {
        // Both values start as the opposite of what the handler should set for a drag of our own,
        // so an unchanged value cannot pass for a result.
        Qt::DropAction effect = Qt::MoveAction;
        bool canDrop = true;
        transfer_->ExploreShellListOleDrop(pane->List(), &data, 0, at, effect, canDrop);
        return std::make_pair(canDrop, effect);
    };

    auto drag = Drag({"\\one file.txt"});
    // canDrop comes back false when the handler has done the work itself, which keeps the pane
    // from copying a second time. The effect is a copy, so the image keeps its file.
    EXPECT_EQ(dropOn(*drag, pointAt(dest / "into")), std::make_pair(false, Qt::CopyAction));
    EXPECT_EQ(ReadTextFile(dest / "into" / "one file.txt"), "one\n");
    dropOn(*drag, pointAt(dest / "other.txt"));
    EXPECT_EQ(ReadTextFile(dest / "one file.txt"), "one\n") << "a file item: into the folder shown";
    // The count is the same as before the drag: the files went straight to the folder and the data
    // object was not asked to render.
    EXPECT_EQ(EntriesIn(base_.path()), workFolders) << "no work folder on the way";

    struct Case {
        const char* answer;
        std::string content;
    };
    for (const Case& c : {Case{"NoBtn", "old"}, Case{"BitBtn5", "old"}, Case{"YesBtn", "one\n"}}) {
        // Puts the old content back before each answer, so that every round meets a clash and none
        // depends on the one before it.
        Write(dest / "into" / "one file.txt", "old");
        testsupport::AnswerNextModal(c.answer);
        dropOn(*drag, pointAt(dest / "into"));
        EXPECT_EQ(ReadTextFile(dest / "into" / "one file.txt"), c.content) << c.answer;
    }
    // The tree: a folder item is the target; no item, nothing.
    auto* tree = pane->Tree();
    auto* treeModel = qobject_cast<QFileSystemModel*>(tree->model());
    const QModelIndex into = treeModel->index(QString::fromStdString((dest / "into").string()));
    // An item outside the visible part of the tree has no rectangle to drop on, so it is scrolled
    // into view before its centre is used.
    tree->scrollTo(into);
    QTRY_VERIFY_WITH_TIMEOUT(tree->visualRect(into).isValid(), testsupport::kHungTestMs);
    // Removed so that the drop on the tree meets no clash and raises no question, and so that
    // finding the file afterwards proves this drop wrote it.
    fs::remove(dest / "into" / "one file.txt");
    Qt::DropAction effect = Qt::MoveAction;
    bool canDrop = true;
    transfer_->ExploreShellTreeOleDrop(tree, drag.get(), 0, tree->visualRect(into).center(), effect, canDrop);
    EXPECT_FALSE(canDrop);
    EXPECT_EQ(ReadTextFile(dest / "into" / "one file.txt"), "one\n");
    drag.reset();
    // Anyone else's drag is the pane's ordinary copy.
    EXPECT_EQ(dropOn(*UrlData({host_ / "ü.txt"}), pointAt(dest / "into")).first, true);
}

// Builds the form without running it and reads its controls directly. The last constructor
// argument says whether rows are selected; without any, the choice for a selection is disabled and
// everything is extracted.
TEST_F(IsoTransferTest, ExtractFormChoices) {
    TISOExtractForm none(&window_, window_.Language(), false);
    EXPECT_FALSE(none.SelRadioButton->isEnabled());
    EXPECT_TRUE(none.AllRadioButton->isChecked());
    // There is no target yet. The button becomes available once a folder has been chosen, as
    // checked after SelectFolder.
    EXPECT_FALSE(none.OkBitBtn->isEnabled());
    // The home folder is in view at once: every folder down to it is open.
    const auto* folders = static_cast<const QFileSystemModel*>(none.ExtractShellTree->model());
    // Walks from the home folder up to the root and checks each level, including both ends. cdUp
    // returns false at the root, which ends the loop.
    for (QDir folder(QDir::homePath());;) {
        EXPECT_TRUE(none.ExtractShellTree->isExpanded(folders->index(folder.absolutePath())))
            << folder.absolutePath().toStdString();
        if (!folder.cdUp()) break;
    }
    none.SelectFolder(QString::fromStdString(host_.string()));
    EXPECT_TRUE(none.OkBitBtn->isEnabled());
    EXPECT_EQ(none.Folder().toStdString(), host_.string());
    // Makes a new folder and chooses it at the same time, so the returned path and Folder() must
    // agree.
    const QString made = none.SpeedButton1Click();
    EXPECT_TRUE(fs::is_directory(made.toStdString()));
    EXPECT_EQ(none.Folder(), made);
    none.show();
    testsupport::SaveScreenshot(none, "extract-form");

    TISOExtractForm some(&window_, window_.Language(), true);
    EXPECT_TRUE(some.SelRadioButton->isEnabled() && some.SelRadioButton->isChecked());
}

// Extracts a whole image through the form and compares it with what xorriso brings out of the same
// file. Two more extractions then run into existing files, one where a file blocks a folder and
// one where overwriting is switched off.
TEST_F(IsoTransferTest, ExtractAllEqualsXorrisosExtraction) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("xorriso");
    const fs::path iso = dir_ / "made.iso";
    ASSERT_EQ(RunCommand("genisoimage -quiet -R -J -o " + ShellQuote(iso.string()) + " " +
                         ShellQuote((host_ / "tree").string()) + " 2>&1").status, 0);
    ASSERT_EQ(Document().OpenOrNew(iso.string()), kErrSuccess);
    const fs::path theirs = dir_ / "theirs", ours = dir_ / "ours";
    ASSERT_EQ(RunCommand("xorriso -osirrox on -indev " + ShellQuote(iso.string()) + " -extract / " +
                         ShellQuote(theirs.string()) + " >/dev/null 2>&1").status, 0);
    // Made beforehand because the form selects an existing folder. The other folder is left for
    // xorriso to make.
    fs::create_directories(ours);
    // Takes the place of the desktop's launcher, so that opening the target folder after the
    // extraction is recorded and no file manager starts.
    testsupport::LaunchRecorder<DesktopLauncher> launcher;
    DesktopLauncher* old = SetDesktopLauncher(&launcher);
    testsupport::HandleNextModal([&](QWidget& w) {
        auto& form = static_cast<TISOExtractForm&>(w);
        form.SelectFolder(QString::fromStdString(ours.string()));
        // The command is given a single path as its selection, but the choice for everything
        // overrides it. The comparison with the full extraction would fail if only that file were
        // written.
        form.AllRadioButton->setChecked(true);
        form.OkBitBtn->click();
    });
    transfer_->ExtractCommand({"\\data.bin"}, false);
    // Put back before the first check that can leave the test early, because the recorder is a
    // local object and the global pointer must not outlive it.
    SetDesktopLauncher(old);
    EXPECT_EQ(RunCommand("diff -r " + ShellQuote(theirs.string()) + " " + ShellQuote(ours.string())).status, 0);
    ASSERT_EQ(launcher.launches().size(), 1u);
    EXPECT_EQ(launcher.launches()[0].target, QUrl::fromLocalFile(QString::fromStdString(ours.string())).toString());

    // A file where a folder must go.
    const fs::path blocked = dir_ / "blocked";
    Write(blocked / "level 0", "in the way");
    testsupport::HandleNextModal([&](QWidget& w) {
        auto& form = static_cast<TISOExtractForm&>(w);
        form.SelectFolder(QString::fromStdString(blocked.string()));
        form.FolderCheckBox->setChecked(false);
        form.OkBitBtn->click();
    });
    // Queued after the handler for the form, so the form takes the first turn and this answers the
    // message that follows it.
    testsupport::AnswerNextModal("OK");
    transfer_->ExtractCommand({"\\level 0"}, false);
    EXPECT_EQ(testsupport::LastModal().text.toStdString(), ErrorMessageText(window_.Language(), kErrExtractFileClash));
    EXPECT_EQ(ReadTextFile(blocked / "level 0"), "in the way");

    // Overwriting off: the file already there stays, and the box says so.
    const fs::path kept = dir_ / "kept";
    Write(kept / "data.bin", "older copy");
    testsupport::HandleNextModal([&](QWidget& w) {
        auto& form = static_cast<TISOExtractForm&>(w);
        form.SelectFolder(QString::fromStdString(kept.string()));
        form.SelRadioButton->setChecked(true);
        // With overwriting off the existing file is kept without a question. The one box answered
        // below is the report at the end, which names the file that was left out.
        form.OWCheckBox->setChecked(false);
        form.FolderCheckBox->setChecked(false);
        form.OkBitBtn->click();
    });
    testsupport::AnswerNextModal("OK");
    transfer_->ExtractCommand({"\\data.bin"}, false);
    EXPECT_EQ(ReadTextFile(kept / "data.bin"), "older copy");
    EXPECT_NE(testsupport::LastModal().text.toStdString().find("'data.bin' was not extracted"), std::string::npos)
        << testsupport::LastModal().text.toStdString();
}

// The gauge runs from 0 to 10000, so a value is ten thousand times done divided by total. The
// cases cover a total of zero, sizes beyond 32 bits and a done larger than the total.
TEST(ExtractNotifyGauge, ScalesAnySizeWithoutHalving) {
    constexpr uint64_t kGiB = 1ull << 30;
    struct Case {
        uint64_t done, total;
        int value;
    };
    // One of three gives 3333, and 1.5 of 3 GiB gives 5000. A quarter of UINT64_MAX times 10000
    // does not fit into 64 bits, so a plain multiplication before the division would wrap. Four of
    // 3 GiB stays at 10000, and a total of zero gives 0 without a division.
    for (const Case& c : {Case{0, 0, 0}, Case{5, 0, 0}, Case{1, 3, 3333}, Case{3 * kGiB / 2, 3 * kGiB, 5000},
                          Case{3 * kGiB, 3 * kGiB, 10000}, Case{4 * kGiB, 3 * kGiB, 10000},
                          Case{UINT64_MAX / 4, UINT64_MAX, 2500}, Case{UINT64_MAX, UINT64_MAX, 10000}})
        EXPECT_NEAR(TISOExtractNotifyForm::GaugeValue(c.done, c.total), c.value, 1) << c.done << " of " << c.total;
}

// Cancels an extraction of five files twice, with the button and with the close box, and expects
// the same result from both. The document is held by another thread until the cancel is in, so the
// outcome does not depend on how fast the copying is.
TEST_F(IsoTransferTest, CancellingTheProgressDialogLeavesNoPartialFile) {
    std::vector<std::string> items;
    for (int i = 1; i <= 5; ++i) {
        const fs::path file = host_ / "five" / ("i" + std::to_string(i) + ".bin");
        Write(file, "item " + std::to_string(i));
        ASSERT_EQ(Document().AddHostPathsTo("\\", {file.string()}, {}).code, kErrSuccess);
        items.push_back("\\i" + std::to_string(i) + ".bin");
    }
    struct Case {
        const char* name;
        bool closeBox;
    };
    for (const Case& c : {Case{"cancel button", false}, Case{"close box", true}}) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir_ / (std::string("cancel ") + c.name);
        fs::create_directories(target);
        // Another thread holds the document (as a job does while it works),
        // so the cancel surely comes while the work has not begun its items.
        std::promise<void> holding, release;
        std::shared_future<void> released = release.get_future().share();
        std::thread holder([&] {
            (void)Document().TryRead([&] {
                holding.set_value();
                released.wait();
            });
        });
        // Without this wait the form could start its work before the other thread has the
        // document, and the files might be written before the cancel.
        holding.get_future().wait();
        TISOExtractNotifyForm form(&window_, window_.Language(), Document(), items, true, target.string());
        // Runs as soon as the form's own event loop starts, since exec blocks this thread and
        // nothing after it could press the button.
        QTimer::singleShot(0, &form, [&] {
            testsupport::SaveScreenshot(form, std::string("extract-notify-") + (c.closeBox ? "close" : "cancel"));
            if (c.closeBox) form.close();
            else form.CancelBitBtn->click();
            // Comes after the cancel on purpose. Released earlier, the work could go ahead
            // uncancelled; not released at all, neither the extraction nor the join below could
            // finish.
            release.set_value();
        });
        EXPECT_EQ(form.exec(), TISOExtractNotifyForm::mrCancel);
        // The thread uses the promises by reference, so it has to end before they go out of scope.
        // Destroying a thread that is still joinable would also end the program.
        holder.join();
        EXPECT_EQ(form.ImageResult(), 0);
        // The cancel reached the first file's copy: the file it cut is gone.
        EXPECT_FALSE(fs::exists(target / "i1.bin"));
        // The items after the first must not be started once the cancel is in, so the second and
        // the last are looked for as well.
        EXPECT_FALSE(fs::exists(target / "i2.bin"));
        EXPECT_FALSE(fs::exists(target / "i5.bin"));
    }
}

// The list keeps showing its old rows while the document is held elsewhere and fills in the new
// one afterwards. The refill must not be lost just because the first attempt found the document
// busy.
TEST_F(IsoTransferTest, TheWindowsReadsSkipAHeldDocumentAndCatchUpAfter) {
    Write(host_ / "held.txt", "held\n");
    ASSERT_EQ(Document().AddHostPathsTo("\\", {(host_ / "held.txt").string()}, {}).code, kErrSuccess);
    // The add's notices have queued a refill of the list; another thread now
    // holds the document, as a job does while it works.
    const int rowsBefore = window_.IsoView().ListModel().rowCount();
    std::promise<void> holding, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread holder([&] {
        (void)Document().TryRead([&] {
            holding.set_value();
            released.wait();
        });
    });
    holding.get_future().wait();
    // Neither the queued refill nor the gauge's tick waits for the document.
    QCoreApplication::processEvents();
    window_.UpdateCapacityDisplay();
    // The file is in the document already but the list does not show it, which proves that the
    // refill was put off and not carried out.
    EXPECT_EQ(window_.IsoView().ListModel().rowCount(), rowsBefore);
    release.set_value();
    holder.join();
    QElapsedTimer clock;
    clock.start();
    // The refill comes back by way of the event loop, so events are processed until the row count
    // changes, for five seconds at most. The check after the loop decides, and the time limit only
    // keeps a failure from running on.
    while (window_.IsoView().ListModel().rowCount() == rowsBefore && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(window_.IsoView().ListModel().rowCount(), rowsBefore + 1);
}

// A job's notices reach the window while the job still holds the document:
// the tree's reads wait for it without the window's thread waiting, and
// catch up, in order, once it lets go.
TEST_F(IsoTransferTest, TheTreeCatchesUpWithAHeldDocumentWithoutWaitingForIt) {
    IsoTreeModel& tree = window_.IsoView().TreeModel();
    std::string made, renamed;
    std::promise<void> told, release;
    std::shared_future<void> released = release.get_future().share();
    // Written by the job's thread and read by this one while both run, hence atomic.
    std::atomic<bool> waitedFor{false};
    std::thread job([&] {
        (void)Document().TryRead([&] {
            // The edits are made inside the job's own hold on the document, so their notices are
            // sent while other threads cannot read it. The rename follows at once, which leaves
            // the notice of the new folder naming a path that no longer exists.
            EXPECT_EQ(Document().AddNewFolder("\\", "from a job", &made), kErrSuccess);
            EXPECT_EQ(Document().RenameNode(made, "renamed by the job"), kErrSuccess);
            told.set_value();
            // A window that waited would hold this thread here: it lets go
            // after a while so the test ends either way, and tells.
            if (released.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) waitedFor = true;
        });
    });
    told.get_future().wait();
    // Delivers the job's notices to the tree while the job is still waiting for release. If this
    // call blocked on the document, the job would give up after ten seconds and set waitedFor.
    QCoreApplication::processEvents();
    EXPECT_FALSE(waitedFor) << "the window's thread waited for the job";
    EXPECT_FALSE(tree.IndexOf("\\renamed by the job").isValid());
    release.set_value();
    job.join();
    QElapsedTimer clock;
    clock.start();
    while (!tree.IndexOf("\\renamed by the job").isValid() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(tree.IndexOf("\\renamed by the job").isValid());
    // The folder must not remain under its first name beside the new one, as it would if the two
    // notices were caught up in the wrong order or one was dropped. The string made is filled by
    // the job's thread and is read here after the join.
    EXPECT_FALSE(tree.IndexOf(made).isValid());
}

}  // namespace
