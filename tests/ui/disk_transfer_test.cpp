// The disk-image page's transfers through DiskTransfer and the hooks the
// page's views and commands take, with QMimeData built by the test over a
// floppy that mkfs.fat made and mcopy filled: the overwrite answers, drops
// of host files and of another window's work folder, moves inside the image
// (always moves, never onto their own folders), the drag out that renders
// only after the drop, the Add and Extract commands. Saved images are read
// back with fsck.fat, mdir, fls and mcopy.
#include <QCheckBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>

#include "document/disk_image_document.h"
#include "tests/document/disk_transfer_fixture.h"
#include "tests/support/qt/launch_recorder.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/window_job_wait.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/dialogs/extract_form.h"
#include "ui/language/multi_language.h"
#include "ui/main/disk_transfer.h"
#include "ui/main/drop_payload.h"

namespace fs = std::filesystem;
using disktest::WriteHost;

namespace {

// Offers the paths the way a file manager does, as a list of local file URLs. Quarnell's own block
// is left out, so a drop of this data has to be recognised by the URLs alone.
std::unique_ptr<QMimeData> UrlData(const std::vector<fs::path>& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const fs::path& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
    data->setUrls(urls);
    return data;
}

// Packs a work folder and the files in it into the block that Quarnell windows hand each other. No
// URLs are set, so a drop can learn the paths from the block only. The QByteArray is given the
// length explicitly, which keeps the whole block even if it holds zero bytes.
std::unique_ptr<QMimeData> BlockData(const fs::path& workFolder, const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const fs::path& path : paths) texts.push_back(path.string());
    const std::string block = EncodeFileList(workFolder.string(), texts);
    auto data = std::make_unique<QMimeData>();
    data->setData(kQuarnellFormatMime, QByteArray(block.data(), qsizetype(block.size())));
    return data;
}

// Runs a DiskTransfer with no main window around it. Whatever it asks of its page or window is
// answered from the fields below, read at the moment of the call, so a test changes the situation
// by assigning a field such as open_. What it reports back collects in refreshes_ and adopted_.
class DiskTransferTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests may rely on an open
    // document and on both hook sets being filled.
    void SetUp() override {
        testsupport::LetModalsRun("TISOExtractNotifyForm");
        ASSERT_TRUE(testsupport::RequireTool("mkfs.fat") && testsupport::RequireTool("mcopy"));
        image_ = disktest::MakeFilledFloppy(dir_.path());
        ASSERT_EQ(document_.Open(image_.string()), 0);
        // The work base has to exist before any transfer: the drag-out test asks whether it is
        // empty, and fs::is_empty throws for a missing folder.
        fs::create_directories(base_);
        DiskPageCallbacks page;
        page.currentFolder = [this] { return current_; };
        page.selectedPaths = [this] { return selected_; };
        page.refresh = [this] { ++refreshes_; };
        transfer_ = std::make_unique<DiskTransfer>(
            owner_, language_, [this] { return open_ ? &document_ : nullptr; }, [this] { return base_.string(); },
            [this](const std::string& folder) { adopted_.push_back(folder); }, page);
        view_ = MakeDiskViewDragHooks(*transfer_);
        commands_ = MakeDiskPageTransferHooks(*transfer_);
    }
    bool Has(const std::string& path) const { return document_.Node(path).has_value(); }
    // A missing path gives 0, which cannot be mistaken for the one- and two-byte files the
    // overwrite test compares.
    uint64_t SizeOf(const std::string& path) const {
        const auto node = document_.Node(path);
        return node ? node->size : 0;
    }
    // Takes ownership of the object the hook returns. A null result means the drag was refused;
    // destroying the result ends the drag.
    std::unique_ptr<QMimeData> Drag(const std::vector<std::string>& paths) {
        return std::unique_ptr<QMimeData>(view_.makeDragData(paths));
    }

    // Comes first because base_ and host_ are initialised from it, and members are initialised in
    // the order they are declared.
    testsupport::ScratchDir dir_;
    fs::path image_;
    fs::path base_ = dir_.path() / "work";
    fs::path host_ = dir_.path() / "host";
    DiskImageDocument document_;
    bool open_ = true;
    QWidget owner_;
    CorvinMultiLanguage language_;
    std::string current_ = "\\";
    std::vector<std::string> selected_;
    int refreshes_ = 0;
    std::vector<std::string> adopted_;
    // Declared after the document, owner and language it is built with, so it is destroyed before
    // them. The two hook sets made from it follow and go before it does.
    std::unique_ptr<DiskTransfer> transfer_;
    IsoViewDragHooks view_;
    DiskPageTransferHooks commands_;
};

// The files of "first" hold one byte and those of "second" two, so a size in the image tells which
// version won.
TEST_F(DiskTransferTest, OverwriteAnswersOverThreeClashes) {
    for (const char* name : {"x", "y", "z"}) {
        WriteHost(host_ / "first" / name, "1");
        WriteHost(host_ / "second" / name, "22");
    }
    struct Case {
        const char* name;
        std::vector<QString> answers;
        std::vector<uint64_t> sizes;
    };
    // Each row gives the buttons pressed, in order, and the sizes of x, y and z afterwards. With
    // "no, then yes to all", x stays at 1 and the second answer covers both y and z, giving 1, 2,
    // 2 after two questions. Cancelling at y keeps the x already replaced and leaves y and z at 1.
    const Case cases[] = {
        {"yes, no, yes", {"YesBtn", "NoBtn", "YesBtn"}, {2, 1, 2}},
        {"yes to all", {"AllYesBtn"}, {2, 2, 2}},
        {"no to all", {"AllNoBtn"}, {1, 1, 1}},
        {"no, then yes to all", {"NoBtn", "AllYesBtn"}, {1, 2, 2}},
        {"cancel keeps what came before", {"YesBtn", "BitBtn5"}, {2, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing in this test is saved, so opening the image again drops the edits of the
        // previous row, and the next drop meets no clash.
        ASSERT_EQ(document_.Open(image_.string()), 0);
        view_.drop(*UrlData({host_ / "first" / "x", host_ / "first" / "y", host_ / "first" / "z"}), "\\TOP",
                   Qt::CopyAction);
        ASSERT_TRUE(testsupport::WaitForWindowJobs(owner_));
        // The count runs on through the whole test, so only the difference from here tells how
        // many questions this drop asked.
        const int seen = testsupport::ModalsSeen();
        // The answers are queued before the drop, because the questions come up while its job
        // runs.
        for (const QString& answer : c.answers) testsupport::AnswerNextModal(answer);
        // Names clash in any case, as FAT compares them.
        view_.drop(*UrlData({host_ / "second" / "x", host_ / "second" / "y", host_ / "second" / "z"}), "\\top",
                   Qt::CopyAction);
        ASSERT_TRUE(testsupport::WaitForWindowJobs(owner_));
        // Catches a question too many as well as one too few: an "all" answer must silence the
        // clashes after it.
        EXPECT_EQ(testsupport::ModalsSeen() - seen, int(c.answers.size()));
        EXPECT_EQ((std::vector<uint64_t>{SizeOf("\\TOP\\x"), SizeOf("\\TOP\\y"), SizeOf("\\TOP\\z")}), c.sizes);
    }
    // A Yes To All holds for its own command only.
    testsupport::AnswerNextModal("AllYesBtn");
    // The last row left x at 2 and y at 1, so both names clash and the one queued answer has to
    // cover them. It brings x back to 1.
    transfer_->AddHostPaths("\\TOP", {(host_ / "first" / "x").string(), (host_ / "first" / "y").string()});
    ASSERT_TRUE(testsupport::WaitForWindowJobs(owner_));
    const int seen = testsupport::ModalsSeen();
    testsupport::AnswerNextModal("NoBtn");
    transfer_->AddHostPaths("\\TOP", {(host_ / "second" / "x").string()});
    ASSERT_TRUE(testsupport::WaitForWindowJobs(owner_));
    EXPECT_EQ(testsupport::ModalsSeen() - seen, 1);
    // Still one byte: the earlier answer did replace x, and it did not carry over to this command,
    // which would have made it 2.
    EXPECT_EQ(SizeOf("\\TOP\\x"), 1u);
}

TEST_F(DiskTransferTest, DropsOfHostFilesAndOfAnotherWindowsWorkFolder) {
    WriteHost(host_ / "one.txt", "one\n");
    WriteHost(host_ / "tree" / "inner" / "two.txt", "two\n");
    EXPECT_FALSE(view_.canDrop(QMimeData()));
    auto remote = std::make_unique<QMimeData>();
    // A URL list alone is not enough; an address that is not a local file must be refused.
    remote->setUrls({QUrl("http://example.invalid/x")});
    EXPECT_FALSE(view_.canDrop(*remote));
    const auto files = UrlData({host_ / "one.txt", host_ / "tree"});
    ASSERT_TRUE(view_.canDrop(*files));
    // A move from outside copies: the host files stay.
    view_.drop(*files, "\\X", Qt::MoveAction);
    ASSERT_TRUE(testsupport::WaitForWindowJobs(owner_));
    EXPECT_TRUE(Has("\\X\\one.txt") && Has("\\X\\tree\\inner\\two.txt"));
    EXPECT_TRUE(fs::exists(host_ / "one.txt"));
    EXPECT_GT(refreshes_, 0);

    // Another window's work folder is handed over only when it is a real
    // folder of ours directly in the work base.
    const fs::path handed = base_ / "Quarnell_0123456789abcdef";
    // The name has the right form but the folder lies outside the work base. The link made below
    // is the opposite case: the right place, but not a real folder.
    const fs::path lookAlike = dir_.path() / "elsewhere" / "Quarnell_fedcba9876543210";
    WriteHost(handed / "from window.txt", "window\n");
    WriteHost(lookAlike / "from elsewhere.txt", "elsewhere\n");
    fs::create_directory_symlink(lookAlike, base_ / "Quarnell_00000000000000ff");
    view_.drop(*BlockData(handed, {handed / "from window.txt"}), "\\", Qt::CopyAction);
    ASSERT_TRUE(testsupport::WaitForWindowJobs(owner_));
    view_.drop(*BlockData(lookAlike, {lookAlike / "from elsewhere.txt"}), "\\", Qt::CopyAction);
    ASSERT_TRUE(testsupport::WaitForWindowJobs(owner_));
    // The path list is empty, so this drop can show only whether the link itself is handed over.
    view_.drop(*BlockData(base_ / "Quarnell_00000000000000ff", {}), "\\", Qt::CopyAction);
    ASSERT_TRUE(testsupport::WaitForWindowJobs(owner_));
    // The look-alike's file arrives too. Failing the folder check costs only the handing over, not
    // the copy.
    EXPECT_TRUE(Has("\\from window.txt") && Has("\\from elsewhere.txt"));
    EXPECT_EQ(adopted_, (std::vector<std::string>{handed.string()}));

    // No document: nothing is taken.
    open_ = false;
    // The same data was accepted above, so the refusal can come only from the missing document.
    EXPECT_FALSE(view_.canDrop(*files));
}

TEST_F(DiskTransferTest, DragsInsideTheImageMoveAndAreRefusedOntoTheirOwnFolders) {
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("fls");
    EXPECT_TRUE(view_.canDropOn("\\TOP")) << "no drag in progress";
    EXPECT_FALSE(view_.canDropOn("\\README.TXT")) << "a file is no target";
    {
        auto drag = Drag({"\\TOP\\A"});
        ASSERT_TRUE(drag);
        // The first drag object is still alive, and a second one is refused for as long as it is.
        EXPECT_FALSE(Drag({"\\X"})) << "one drag at a time";
        EXPECT_TRUE(view_.canDrop(*drag));
        struct Case {
            std::string target;
            bool allowed;
        };
        // Refused are the dragged folder itself, the folder it already lies in, and a folder
        // inside it. The last is written in another case, so the comparison has to ignore case.
        for (const Case& c : {Case{"\\TOP\\A", false}, Case{"\\TOP", false}, Case{"\\top\\a\\INNER", false},
                              Case{"\\TOP\\B", true}, Case{"\\", true}}) {
            EXPECT_EQ(view_.canDropOn(c.target), c.allowed) << c.target;
            // Dropping on an allowed target here would move \TOP\A away and spoil the rows that
            // follow.
            if (c.allowed) continue;
            // Drops even though canDropOn said no, so the drop has to refuse by itself and not
            // rely on the view having asked.
            view_.drop(*drag, c.target, Qt::MoveAction);
            ASSERT_TRUE(testsupport::WaitForWindowJobs(owner_));
            EXPECT_TRUE(Has("\\TOP\\A\\INNER\\DEEP.TXT")) << "nothing moved onto " << c.target;
        }
        EXPECT_FALSE(document_.IsModified());
        // Ctrl asks for a copy; inside the image it still moves.
        view_.drop(*drag, "\\TOP\\B", Qt::CopyAction);
        ASSERT_TRUE(testsupport::WaitForWindowJobs(owner_));
        EXPECT_TRUE(Has("\\TOP\\B\\A\\INNER\\DEEP.TXT"));
        EXPECT_FALSE(Has("\\TOP\\A"));
    }
    // The drag object went out of scope with the block above, which must clear the pointer to it.
    // Whether it was dropped can still be asked afterwards.
    EXPECT_EQ(transfer_->DragInProgress(), nullptr);
    EXPECT_EQ(transfer_->DropSource().Dropped(), true);
    // Two rows onto a folder where one clashes: the answer is asked.
    {
        auto drag = Drag({"\\TOP\\Long File Name.txt", "\\README.TXT"});
        ASSERT_TRUE(drag);
        // Sets up the clash with a folder, not a file, under the dragged file's name. Answering No
        // leaves README.TXT in the root while the other row still moves.
        ASSERT_EQ(document_.CreateFolder("\\X", "README.TXT"), 0);
        testsupport::AnswerNextModal("NoBtn");
        view_.drop(*drag, "\\X", Qt::MoveAction);
        ASSERT_TRUE(testsupport::WaitForWindowJobs(owner_));
        EXPECT_TRUE(Has("\\X\\Long File Name.txt") && Has("\\README.TXT"));
    }

    DiskSaveJob save(document_);
    ASSERT_EQ(save.Run(), kErrSuccess) << save.DiskResult();
    std::string fsck;
    EXPECT_EQ(disktest::FsckClean(image_, &fsck), 0) << fsck;
    // The tree after both drags: A now lies under B, the long name under X, and X/README.TXT/ is
    // the empty folder made for the clash. Both readers must give exactly this text.
    const std::string expected =
        "::/README.TXT\n::/TOP/\n::/TOP/B/\n::/TOP/B/A/\n::/TOP/B/A/INNER/\n::/TOP/B/A/INNER/DEEP.TXT\n::/X/\n"
        "::/X/Long File Name.txt\n::/X/README.TXT/\n::/X/X/\n::/X/X/X.TXT\n";
    EXPECT_EQ(disktest::MdirListing(image_), expected);
    EXPECT_EQ(disktest::FlsListing(image_), expected);
}

TEST_F(DiskTransferTest, ADragOutRendersOnlyAfterTheButtonIsUp) {
    auto drag = Drag({"\\TOP\\A", "\\README.TXT"});
    auto* object = qobject_cast<CImpIDataObject*>(drag.get());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(transfer_->DragInProgress(), object);
    // The parent of the first dragged path, although the second lies in the root.
    EXPECT_EQ(object->sourceFolder, "\\TOP");
    Qt::MouseButtons held = Qt::LeftButton;
    // Stands in for the real mouse state. The variable is captured by reference, so assigning it
    // later releases the button.
    object->buttons = [&] { return held; };
    EXPECT_TRUE(drag->data(kUriListMime).isEmpty()) << "nothing while the button is held";
    EXPECT_TRUE(drag->data(kQuarnellFormatMime).isEmpty());
    EXPECT_FALSE(object->Rendered());
    // Asking for data early must not even create a work folder.
    EXPECT_TRUE(fs::is_empty(base_));

    held = Qt::NoButton;
    // The first request with the button up does the extraction; the work folder is known from then
    // on.
    const QList<QUrl> urls = drag->urls();
    ASSERT_EQ(urls.size(), 2);
    const fs::path work = object->WorkFolder();
    EXPECT_EQ(work.parent_path(), base_);
    EXPECT_EQ(adopted_, (std::vector<std::string>{work.string()}));
    const fs::path theirs = dir_.path() / "theirs";
    // The document has no edits here, so what mcopy reads from the image file is what the drag
    // must have rendered.
    disktest::McopyOut(image_, "/TOP/A", theirs);
    disktest::McopyOut(image_, "/README.TXT", theirs);
    // Beside what was dragged, the folder holds the mark that lets a later
    // start sweep it once this run is gone.
    EXPECT_TRUE(fs::is_regular_file(work / ".quarnell-owner"));
    // mcopy's tree has no such mark, so it has to go before the two are compared.
    fs::remove(work / ".quarnell-owner");
    EXPECT_TRUE(disktest::SameTree(theirs, work));
    EXPECT_EQ(urls[0].toLocalFile().toStdString(), (work / "A").string());
    EXPECT_EQ(drag->urls(), urls) << "rendered once";

    // The root never leaves its image.
    drag.reset();
    // The earlier drag was released first; otherwise this one would be refused for being the
    // second, and the check would prove nothing about the root.
    EXPECT_FALSE(Drag({"\\"}));
}

TEST_F(DiskTransferTest, AddAndExtractCommandsThroughThePageHooks) {
    WriteHost(host_ / "added.txt", "added\n");
    WriteHost(host_ / "TOP" / "again.txt", "again\n");
    transfer_->chooseFiles = [&] { return QStringList{QString::fromStdString((host_ / "added.txt").string())}; };
    commands_.addFiles("\\X\\X");
    ASSERT_TRUE(testsupport::WaitForWindowJobs(owner_));
    EXPECT_TRUE(Has("\\X\\X\\added.txt"));
    // The trailing slash is deliberate: the folder's name must still come out as TOP.
    transfer_->chooseFolder = [&] { return QString::fromStdString((host_ / "TOP").string() + "/"); };
    testsupport::AnswerNextModal("OK");
    commands_.addFolder("\\");
    // A folder whose name is taken is turned down with a box, not an overwrite question. No job is
    // waited for before this check.
    EXPECT_EQ(testsupport::LastModal().text, "TOP has already been existed!");
    EXPECT_FALSE(Has("\\TOP\\again.txt"));
    commands_.addFolder("\\X");
    ASSERT_TRUE(testsupport::WaitForWindowJobs(owner_));
    EXPECT_TRUE(Has("\\X\\TOP\\again.txt"));

    testsupport::LaunchRecorder<DesktopLauncher> launcher;
    DesktopLauncher* old = SetDesktopLauncher(&launcher);
    struct Case {
        const char* name;
        std::vector<std::string> selected;
        bool all;
        std::vector<std::string> mcopyPaths;
    };
    // The second row selects a single file but asks for everything, so the selection must be
    // ignored.
    const Case cases[] = {
        {"the selection", {"\\TOP\\A", "\\README.TXT"}, false, {"/TOP/A", "/README.TXT"}},
        {"the whole image", {"\\README.TXT"}, true, {"/*"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // mcopy cannot see edits that are only in the document, so they are saved first, to a new
        // file each round.
        DiskSaveJob saveAs(document_, (dir_.path() / ("saved" + std::to_string(n) + ".img")).string());
        ASSERT_EQ(saveAs.Run(), kErrSuccess);
        const fs::path theirs = dir_.path() / ("theirs" + std::to_string(n));
        for (const std::string& path : c.mcopyPaths)
            disktest::McopyOut(dir_.path() / ("saved" + std::to_string(n) + ".img"), path, theirs);
        // The last use of n in a round, so the increment belongs here. Round 0 uses saved0.img,
        // theirs0 and ours0.
        const fs::path ours = dir_.path() / ("ours" + std::to_string(n++));
        fs::create_directories(ours);
        // Queued first, because extract opens its form and returns only when it is done. That is
        // also why the lambda may capture locals by reference and the trees are compared without
        // waiting.
        testsupport::HandleNextModal([&](QWidget& w) {
            auto& form = static_cast<TISOExtractForm&>(w);
            form.SelectFolder(QString::fromStdString(ours.string()));
            form.AllRadioButton->setChecked(c.all);
            form.FolderCheckBox->setChecked(true);
            form.OkBitBtn->click();
        });
        commands_.extract(c.selected, false);
        EXPECT_TRUE(disktest::SameTree(theirs, ours));
    }
    // Where no program opens the folder, a box says so and names it.
    launcher.SetAnswer(false);
    const fs::path unopened = dir_.path() / "unopened";
    fs::create_directories(unopened);
    testsupport::HandleNextModal([&](QWidget& w) {
        auto& form = static_cast<TISOExtractForm&>(w);
        form.SelectFolder(QString::fromStdString(unopened.string()));
        form.FolderCheckBox->setChecked(true);
        form.OkBitBtn->click();
    });
    // Answers the box that follows the form, once the launcher has reported failure.
    testsupport::AnswerNextModal("OK");
    commands_.extract({"\\README.TXT"}, false);
    EXPECT_EQ(testsupport::LastModal().text.toStdString(),
              "No program could open the folder \"" + unopened.string() + "\".");
    // The recorder is local to this test, so the earlier launcher is put back before it goes away.
    SetDesktopLauncher(old);
    // One launch for each of the two rows and one for the folder that could not be opened: a
    // failed attempt is recorded too.
    EXPECT_EQ(launcher.launches().size(), 3u);
}

// Overwriting off: the files already there stay as they were, everything
// else is extracted as mcopy copies it, and the box names each file kept,
// as the data-image page does.
TEST_F(DiskTransferTest, ExtractWithOverwritingOffNamesTheFilesItKept) {
    const fs::path theirs = dir_.path() / "theirs";
    for (const char* path : {"/TOP", "/README.TXT"}) disktest::McopyOut(image_, path, theirs);
    const fs::path ours = dir_.path() / "ours";
    // The same old texts go into both trees. In "theirs" they replace what mcopy wrote, which
    // turns it into the expected result; in "ours" they are the only files present before the
    // extraction.
    for (const fs::path& tree : {theirs, ours}) {
        WriteHost(tree / "README.TXT", "older copy\n");
        WriteHost(tree / "TOP" / "A" / "INNER" / "DEEP.TXT", "older deep\n");
    }
    testsupport::HandleNextModal([&](QWidget& w) {
        auto& form = static_cast<TISOExtractForm&>(w);
        form.SelectFolder(QString::fromStdString(ours.string()));
        form.SelRadioButton->setChecked(true);
        form.OWCheckBox->setChecked(false);
        form.FolderCheckBox->setChecked(false);
        form.OkBitBtn->click();
    });
    testsupport::AnswerNextModal("OK");
    commands_.extract({"\\TOP", "\\README.TXT"}, false);
    // Fails if either old file was overwritten, and equally if keeping them stopped the rest from
    // being extracted.
    EXPECT_TRUE(disktest::SameTree(theirs, ours));
    const std::string shown = testsupport::LastModal().text.toStdString();
    // One file lies deep in a selected folder and the other was selected itself; both must be
    // reported.
    for (const char* name : {"'DEEP.TXT' was not extracted", "'README.TXT' was not extracted"})
        EXPECT_NE(shown.find(name), std::string::npos) << shown;
}

}  // namespace
