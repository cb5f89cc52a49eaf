/*
 * Builds the dialog that picks a host folder and the extraction options. A change of the tree's
 * current item runs ExtractShellTreeChange, which sets folder_, the path label and the state of OK
 * together, so the three agree. SelectFolder and the new-folder button also work by moving the
 * current item. The option boxes hold their own state, and the MP3 box joins the layout only on
 * request.
 */
#include "ui/dialogs/extract_form.h"

#include <QCheckBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/dialogs/screen_fit.h"
#include "ui/language/multi_language.h"

namespace {

// New folders are named like this, with " (2)" and on when it is taken.
constexpr const char* kNewFolderName = "New Folder";
// The counter stops below this, so the last name tried is "New Folder (999)".
constexpr int kNewFolderTries = 1000;

}  // namespace

TISOExtractForm::TISOExtractForm(QWidget* owner, const CorvinMultiLanguage& language, bool hasSelection)
    : QDialog(owner) {
    setObjectName("ISOExtractForm");
    setWindowTitle("Extract to ...");
    Label1 = new QLabel("Extract to :", this);
    Label1->setObjectName("Label1");
    PathLabel = new QLabel(this);
    PathLabel->setObjectName("PathLabel");
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->setToolTip("New folder");
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
    SpeedButton1->setAutoRaise(true);

    model_ = new QFileSystemModel(this);
    // No file flag is set, so the tree lists folders alone, hidden ones included.
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    // Only so that a new folder's name can be typed in place.
    model_->setReadOnly(false);
    // The model reads nothing from disk until it has a root path.
    model_->setRootPath(QDir::rootPath());
    ExtractShellTree = new QTreeView(this);
    ExtractShellTree->setObjectName("ExtractShellTree");
    ExtractShellTree->setModel(model_);
    ExtractShellTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Column 0 holds the name; the model's other columns are of no use for picking a folder.
    for (int column = 1; column < model_->columnCount(); ++column) ExtractShellTree->hideColumn(column);
    ExtractShellTree->setHeaderHidden(true);
    // The home folder in view: it and every folder above it open, or the
    // tree would show a closed root.
    for (QDir folder(QDir::homePath());;) {
        // The walk goes upward: from /home/user it opens /home/user, /home and /, where cdUp fails
        // and ends the loop.
        ExtractShellTree->expand(model_->index(folder.absolutePath()));
        if (!folder.cdUp()) break;
    }

    GroupBox1 = new QGroupBox("Files", this);
    GroupBox1->setObjectName("GroupBox1");
    SelRadioButton = new QRadioButton("&Selected files", GroupBox1);
    SelRadioButton->setObjectName("SelRadioButton");
    AllRadioButton = new QRadioButton("&All files", GroupBox1);
    AllRadioButton->setObjectName("AllRadioButton");
    auto* files = new QVBoxLayout(GroupBox1);
    files->addWidget(SelRadioButton);
    files->addWidget(AllRadioButton);
    // With nothing selected the first choice is greyed and "All files" is checked, so one of the
    // pair is set from the start.
    SelRadioButton->setEnabled(hasSelection);
    (hasSelection ? SelRadioButton : AllRadioButton)->setChecked(true);

    FolderCheckBox = new QCheckBox("&Open the folder after extract", this);
    FolderCheckBox->setObjectName("FolderCheckBox");
    FolderCheckBox->setChecked(true);
    OWCheckBox = new QCheckBox("Overwrite &exist files", this);
    OWCheckBox->setObjectName("OWCheckBox");
    OkBitBtn = new QPushButton("OK", this);
    OkBitBtn->setObjectName("OkBitBtn");
    OkBitBtn->setEnabled(false);
    OkBitBtn->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");
    connect(OkBitBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { (void)SpeedButton1Click(); });
    // This must follow setModel, which gives the view a new selection model; a connection to the
    // earlier one would not see the changes.
    connect(ExtractShellTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { ExtractShellTreeChange(); });

    auto* top = new QHBoxLayout;
    top->addWidget(Label1);
    top->addWidget(PathLabel, 1);
    top->addWidget(SpeedButton1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkBitBtn);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(ExtractShellTree, 1);
    layout->addWidget(GroupBox1);
    layout->addWidget(FolderCheckBox);
    layout->addWidget(OWCheckBox);
    layout->addLayout(buttons);
    resize(420, 480);
    language.TranslateForm(this);
}

QString TISOExtractForm::Folder() const { return folder_; }

void TISOExtractForm::SelectFolder(const QString& path) {
    const QModelIndex index = model_->index(path);
    ExtractShellTree->setCurrentIndex(index);
    ExtractShellTree->scrollTo(index);
    // Called directly as well, because currentChanged is not sent when the index was already the
    // current one.
    ExtractShellTreeChange();
}

// Without a current item the path is empty, which clears folder_ and greys OK. folder_ keeps the
// full path, since the label's text is fitted to the form and cannot be read back.
void TISOExtractForm::ExtractShellTreeChange() {
    const QModelIndex current = ExtractShellTree->currentIndex();
    const QString path = current.isValid() ? model_->filePath(current) : QString();
    folder_ = path;
    SetNameText(PathLabel, path);
    PathLabel->setToolTip(path);
    OkBitBtn->setEnabled(!path.isEmpty());
}

QString TISOExtractForm::SpeedButton1Click() {
    const QModelIndex parent = ExtractShellTree->currentIndex();
    if (!parent.isValid()) return {};
    const QDir folder(model_->filePath(parent));
    QString name = kNewFolderName;
    // With "New Folder" and "New Folder (2)" taken, n = 2 gives the second name, n = 3 gives "New
    // Folder (3)", and the loop stops there because that one is free.
    for (int n = 2; folder.exists(name) && n < kNewFolderTries; ++n) name = QString("%1 (%2)").arg(kNewFolderName).arg(n);
    const QModelIndex made = model_->mkdir(parent, name);
    if (!made.isValid()) return {};
    // Moving the current item also makes the new folder the chosen one, through currentChanged.
    ExtractShellTree->setCurrentIndex(made);
    // An explicit edit call works although the tree has no edit triggers; it does need the model
    // to be writable.
    ExtractShellTree->edit(made);
    return model_->filePath(made);
}

void TISOExtractForm::OfferMp3(const QString& caption) {
    // A second call keeps the first box and its caption.
    if (Mp3CheckBox != nullptr) return;
    Mp3CheckBox = new QCheckBox(caption, this);
    Mp3CheckBox->setObjectName("Mp3CheckBox");
    // The cast relies on the constructor having installed a QVBoxLayout; the box goes directly
    // below the overwrite box.
    auto* box = static_cast<QVBoxLayout*>(layout());
    box->insertWidget(box->indexOf(OWCheckBox) + 1, Mp3CheckBox);
}
