// What the image pages' add, drop, drag and extract code shares, whatever
// document it edits: the wait cursor, the error boxes, the overwrite query
// with one command's answer state, the host paths a drop carries (with the
// sender's work-folder hand-over), the targets a drag of our own may land on,
// and the extract options dialog.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "document/image_document.h"

class CImpIDataObject;
class CorvinMultiLanguage;
class QMimeData;
class QWidget;

// The wait cursor for the span of one operation.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// How the Add commands ask for host files and a folder: file dialogs unless
// set (a test sets its own).
struct HostChoosers {
    std::function<QStringList()> chooseFiles;
    std::function<QString()> chooseFolder;

    // The chosen files; none when the dialog was left.
    std::vector<std::string> PickFiles(QWidget* owner) const;
    // The chosen folder without a trailing '/'; empty when the dialog was left.
    std::string PickFolder(QWidget* owner, const QString& title) const;
};

// The folder our drags render into when the preferences name none.
std::string DefaultWorkBase();

// The error box of an engine or disk-image code.
void ShowTransferError(QWidget* owner, const CorvinMultiLanguage& language, EngineErrorCode code);
// An error box of a language string with one name in it.
void ShowNamedError(QWidget* owner, const CorvinMultiLanguage& language, const char* id, const char* english,
                    const std::string& name);

// What an extraction or an add ended with: its error, else its warnings (a
// renamed, lost or left-out entry is not a plain success).
void ShowTransferOutcome(QWidget* owner, const CorvinMultiLanguage& language, EngineErrorCode code,
                           const std::vector<std::string>& warnings);

// The answers of one command: Yes To All and No To All hold for its rest.
struct OverwriteAnswers {
    bool forAll = false;
    bool overwrite = false;
};
// The overwrite query about name; its modal result (TISOOWQueryForm).
int AskOverwriteQuery(QWidget* owner, const CorvinMultiLanguage& language, const std::string& name);
// Questions that ask through ask (a modal result of TISOOWQueryForm) until a
// For All answer holds; Cancel quits. answers must outlive the questions.
TransferQuestions OverwriteQuestions(OverwriteAnswers& answers, std::function<int(const std::string&)> ask);
// Where a window job's questions find the cancel flag of their job, set once
// the job is made.
using JobCancelSlot = std::shared_ptr<const std::atomic<bool>*>;
// The same questions asked from a job's worker: each goes to the user
// through the question channel (AskOnUiThread) and the worker waits for the
// answer, never while it holds the document; a job cancelled while a
// question is open gets Quit. systemObject tells that a name is a system
// object.
TransferQuestions JobOverwriteQuestions(std::function<int(const std::string&)> ask,
                                        std::function<void(const std::string&)> systemObject,
                                        const JobCancelSlot& cancel);

// Whether a drop from outside carries host paths we take.
bool OffersHostPaths(const QMimeData& data);
// The host paths of a drop from outside: a "Quarnell Format" block first
// (its first entry, the sender's work folder, is handed to adopt only when
// it is plainly one of our work folders directly in workBase), else the
// local files of text/uri-list.
std::vector<std::string> DroppedHostPaths(const QMimeData& data, const std::string& workBase,
                                          const std::function<void(const std::string&)>& adopt);

// The folder of an image path ("\" for the root and its children).
std::string ImageParentOf(const std::string& path);
// Whether our drag may land in the image folder: not its source folder, not
// a dragged item nor anything inside one (names compared in any case).
bool DragTargetAllowed(const CImpIDataObject& drag, const std::string& folderPath);

// What the extract options dialog chose: the items ("\" for the whole
// image), the folder, whether to overwrite and to open the folder after.
struct ExtractChoice {
    std::vector<std::string> nodePaths;
    std::string folder;
    bool overwrite = false;
    bool openFolder = false;
};
// Shows the extract options over the selected paths (a tree command checks
// the selection choice); none when the dialog was left or chose nothing.
std::optional<ExtractChoice> ChooseExtraction(QWidget* owner, const CorvinMultiLanguage& language,
                                              const std::vector<std::string>& selectedPaths, bool treeCommand);
// Opens the chosen folder after an extraction when the choice asked for it;
// owner says so when no program could.
void OpenExtractedFolder(QWidget* owner, const CorvinMultiLanguage& language, const ExtractChoice& choice);
