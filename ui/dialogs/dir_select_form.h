// Picks a folder of the open image: a read-only tree of its folders, read
// from the document's views when the dialog opens.
#pragma once

#include <QDialog>

#include <string>

class CorvinMultiLanguage;
class ImageDocument;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TISODirSelectForm : public QDialog {
    Q_OBJECT

public:
    TISODirSelectForm(const ImageDocument& document, const CorvinMultiLanguage& language, QWidget* parent = nullptr);

    // The image path of the folder chosen (valid after OK).
    std::string Folder() const;
    QTreeWidget* Tree() const { return tree_; }

private:
    void AddSubfolders(const ImageDocument& document, QTreeWidgetItem* item, const std::string& path, size_t depth);
    void TreeChange();

    QLabel* dirLabel_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QPushButton* ok_ = nullptr;
};
