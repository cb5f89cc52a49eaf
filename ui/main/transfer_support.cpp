/*
 * Carries the steps between a page's command and the document's transfer code: choosing host
 * paths, reading what a drop brought, asking about overwriting and reporting the result. The
 * overwrite callbacks come in two layers. The inner one remembers a For All answer, and the job
 * version wraps it so that the question is shown on the UI thread while the worker waits. Image
 * paths use backslashes and are compared without regard to case; host paths are passed as plain
 * strings.
 */
#include "ui/main/transfer_support.h"

#include "document/settings.h"
#include "ui/dialogs/ui_thread_call.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QRadioButton>

#include <filesystem>

#include "ui/dialogs/extract_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/overwrite_query.h"
#include "ui/language/error_messages.h"
#include "ui/language/multi_language.h"
#include "ui/main/folder_opening.h"
#include "ui/language/text_format.h"
#include "ui/main/drag_data_object.h"
#include "ui/main/drop_payload.h"
#include "ui/main/image_node_paths.h"

namespace {

QString Text(const CorvinMultiLanguage& language, const char* id, const char* english) {
    return QString::fromStdString(language.GetString(id, english));
}

bool SameImagePath(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// True only for something strictly below folder. The added backslash keeps siblings apart: with
// folder "\DOCS" the prefix is "\DOCS\", so "\docs\A.TXT" is inside while "\DOCS2" and "\DOCS"
// itself are not. The root already ends in a backslash and gets no second one.
bool Inside(const std::string& path, const std::string& folder) {
    const std::string prefix = folder == "\\" ? folder : folder + "\\";
    return path.size() > prefix.size() && SameImagePath(path.substr(0, prefix.size()), prefix);
}

}  // namespace

std::vector<std::string> HostChoosers::PickFiles(QWidget* owner) const {
    const QStringList files =
        chooseFiles ? chooseFiles() : QFileDialog::getOpenFileNames(owner, {}, {}, "All Files(*.*) (*)");
    std::vector<std::string> paths;
    for (const QString& file : files) paths.push_back(file.toStdString());
    return paths;
}

std::string HostChoosers::PickFolder(QWidget* owner, const QString& title) const {
    const QString chosen = chooseFolder ? chooseFolder() : QFileDialog::getExistingDirectory(owner, title);
    // The loop below stops at one character, so "/home/x/" becomes "/home/x" but the root "/"
    // survives. An empty path passes through unchanged.
    std::string path = chosen.toStdString();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The preference wins over the system's temporary folder. The error_code overload keeps a missing
// temporary folder from throwing; the result is then empty, which callers have to expect.
std::string DefaultWorkBase() {
    const std::string chosen = CurrentSettings().tempLocation;
    if (!chosen.empty()) return chosen;
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    return ec ? std::string() : base.string();
}

void ShowTransferError(QWidget* owner, const CorvinMultiLanguage& language, EngineErrorCode code) {
    ShowMessageBox(owner, QMessageBox::Critical, Text(language, "2", "ERROR"),
                   QString::fromStdString(ErrorMessageText(language, code)), QMessageBox::Ok);
}

void ShowNamedError(QWidget* owner, const CorvinMultiLanguage& language, const char* id, const char* english,
                    const std::string& name) {
    const std::string text = FormatText(language.GetString(id, english), english, {name});
    ShowMessageBox(owner, QMessageBox::Critical, Text(language, "2", "ERROR"), QString::fromStdString(text),
                   QMessageBox::Ok);
}

// An error hides the warnings, and success without warnings shows nothing at all. Otherwise the
// warnings share one box, one to a line.
void ShowTransferOutcome(QWidget* owner, const CorvinMultiLanguage& language, EngineErrorCode code,
                           const std::vector<std::string>& warnings) {
    if (code != 0) {
        ShowTransferError(owner, language, code);
        return;
    }
    std::string text;
    for (const std::string& warning : warnings) text += warning + "\n";
    if (!text.empty())
        ShowMessageBox(owner, QMessageBox::Warning, Text(language, "2", "ERROR"), QString::fromStdString(text),
                       QMessageBox::Ok);
}

int AskOverwriteQuery(QWidget* owner, const CorvinMultiLanguage& language, const std::string& name) {
    TISOOWQueryForm query(owner, &language);
    const char* english = "'%s' has already been existed. Do you want to overwrite it?";
    query.SetMessage(QString::fromStdString(FormatText(language.GetString("82", english), english, {name})));
    return query.exec();
}

// The callback keeps a reference to answers and updates it on each question. Once forAll is set,
// ask is no longer called and the stored overwrite value decides; a plain Yes or No is stored too
// but is replaced at the next question.
TransferQuestions OverwriteQuestions(OverwriteAnswers& answers, std::function<int(const std::string&)> ask) {
    TransferQuestions questions;
    questions.askOverwrite = [&answers, ask = std::move(ask)](const OverwriteQuestion& question) {
        if (!answers.forAll) {
            switch (ask(question.name)) {
                case TISOOWQueryForm::kYes: answers.overwrite = true; break;
                case TISOOWQueryForm::kNo: answers.overwrite = false; break;
                case TISOOWQueryForm::kYesToAll: answers.overwrite = answers.forAll = true; break;
                case TISOOWQueryForm::kNoToAll:
                    answers.overwrite = false;
                    answers.forAll = true;
                    break;
                // Any other modal result, such as a closed dialog or the -1 of a cancelled job,
                // quits and leaves the stored answers as they were.
                default: return OverwriteAnswer::Quit;
            }
        }
        return answers.overwrite ? OverwriteAnswer::Replace : OverwriteAnswer::Keep;
    };
    return questions;
}

// The cancel slot is dereferenced when a question is asked, not here, so the caller may fill it
// after building the questions. It must hold the job's flag before the first question comes.
TransferQuestions JobOverwriteQuestions(std::function<int(const std::string&)> ask,
                                        std::function<void(const std::string&)> systemObject,
                                        const JobCancelSlot& cancel) {
    // On the heap because OverwriteQuestions only keeps a reference, and this function returns
    // before any question is asked.
    auto answers = std::make_shared<OverwriteAnswers>();
    auto onUi = [ask = std::move(ask), cancel](const std::string& name) {
        // Shared with the queued question: a cancelled job stops waiting.
        auto result = std::make_shared<int>(-1);
        const bool answered = AskOnUiThread(
            [result, ask, name] {
                *result = ask(name);
                return true;
            },
            *cancel);
        // Without an answer the result stays -1, which the switch in OverwriteQuestions turns into
        // Quit.
        return answered ? *result : -1;
    };
    TransferQuestions questions = OverwriteQuestions(*answers, std::move(onUi));
    // The answers live as long as the questions.
    questions.askOverwrite = [answers, inner = std::move(questions.askOverwrite)](const OverwriteQuestion& question) {
        return inner(question);
    };
    // With no handler given, systemObject stays unset in the returned questions.
    if (!systemObject) return questions;
    questions.systemObject = [systemObject = std::move(systemObject), cancel](const std::string& name) {
        (void)AskOnUiThread(
            [systemObject, name] {
                systemObject(name);
                return true;
            },
            *cancel);
    };
    return questions;
}

// Our own format counts by its presence alone; its block is decoded only by DroppedHostPaths. A
// URI list has to yield at least one path.
bool OffersHostPaths(const QMimeData& data) {
    if (data.hasFormat(kQuarnellFormatMime)) return true;
    return !DecodeUriList(data.data(kUriListMime).toStdString()).empty();
}

std::vector<std::string> DroppedHostPaths(const QMimeData& data, const std::string& workBase,
                                          const std::function<void(const std::string&)>& adopt) {
    const QByteArray block = data.data(kQuarnellFormatMime);
    // A missing, undecodable or empty block falls through to the URI list. A block holding only
    // the work folder does not: it gives an empty result.
    if (auto entries = block.isEmpty() ? std::nullopt : DecodeFileList(block.toStdString()); entries && !entries->empty()) {
        // The sender's work folder comes first: ours to delete at exit only
        // when it is plainly one of our work folders.
        if (adopt && IsAdoptableWorkFolder(entries->front(), workBase)) adopt(entries->front());
        return std::vector<std::string>(entries->begin() + 1, entries->end());
    }
    return DecodeUriList(data.data(kUriListMime).toStdString());
}

std::string ImageParentOf(const std::string& path) { return ParentImagePath(path); }

// Dragging "\DOCS" refuses "\docs" and "\DOCS\OLD", since a folder can't go into itself, but
// allows "\DOCS2" unless that is the source folder.
bool DragTargetAllowed(const CImpIDataObject& drag, const std::string& folderPath) {
    if (SameImagePath(folderPath, drag.sourceFolder)) return false;
    for (const std::string& dragged : drag.nodePaths)
        if (SameImagePath(folderPath, dragged) || Inside(folderPath, dragged)) return false;
    return true;
}

std::optional<ExtractChoice> ChooseExtraction(QWidget* owner, const CorvinMultiLanguage& language,
                                              const std::vector<std::string>& selectedPaths, bool treeCommand) {
    // The last argument tells the form whether there is a selection to offer.
    TISOExtractForm options(owner, language, !selectedPaths.empty());
    if (treeCommand && !selectedPaths.empty()) {
        options.SelRadioButton->setEnabled(true);
        options.SelRadioButton->setChecked(true);
    }
    if (options.exec() != QDialog::Accepted) return std::nullopt;
    ExtractChoice choice;
    choice.folder = options.Folder().toStdString();
    // The backslash is the image's root, so the whole image travels as a single path. With the
    // other choice the selection is taken as given, and an empty one ends as nullopt below.
    choice.nodePaths = options.AllRadioButton->isChecked() ? std::vector<std::string>{"\\"} : selectedPaths;
    choice.overwrite = options.OWCheckBox->isChecked();
    choice.openFolder = options.FolderCheckBox->isChecked();
    if (choice.nodePaths.empty() || choice.folder.empty()) return std::nullopt;
    return choice;
}

void OpenExtractedFolder(QWidget* owner, const CorvinMultiLanguage& language, const ExtractChoice& choice) {
    if (choice.openFolder)
        OpenFolderWatched(owner, QString::fromStdString(language.GetString("2", "ERROR")),
                          QString::fromStdString(choice.folder));
}
