// The Explorer pane below the pages (WEViewerGroup): a small file manager of
// the host's folders, from which files go into the image. Its tree and list
// are shell views (ui/main/shell_views.h) over QFileSystemModel.
#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/main/explorer_verbs.h"

class CorvinMultiLanguage;
class QActionGroup;
class QComboBox;
class QFileSystemModel;
class QMenu;
class QSplitter;
class QThread;
class QToolBar;
class TPTQuarnellShellList;
class TPTQuarnellShellTree;

class ExplorerPane : public QWidget {
    Q_OBJECT

public:
    ExplorerPane(QWidget* parent, const CorvinMultiLanguage* language);
    ~ExplorerPane() override;

    // The combo box's width for a tool bar that wide.
    static int ComboWidthFor(int toolBarWidth);

    void ShowFolder(const QString& path);
    QString CurrentFolder() const { return folder_; }
    QSplitter& Splitter() const { return *splitter_; }
    TPTQuarnellShellTree* Tree() const { return tree_; }
    TPTQuarnellShellList* List() const { return list_; }
    QStringList SelectedPaths() const;

    // The commands of the tool bar and the pop-up menus.
    void SetViewStyle(int style);
    void SetSortColumn(int column);  // 1 name, 2 size, 3 type, 4 date
    void ExplorerUpToolButtonClick();
    // The new folder's path, empty when none could be made.
    QString ExploreNewFoldToolButtonClick();
    void ExploreDeleteToolButtonClick();
    void ToolButton18Click();  // cut
    void ToolButton20Click();  // copy
    void ToolButton21Click();  // paste into the folder shown
    void ToolButton13Click();  // refresh
    void Properties1Click();   // of the folder shown
    bool PasteRunning() const { return worker_ != nullptr; }

signals:
    // A file of the list was opened (double click or Enter).
    void fileActivated(const QString& path);
    // A paste ended; failures names what did not arrive.
    void pasteFinished(const QStringList& failures);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString Text(const char* id, const char* englishDefault) const;
    void BuildToolBar();
    QMenu* BuildViewMenu(QWidget* parent, const char* suffix, QActionGroup*& group);
    void CheckViewStyle(QActionGroup* group);
    void FillCombo();
    void ListActivated(const QModelIndex& index);
    void ShowListMenu(const QPoint& at);

    const CorvinMultiLanguage* language_;
    QString folder_;
    QToolBar* toolBar_ = nullptr;
    QComboBox* combo_ = nullptr;
    QSplitter* splitter_ = nullptr;
    TPTQuarnellShellTree* tree_ = nullptr;
    TPTQuarnellShellList* list_ = nullptr;
    QFileSystemModel* treeModel_ = nullptr;
    QFileSystemModel* listModel_ = nullptr;
    QMenu* viewMenu_ = nullptr;    // ExplorePopupMenu
    QMenu* listMenu_ = nullptr;    // ExpPopupMenu
    QActionGroup* viewGroup_ = nullptr;
    QActionGroup* listViewGroup_ = nullptr;
    QThread* worker_ = nullptr;
};
