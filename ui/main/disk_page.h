// The disk-image page of the main window: the folder page over the FAT image
// the window gives it, with what only it has: the root's text is the volume
// label, and adding, extracting and drag and drop go through the transfer
// hooks. The page lives as long as the window; the document it shows changes
// with SetDocument (null: an empty page).
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "ui/main/disk_page_hooks.h"
#include "ui/main/folder_page.h"

class DiskImageDocument;

class DiskPage : public FolderPage {
    Q_OBJECT

public:
    // The root's text becomes the volume label: this many characters of it.
    static constexpr int kLabelCharacters = 10;

    explicit DiskPage(TISOMakerForm& window);
    ~DiskPage() override;

    void SetDocument(DiskImageDocument* document);
    DiskImageDocument* Document() const { return document_; }
    // The add and extract code's commands.
    void SetTransferHooks(DiskPageTransferHooks hooks);
    // The disk page's name for showing a folder, kept for its callers.
    void ShowDiskImageFolder(const std::string& path) { ShowFolder(path); }

    // --- commands ---
    void AddFiles();
    void AddFolder();
    void NewFolderInList();
    void NewFolderInTree();
    bool RenameRow(const NodeView& node, const QString& newName) override;
    bool RenameFolder(const std::string& path, const QString& newName) override;
    void DeleteSelectedFolders() override;
    void ViewSelected();
    void ExtractRows();
    void ExtractTree();
    void TreeMenuPopup() override;
    void ListMenuPopup() override;

    // DocumentObserver
    void PropertiesChanged() override;
    void DocumentReset() override;

private:
    void BuildToolBars();
    void BuildMenus();
    // Whether the folder already holds a node of that name (any case).
    bool NameTaken(const std::string& folder, const std::string& name) const;
    FolderListing ListFolder(const std::string& folder) override;
    void RemoveRow(const NodeView& row) override;
    std::string ExtractToWorkFolder(const NodeView& node, QString& failure) override;
    void ShowNodeProperties(const std::vector<std::string>& paths) override;
    void ShowFolderStatus() override;
    bool StatusShown() const override;

    DiskImageDocument* document_ = nullptr;
    DiskPageTransferHooks transfer_;
};
