/*
 * Holds one multi-boot menu being edited and carries it between memory, its file and an image. Row
 * edits work on Model and set Modified; Open, or a save's closing Reload, clears it. Save and
 * SaveAs write the model out and then load the result back, so a save can fail in the write or in
 * that reload, and reloadFailed_ tells which.
 */
#include "document/multi_boot_editor.h"

#include <strings.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "boot/multi_boot_script.h"

MultiBootEditor::MultiBootEditor(std::string workFolder) : workFolder_(std::move(workFolder)) { New(); }

void MultiBootEditor::New() {
    CurrentFile.clear();
    Model.ResetToDefault();
    Modified = 0;
}

int MultiBootEditor::Open(const char* path) {
    // On failure the file name and Modified keep their earlier values.
    if (int rc = Model.LoadFromFile(path)) return rc;
    CurrentFile = path;
    Modified = 0;
    return 0;
}

void MultiBootEditor::StoreEditorState(const std::vector<std::string>& header, bool help,
                                       const std::vector<std::string>& helpLines, bool wait, int seconds) {
    Model.HeaderLines = header;
    Model.HasHelp = help ? 1 : 0;
    Model.HelpLines = help ? helpLines : std::vector<std::string>{};
    Model.TimeoutEnabled = wait ? 1 : 0;
    // With the wait turned off the earlier seconds stay in the model, whereas turning help off
    // empties its lines.
    if (wait) Model.TimeoutSeconds = seconds;
}

// Gives null for a negative row or one past the end, which the row methods rely on as their only
// range check.
_CORVIN_BOOT_ITEM* MultiBootEditor::Row(int row) const {
    return row >= 0 && size_t(row) < Model.Items.size() ? Model.Items[size_t(row)].get() : nullptr;
}

void MultiBootEditor::Add(const _CORVIN_BOOT_ITEM& item) {
    auto added = std::make_unique<_CORVIN_BOOT_ITEM>();
    added->Assign(item);
    added->OwnTexts();
    Model.Items.push_back(std::move(added));
    Modified = 1;
}

bool MultiBootEditor::Edit(int row, const _CORVIN_BOOT_ITEM& item) {
    _CORVIN_BOOT_ITEM* entry = Row(row);
    if (!entry) return false;
    entry->Assign(item);
    entry->OwnTexts();
    Modified = 1;
    return true;
}

bool MultiBootEditor::Delete(int row) {
    _CORVIN_BOOT_ITEM* entry = Row(row);
    if (!entry) return false;
    // DefaultItem points into an entry that Items owns, so it is cleared before the erase destroys
    // that entry.
    if (Model.DefaultItem == entry) Model.DefaultItem = nullptr;
    Model.Items.erase(Model.Items.begin() + row);
    Modified = 1;
    return true;
}

bool MultiBootEditor::SetDefault(int row) {
    _CORVIN_BOOT_ITEM* entry = Row(row);
    if (!entry) return false;
    Model.DefaultItem = entry;
    Modified = 1;
    return true;
}

bool MultiBootEditor::MoveUp(int row) {
    if (!Row(row) || row == 0) return false;
    // Only the owning pointers trade places; the entries stay where they are in memory, so
    // DefaultItem still marks the same entry after a move.
    std::swap(Model.Items[size_t(row)], Model.Items[size_t(row) - 1]);
    Modified = 1;
    return true;
}

bool MultiBootEditor::MoveDown(int row) {
    // The last row has no row after it: with three items, row 2 fails because Row(3) is null.
    if (!Row(row) || !Row(row + 1)) return false;
    std::swap(Model.Items[size_t(row)], Model.Items[size_t(row) + 1]);
    Modified = 1;
    return true;
}

std::string MultiBootEditor::RowCaption(int row) const {
    const _CORVIN_BOOT_ITEM* entry = Row(row);
    if (!entry) return {};
    return std::string(entry == Model.DefaultItem ? "* " : "  ") + entry->Description.Text();
}

std::string MultiBootEditor::RowKey(int row) const {
    const _CORVIN_BOOT_ITEM* entry = Row(row);
    std::string name;
    if (entry) GetBootKeyName(entry->HotKey, name);
    return name;
}

std::string MultiBootEditor::RowCommand(int row) const {
    const _CORVIN_BOOT_ITEM* entry = Row(row);
    return entry ? entry->GetCommandText() : std::string();
}

std::string MultiBootEditor::Caption() const {
    return "Multi-Boot Image Editor - " + (CurrentFile.empty() ? std::string("new image file") : CurrentFile) +
           (Modified ? "*" : "");
}

int MultiBootEditor::Reload() {
    // The file has already been written when this load fails, hence the separate flag; Modified
    // then stays as it was.
    if (int rc = Model.LoadFromFile(CurrentFile.c_str())) {
        reloadFailed_ = true;
        return rc;
    }
    Modified = 0;
    return 0;
}

int MultiBootEditor::Save() {
    namespace fs = std::filesystem;
    reloadFailed_ = false;
    if (CurrentFile.empty()) return kErrMbiCreate;
    // The blocks of loaded entries come from the current file, so the menu
    // is written elsewhere first.
    const std::string copy = (fs::path(workFolder_) / fs::path(CurrentFile).filename()).string();
    if (int rc = Model.SaveToFile(copy.c_str())) return rc;
    // The copy lies beside the current file so that the rename stays within one file system and
    // replaces the old menu in one step. A copy that fails halfway leaves the old menu whole.
    const std::string temporary = CurrentFile + ".copy";
    std::error_code error;
    fs::copy_file(copy, temporary, fs::copy_options::overwrite_existing, error);
    if (!error) fs::rename(temporary, CurrentFile, error);
    if (error) {
        // This overwrites the first error, which is no longer needed because a fixed code is
        // returned.
        fs::remove(temporary, error);
        return kErrMbiCreate;
    }
    return Reload();
}

int MultiBootEditor::SaveAs(const char* path) {
    // Writing straight onto the open file would destroy blocks the loaded entries still come from,
    // so its own path goes through Save.
    if (!CurrentFile.empty() && strcasecmp(CurrentFile.c_str(), path) == 0) return Save();
    reloadFailed_ = false;
    if (int rc = Model.SaveToFile(path)) return rc;
    // The name changes only after the write succeeded, and before Reload, which loads from it.
    CurrentFile = path;
    return Reload();
}

std::string MultiBootEditor::PreviewText() const {
    _bufferPtr<char> text;
    int length = 0;
    Model.BuildMenuText(text, length);
    return text.Text();
}

// The model in memory is applied, unsaved edits included.
MultiBootApplyResult MultiBootEditor::Apply(QuarnellControl& image, MultiBootViews* views) {
    return ApplyMultiBootToImage(Model, image, workFolder_.c_str(), views);
}
