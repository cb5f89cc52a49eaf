// Files chosen in the main window from an NTFS volume whose names and folder
// paths pass what a file record's name holds, exported by a selection, by
// the search results and by the wizard's list with a file unticked: every
// name and folder whole (as fls lists them), every file's bytes as icat reads
// them, the last page's counts what the destination holds. Folders of one
// safe name stay apart, and the deleted files added to an earlier export go
// to the folders that export gave their sources.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <set>

#include "marlow/app/dialog_commands.h"
#include "marlow/app/drive_list.h"
#include "marlow/app/export_wizard.h"
#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/search_form.h"
#include "marlow/app/tree_export.h"
#include "marlow/base/fs_text.h"
#include "tests/marlow/app/window_fixture.h"
#include "tests/marlow/devices/export_fixtures.h"

namespace fs = std::filesystem;
using namespace marlowtest;

namespace {

std::string Times(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

const std::string kA = Times("A", 200), kB = Times("B", 50), kC = Times("C", 80);
const std::string kPdf = "Documents/" + Times("r", 248) + ".pdf";
const std::string kReport = "top/" + kA + "/" + kB + "/report.txt";
const std::string kSecond = "top/" + kA + "/" + kB + "/second.txt";
const std::string kX = "top/" + kA + "/" + kC + "/x.txt";
const std::string kY = "top/" + kA + "/" + kC + "/y.txt";

std::u16string Wide(const std::string& text) { return QString::fromStdString(text).toStdU16String(); }

// The host tree's files by path, and how many folders it holds.
struct Saved {
    std::map<std::string, std::string> files;
    size_t folders = 0;
};
Saved ReadSaved(const fs::path& target) {
    Saved saved;
    for (const auto& [path, entry] : exporttest::ReadHostTree(target)) {
        if (entry.data == "<dir>") ++saved.folders;
        else saved.files[path] = entry.data;
    }
    return saved;
}

std::string Counted(const Saved& saved) {
    return std::to_string(saved.files.size()) + " Files and " + std::to_string(saved.folders) +
           " Folders were recovered";
}

class LongPaths : public ::testing::Test {
protected:
    void SetUp() override {
        fixture_ = exporttest::BuildLongPathsNtfs();
        ASSERT_FALSE(fixture_.empty());
        icat_ = exporttest::IcatByPath(fixture_);
        ::setenv("MARLOW_CONFIG_DIR", (root_.path() / "config").c_str(), 1);
        MakeMachine(root_.path(), {});
        RegisterMarlowDialogs();
        const fs::path image = root_.path() / "nt.img";
        fs::copy_file(fixture_ / "nt.img", image);
        window_ = OpenWindow(root_.path(), {QString::fromStdString(image.string())});
        QStandardItemModel* model = window_->lvFiles->DriveModel();
        for (int g = 0; g < model->rowCount(); ++g)
            for (int r = 0; r < model->item(g)->rowCount(); ++r)
                if (model->item(g)->child(r, 2)->text() == QStringLiteral("NTFS"))
                    volume_ = reinterpret_cast<TStorage*>(model->item(g)->child(r, 0)->data(kStorageRole).value<quintptr>());
        ASSERT_NE(volume_, nullptr);
        Open(18);
    }
    void TearDown() override {
        window_.reset();
        ::unsetenv("MARLOW_CONFIG_DIR");
    }
    // Mode 18 reads the volume as it stands, 19 with its deleted files.
    void Open(uint8_t mode) {
        window_->SetShowFlags(true, mode == 19, false);
        ASSERT_TRUE(window_->OpenPartition(true, volume_, mode));
    }
    // Lists the folder and selects the rows of the names.
    void Select(const std::u16string& folder, const std::set<std::u16string>& names) {
        ASSERT_TRUE(window_->ListFolder({volume_, folder}));
        SelectShown(names);
    }
    void SelectShown(const std::set<std::u16string>& names) {
        TFileListModel* model = window_->lvFiles->FileModel();
        window_->lvFiles->clearSelection();
        size_t picked = 0;
        for (int r = 0; r < model->rowCount(); ++r) {
            if (!names.count(RecordName(*model->RecordAt(r)))) continue;
            window_->lvFiles->selectionModel()->select(model->index(r, 0),
                                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
            ++picked;
        }
        ASSERT_EQ(picked, names.size());
    }
    // Exports the selection through the wizard into the target, unticking
    // on its file list the file `untick` in the `nth` folder of that name
    // (looked for at every depth). Answers the last page's text.
    std::string Export(const fs::path& target, const QString& folder = {}, int nth = 0, const QString& untick = {}) {
        std::string result;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* wizard = dynamic_cast<TfmExport*>(QApplication::activeModalWidget());
            if (!wizard || !wizard->isVisible() || wizard->CurrentPage() != kPageChoose) return;
            poll.stop();
            wizard->btnNext->click();
            PumpUntil([&] { return wizard->CurrentPage() == kPageFolder; }, 30000);
            wizard->cbOutputFolder->setEditText(QString::fromStdString(target.string()));
            wizard->cbSaveDirStructure->setChecked(true);
            wizard->btnNext->click();
            PumpUntil([&] { return wizard->CurrentPage() == kPageFileList && wizard->Tree()->Filled(); }, 30000);
            if (!untick.isEmpty()) Untick(*wizard->Tree(), {}, folder, nth, untick);
            wizard->btnNext->click();
            PumpUntil([&] { return wizard->CurrentPage() == kPageResult; }, 60000);
            result = wizard->lbRecoveredResult->text().toStdString();
            wizard->btnNext->click();
        });
        poll.start(10);
        modals_.paused = true;  // the wizard is driven here
        window_->ExecuteCommand(cmRecover);
        modals_.paused = false;
        EXPECT_FALSE(result.empty()) << "the wizard did not reach its last page";
        return result;
    }
    // Unticks `name` in the nth folder shown as `folder` below `at`.
    static void Untick(TTreeExport& tree, const QModelIndex& at, const QString& folder, int& nth, const QString& name) {
        for (int r = 0; r < tree.rowCount(at); ++r) {
            const QModelIndex child = tree.index(r, 0, at);
            if (tree.data(child, Qt::DisplayRole).toString() == folder && nth-- == 0) {
                for (int f = 0; f < tree.rowCount(child); ++f)
                    if (tree.data(tree.index(f, 0, child), Qt::DisplayRole).toString() == name)
                        tree.setData(tree.index(f, 0, child), Qt::Unchecked, Qt::CheckStateRole);
                return;
            }
            Untick(tree, child, folder, nth, name);
        }
    }
    // The files of the fixture at the paths, as the export is to save them.
    std::map<std::string, std::string> Expected(const std::vector<std::string>& paths) {
        std::map<std::string, std::string> out;
        for (const std::string& path : paths) {
            EXPECT_TRUE(icat_.count(path)) << "fls lists no " << path;
            out[path] = icat_[path];
        }
        return out;
    }
    fs::path Target(const std::string& name) { return root_.path() / "out" / name; }

    testsupport::ScratchDir root_;
    fs::path fixture_;
    std::map<std::string, std::string> icat_;
    ModalCloser modals_;
    std::unique_ptr<TfmMain> window_;
    TStorage* volume_ = nullptr;
};

TEST_F(LongPaths, ChosenFilesKeepTheirWholeNamesAndFolders) {
    const std::u16string inB = Wide("\\top\\" + kA + "\\" + kB + "\\");
    struct Road {
        const char* what;
        std::function<void()> choose;
        const char* untick;  // in the folder "top" of the wizard's list
        std::vector<std::string> saved;
    };
    const Road roads[] = {
        {"a name of 252 characters", [&] { Select(u"\\Documents\\", {Wide(kPdf.substr(10))}); }, nullptr, {kPdf}},
        {"a file path of 267 characters", [&] { Select(inB, {u"report.txt", u"second.txt"}); }, nullptr,
         {kReport, kSecond}},
        {"a folder path of 285 characters",
         [&] {
             // Reached by a double click: a path past 260 is not listed by its text.
             Select(Wide("\\top\\" + kA + "\\"), {Wide(kC)});
             window_->ActivateFirstSelected();
             SelectShown({u"x.txt", u"y.txt"});
         },
         nullptr, {kX, kY}},
        {"a wizard list with a file unticked", [&] { Select(u"\\", {u"top"}); }, "second.txt", {kReport, kX, kY}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        road.choose();
        const fs::path target = Target(road.what);
        QString folder;
        if (road.untick) folder = QString::fromStdString(kB);
        const std::string result = Export(target, folder, 0, road.untick ? QString(road.untick) : QString());
        const Saved saved = ReadSaved(target);
        EXPECT_EQ(saved.files, Expected(road.saved));
        EXPECT_EQ(result, Counted(saved));
        // The list the choice came from shows whole names (its first line:
        // tiles add the type and size).
        TFileListModel* list = window_->lvFiles->FileModel();
        for (int r = 0; r < list->rowCount(); ++r)
            EXPECT_EQ(list->data(list->index(r, 0), Qt::DisplayRole).toString().section(u'\n', 0, 0).toStdU16String(),
                      RecordName(*list->RecordAt(r)));
    }

    // The search results: the name of 252 characters and the files of the
    // path of 267 (a folder path past 260 is not searched).
    ASSERT_TRUE(window_->ListFolder({volume_, u"\\"}));
    window_->ShowSearchPanel(true);
    TfmSearch* frame = SearchFrame(*window_);
    ASSERT_NE(frame, nullptr);
    frame->edFileName->setText(QStringLiteral("*.pdf;report.txt;second.txt"));
    frame->btnSearch->click();
    ASSERT_TRUE(PumpUntil([&] { return !frame->Searching(); }, 60000));
    TFileListModel* results = window_->lvFiles->FileModel();
    std::set<std::string> shown;
    for (int r = 0; r < results->rowCount(); ++r)
        shown.insert((results->data(results->index(r, kFolderColumn), Qt::DisplayRole).toString() + QStringLiteral("\\") +
                      results->data(results->index(r, 0), Qt::DisplayRole).toString().section(u'\n', 0, 0))
                         .toStdString());
    const std::set<std::string> found{"\\Documents\\" + kPdf.substr(10), "\\top\\" + kA + "\\" + kB + "\\report.txt",
                                      "\\top\\" + kA + "\\" + kB + "\\second.txt"};
    EXPECT_EQ(shown, found);
    SelectShown({Wide(kPdf.substr(10)), u"report.txt", u"second.txt"});
    const fs::path target = Target("search");
    const std::string result = Export(target);
    const Saved saved = ReadSaved(target);
    EXPECT_EQ(saved.files, Expected({kPdf, kReport, kSecond}));
    EXPECT_EQ(result, Counted(saved));
}

// meet/m:1 and meet/m?1 are both "m_1" on the host; a file unticked in
// either leaves each its own folder.
TEST_F(LongPaths, AFileUntickedBesideAMeetingFolderKeepsTheFoldersApart) {
    for (int nth : {0, 1}) {
        SCOPED_TRACE(nth);
        Select(u"\\", {u"meet"});
        const fs::path target = Target("meet" + std::to_string(nth));
        const std::string result = Export(target, QStringLiteral("m_1"), nth, QStringLiteral("f.bin"));
        const Saved saved = ReadSaved(target);
        EXPECT_EQ(result, Counted(saved));
        EXPECT_EQ(saved.folders, 5u);  // meet, two m_1 and their n
        // Each folder's files are those of one source folder, and the two
        // are different ones.
        std::set<std::string> sources;
        for (const std::string folder : {"meet/m_1", "meet/m_1[1]"}) {
            std::set<std::string> from;
            for (const std::string name : {"f.bin", "g.bin", "n/h.txt"}) {
                if (!saved.files.count(folder + "/" + name)) continue;
                for (const std::string source : {"meet/m:1", "meet/m?1"})
                    if (icat_[source + "/" + name] == saved.files.at(folder + "/" + name)) from.insert(source);
            }
            EXPECT_EQ(from.size(), 1u) << folder;
            sources.insert(from.begin(), from.end());
        }
        EXPECT_EQ(sources.size(), 2u);
        EXPECT_EQ(saved.files.size(), 5u);
    }
}

// pair/長 x 90 and pair/長 x 89 乙 meet once cut to 255 bytes. Exported as
// they stand, then again with the deleted files into the same folder: each
// destination folder holds the files of one source folder only.
TEST_F(LongPaths, DeletedFilesAddedLaterGoWhereTheirFoldersWent) {
    const fs::path target = Target("pair");
    Select(u"\\", {u"pair"});
    Export(target);
    Open(19);
    Select(u"\\", {u"pair"});
    Export(target);
    const Saved saved = ReadSaved(target);
    std::map<std::string, std::set<std::string>> sources;  // destination folder -> sources of its in*.bin
    for (const auto& [path, bytes] : saved.files) {
        const std::string folder = path.substr(0, path.rfind('/'));
        const std::string name = path.substr(path.rfind('/') + 1);
        if (!name.starts_with("in")) continue;
        for (const auto& [source, read] : icat_)
            if (source.starts_with("pair/") && read == bytes) sources[folder].insert(source);
    }
    ASSERT_EQ(sources.size(), 2u);
    std::set<std::string> all;
    for (const auto& [folder, from] : sources) {
        EXPECT_EQ(from.size(), 1u) << folder;
        EXPECT_TRUE(saved.files.count(folder + "/in[1].bin")) << folder << " did not get its file again";
        all.insert(from.begin(), from.end());
    }
    EXPECT_EQ(all.size(), 2u);
}

}  // namespace
