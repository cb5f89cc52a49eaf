/*
 * Keeps the one image of a run in a QuarnellControl and passes the caller's edits and settings on
 * to it. Load either opens a file or starts a new image and points folder_ at the root;
 * SelectFolder moves folder_, and the node edits work on whatever it points at, so Load has to
 * come before them. Settings go straight into the control. Save then updates the opened file or
 * writes a new one, depending on whether the control holds a new document.
 */
#include "qcli/image_session.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "containers/image_factory.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "qcli/console.h"
#include "qcli/run_state.h"
#include "volumefs/update_journal.h"

namespace {

// What the loaders left out, one line each, then how many there were.
void PrintLoadDiagnostics(const LoadDiagnostics& damage) {
    if (damage.Empty()) return;
    for (const LoadDiagnostic& d : damage.Kept())
        printf("warning - %s: %s (sector %u, %s)\n", d.path.c_str(), d.reason.c_str(), d.sector,
               QcliErrorText(d.code).c_str());
    // Count can exceed the number of entries kept: with 25 found and 20 kept, this reports 5 more.
    // The comparison also keeps the unsigned subtraction from wrapping.
    if (damage.Count() > damage.Kept().size())
        printf("warning - %zu more damaged places not listed\n", damage.Count() - damage.Kept().size());
    printf("opened with %zu warning%s\n", damage.Count(), damage.Count() == 1 ? "" : "s");
}

// A file at the journal's path that opening left alone: which, why, and what
// the user can do about it.
void PrintUnusedJournal(const QuarnellControl& c) {
    // An empty path means that no unused journal was met. Otherwise there are two cases with
    // different advice: a journal that could not be replayed here must stay for a later open,
    // while a file that was not used can be moved away.
    if (c.journalInTheWay.empty()) return;
    if (c.journalReplayBlocked) {
        printf("warning - a save of this image was interrupted, and its undo journal '%s' cannot be replayed here "
               "(%s): the image may hold a mix of old and new content; open it where it can be written to restore "
               "it\n",
               c.journalInTheWay.c_str(), c.journalInTheWayReason.c_str());
        return;
    }
    printf("warning - '%s' lies where this image's undo journal would be, but it was not used: %s; the image is "
           "opened read-only: check it, then move that file away to save in place\n",
           c.journalInTheWay.c_str(), c.journalInTheWayReason.c_str());
}

}  // namespace

ImageSession::ImageSession() : control_(std::make_unique<QuarnellControl>()) {}
ImageSession::~ImageSession() {
    // The opened image keeps a pointer to password_, so the control goes first and the buffer is
    // wiped afterwards. explicit_bzero is used because a plain memset on a dying object may be
    // optimised away.
    control_.reset();
    explicit_bzero(password_.data(), password_.size());
}

EngineErrorCode ImageSession::Load(const std::string& path) {
    // Anything standing under the name, a dangling link too, is opened and
    // never replaced by a new image.
    struct stat info {};
    // Stays 0 when nothing stands under the name. The control then has no image, and the last
    // block starts a new one without reporting an error.
    EngineErrorCode result = 0;
    // A drive is named only by a block the device layer builds; text from the
    // command line in that shape would be read past its end.
    if (IsDevicePath(path.c_str())) {
        result = kErrNotImageFile;
    } else if (lstat(path.c_str(), &info) == 0) {
        // A protected UIF asks for its password here, as the virtual drive does.
        result = control_->OpenImage(path.c_str(), 0, PromptPassword, password_.data());
        // A reader that knows no reason still failed.
        if (result == 0 && !control_->HasImage()) result = kErrNotImageFile;
        if (result == 0 && control_->interruptedUpdateUndone)
            printf("warning - a save of this image was interrupted; its earlier content has been restored\n");
        if (result == 0) PrintUnusedJournal(*control_);
        if (result == 0) PrintLoadDiagnostics(control_->loadDiagnostics);
    }
    if (result != 0 || !control_->HasImage()) {
        // A fresh control drops whatever a failed open left behind. The open's code is kept over
        // that of NewImage, so the caller learns why the file was refused even though an empty
        // image is ready.
        control_ = std::make_unique<QuarnellControl>();
        const EngineErrorCode made = control_->NewImage();
        if (result == 0) result = made;
    }
    // Set only after the control may have been replaced, since the root belongs to the control and
    // an earlier pointer would dangle.
    folder_ = control_->root;
    return result;
}

int ImageSession::LastSystemError() const { return control_->lastSystemError; }

// Gives an empty string when no journal was left unused and the control has no image path to
// derive one from.
std::string ImageSession::JournalPath() const {
    if (!control_->journalInTheWay.empty()) return control_->journalInTheWay;
    const char* image = control_->imagePath.Text();
    return image && *image ? UpdateJournalPath(image) : std::string();
}
bool ImageSession::IsModified() const { return control_->modified; }
void ImageSession::MarkModified() { control_->SetModified(true); }
bool ImageSession::IsNewImage() const { return control_->IsNewDocument(); }

void ImageSession::SetVolumeLabel(const std::string& label) {
    std::memset(control_->volumeLabel, 0, sizeof(control_->volumeLabel));
    // Copies at most one byte less than the field holds, so the cleared last byte ends the text. A
    // longer label is cut by bytes, not by characters.
    std::memcpy(control_->volumeLabel, label.data(), std::min(label.size(), sizeof(control_->volumeLabel) - 1));
    control_->SetModified(true);
}

// Every switch of the enum is stored and answers true; false remains for a value outside it. The
// image is not marked modified here.
bool ImageSession::SetFileSystem(FileSystemSwitch which, bool on) {
    QuarnellControl& c = *control_;
    switch (which) {
    case FileSystemSwitch::Iso9660:
        c.iso9660On = on;
        return true;
    case FileSystemSwitch::Joliet:
        c.jolietWanted = on ? 1 : 0;
        c.jolietOn = c.jolietWanted;
        return true;
    case FileSystemSwitch::RockRidge: c.rockRidgeOn = on; return true;
    case FileSystemSwitch::Udf:
        c.udfOn = on;
        return true;
    case FileSystemSwitch::Hfs: c.hfsOn = on; return true;
    case FileSystemSwitch::HfsPlus: c.hfsPlusOn = on; return true;
    }
    return false;
}

void ImageSession::SetIsoLevel(uint32_t level) { control_->isoLevel = level; }
void ImageSession::SetNameCase(uint32_t nameCase) { control_->nameCase = nameCase; }

EngineErrorCode ImageSession::SetBootImage(const std::string& path, uint32_t emulation, uint32_t sectorCount) {
    // Load segment 0: the default of the boot catalog.
    return control_->SetBootImage(path.c_str(), emulation, 0, sectorCount);
}

void ImageSession::RemoveBootImage() { control_->RemoveBootImage(); }

bool ImageSession::SelectFolder(const std::string& path) {
    QuarnellNodeTree* found = FindImageFolder(control_->root, path);
    if (!found) return false;
    folder_ = found;
    return true;
}

std::vector<NodeEditResult> ImageSession::AddHostFiles(const std::string& path, const OverwriteCallback& askOverwrite,
                                                      const NodeEditProgress& progress) {
    // A new document has no opened file that could be added to itself, so no path is passed on for
    // that check.
    const std::string imagePath = control_->IsNewDocument() ? std::string() : std::string(control_->imagePath.Text());
    return AddHostEntries(folder_, path, imagePath, askOverwrite, progress);
}

std::vector<NodeEditResult> ImageSession::ExtractNodes(const std::string& target, const std::string& pattern,
                                                      const NodeEditProgress& progress) {
    // The leading :: reaches the free function; without it the name would find this member
    // instead. The other forwarding methods need it for the same reason.
    return ::ExtractNodes(folder_, target, pattern, progress);
}

bool ImageSession::FolderLostEntries() const {
    _bufferPtr<char> folderPath;
    control_->GetNodePath(folder_, &folderPath);
    // Asks by path, not by node, because entries left out have no node in the tree. A folder
    // without path text is taken as the root, "\".
    return control_->loadDiagnostics.AnyAtOrUnder(folderPath.Text() ? folderPath.Text() : "\\");
}

NodeEditResult ImageSession::CreateFolderPath(const std::string& path) { return ::CreateFolderPath(folder_, path); }

std::vector<NodeEditResult> ImageSession::HideNodes(const std::string& pattern, bool hide) {
    return ::HideNodes(folder_, pattern, hide);
}

std::vector<NodeEditResult> ImageSession::DeleteNodes(const std::string& pattern) {
    return ::DeleteNodes(folder_, pattern);
}

// The path counts only for a new document; an opened image is updated in place and path is
// ignored.
EngineErrorCode ImageSession::Save(const std::string& path) {
    if (!control_->IsNewDocument()) return control_->UpdateImage(PrintSaveProgress, nullptr);
    return control_->WriteImage(path.c_str(), PrintSaveProgress, nullptr);
}
