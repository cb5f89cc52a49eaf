/*
 * Lets the user pick a folder inside an image from a tree. The constructor copies the whole folder
 * structure out of the document at once, each item carrying its full path, so the document is not
 * needed afterwards. From then on the tree's current item is the only state: TreeChange shows its
 * path, and Folder returns it to the caller.
 */
#include "ui/dialogs/dir_select_form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "document/image_document.h"
#include "document/search_snapshot.h"
#include "ui/dialogs/screen_fit.h"
#include "ui/language/multi_language.h"

namespace {

// The item's text is only a display name, so the path travels in this role.
constexpr int kPathRole = Qt::UserRole + 1;

}  // namespace

TISODirSelectForm::TISODirSelectForm(const ImageDocument& document, const CorvinMultiLanguage& language,
                                     QWidget* parent)
    : QDialog(parent) {
    setObjectName("ISODirSelectForm");
    setWindowTitle("Choose directory from cd image file");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel("Choose directory", this);
    label->setObjectName("Label1");
    layout->addWidget(label);
    dirLabel_ = new QLabel(this);
    dirLabel_->setObjectName("DirLabel");
    layout->addWidget(dirLabel_);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("ISODirTreeView");
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    layout->addWidget(tree_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok_ = new QPushButton("OK", this);
    ok_->setObjectName("OKBtn");
    // Stays disabled if the image has no root node to choose.
    ok_->setEnabled(false);
    ok_->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("CancelBtn");
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { TreeChange(); });
    language.TranslateForm(this);

    const auto root = document.Node("\\");
    // Without a root the dialog still opens, but with an empty tree, and Folder answers an empty
    // string.
    if (!root) return;
    auto* top = new QTreeWidgetItem(tree_);
    QString name = QString::fromStdString(root->name);
    while (name.endsWith(' ')) name.chop(1);
    // Trailing spaces are cut from the root's name, so "DISC  " shows as "DISC"; a name of spaces
    // alone ends up empty and shows as a backslash.
    top->setText(0, name.isEmpty() ? QStringLiteral("\\") : name);
    top->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DriveCDIcon));
    top->setData(0, kPathRole, QStringLiteral("\\"));
    AddSubfolders(document, top, "\\", 0);
    // Fires TreeChange through the connection made above, which fills the path label for the root.
    tree_->setCurrentItem(top);
    top->setExpanded(true);
    ok_->setEnabled(true);
}

void TISODirSelectForm::AddSubfolders(const ImageDocument& document, QTreeWidgetItem* item, const std::string& path,
                                      size_t depth) {
    // Bounds the recursion on deeply nested images. The root's call has depth 0 and adds the first
    // level, so with a cap of 3 three levels appear and the call at depth 3 adds nothing.
    if (depth >= kSearchDepthCap) return;
    for (const NodeView& child : document.Children(path)) {
        if (!child.isFolder) continue;
        // The parent item owns the new one, so the tree frees them all.
        auto* sub = new QTreeWidgetItem(item);
        sub->setText(0, QString::fromStdString(child.name));
        sub->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DirIcon));
        sub->setData(0, kPathRole, QString::fromStdString(child.path));
        AddSubfolders(document, sub, child.path, depth + 1);
    }
}

void TISODirSelectForm::TreeChange() {
    QTreeWidgetItem* item = tree_->currentItem();
    // The current item can become null, and OK must not accept a choice that is not there.
    ok_->setEnabled(item != nullptr);
    SetNameText(dirLabel_, item ? item->data(0, kPathRole).toString() : QString());
}

std::string TISODirSelectForm::Folder() const {
    QTreeWidgetItem* item = tree_->currentItem();
    return item ? item->data(0, kPathRole).toString().toStdString() : std::string();
}
