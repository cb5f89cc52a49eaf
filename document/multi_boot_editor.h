// The engine of the multi-boot menu editor: the menu being edited, its file
// and its modified flag, the entry edits, Save and Save As, the preview text
// and Apply. The form keeps its controls and calls these.
#pragma once

#include <string>
#include <vector>

#include "boot/multi_boot_apply.h"
#include "boot/multi_boot_image.h"

class MultiBootEditor {
public:
    // The work folder receives the copy Save writes first.
    explicit MultiBootEditor(std::string workFolder);

    void New();
    // A failed open leaves the menu and the file as they were.
    [[nodiscard]] int Open(const char* path);

    // Takes what the controls hold; the timeout is kept when waiting is off.
    void StoreEditorState(const std::vector<std::string>& header, bool help, const std::vector<std::string>& helpLines,
                          bool wait, int seconds);

    // Entry edits by row; each sets Modified. Rows out of range change nothing.
    void Add(const _CORVIN_BOOT_ITEM& item);
    bool Edit(int row, const _CORVIN_BOOT_ITEM& item);
    bool Delete(int row);
    bool SetDefault(int row);
    bool MoveUp(int row);
    bool MoveDown(int row);

    // The list's columns of a row: "* " or two blanks and the description,
    // the key's name (empty when it has none), the command.
    std::string RowCaption(int row) const;
    std::string RowKey(int row) const;
    std::string RowCommand(int row) const;
    std::string Caption() const;

    // Save needs a current file (the caller runs Save As without one): the
    // menu is written into the work folder, copied over the file (21 when
    // that fails), then read back so the entries refer to the saved file.
    [[nodiscard]] int Save();
    // The current file's name in any case is Save.
    [[nodiscard]] int SaveAs(const char* path);

    // True after a Save or Save As whose file was written but could not be
    // read back: the model's data indices no longer match that file.
    bool ReloadFailed() const { return reloadFailed_; }

    std::string PreviewText() const;
    MultiBootApplyResult Apply(QuarnellControl& image, MultiBootViews* views = nullptr);

    CorvinMultiBootImage Model;
    std::string CurrentFile;
    uint8_t Modified = 0;

private:
    _CORVIN_BOOT_ITEM* Row(int row) const;
    [[nodiscard]] int Reload();
    std::string workFolder_;
    bool reloadFailed_ = false;
};
