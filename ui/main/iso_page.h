// The ISO page of the main window: the folder page over the window's image
// document, with what only it has: system objects that stay, the boot image
// and its indicator, search, and the image's properties.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "ui/main/folder_page.h"

class ImageDocument;
class QLabel;

class IsoPage : public FolderPage {
    Q_OBJECT

public:
    explicit IsoPage(TISOMakerForm& window);
    ~IsoPage() override;

    // --- commands ---
    void DeleteSelectedFolders() override;
    bool RenameRow(const NodeView& node, const QString& newName) override;
    bool RenameFolder(const std::string& path, const QString& newName) override;
    void NewFolder();
    void ViewSelected();
    // Extract: the selected rows, or the tree's folder; Search: from the
    // tree's folder, or the list's selection.
    void ExtractRows();
    void ExtractTree();
    void SearchTree();
    void SearchList();
    void ImageProperties();
    void ClearBootImage();
    void SaveBootImage();
    void SaveBootImageTo(const QString& target);
    void ShowBootState(bool bootable);
    void TreeMenuPopup() override;
    void ListMenuPopup() override;

    // --- the boot dialogs over the document (ui/main/boot_commands.cpp) ---
    // String 100 on a page that is not a data page.
    void LoadBootImage();
    void MakeMultiBootImage();

    // DocumentObserver
    void PropertiesChanged() override;
    void DocumentReset() override;

private:
    void BuildToolBars();
    void BuildMenus();
    bool OnDataPage();
    FolderListing ListFolder(const std::string& folder) override;
    bool TryRead(const std::function<void()>& read) override;
    void RemoveRow(const NodeView& row) override;
    std::string ExtractToWorkFolder(const NodeView& node, QString& failure) override;
    void ShowNodeProperties(const std::vector<std::string>& paths) override;
    void ShowFolderStatus() override;

    ImageDocument& document_;
    QToolBar* treeBar_ = nullptr;
    QLabel* bootImager_ = nullptr;
};
