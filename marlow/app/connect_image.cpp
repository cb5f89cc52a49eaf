/*
 * Builds the mount dialog and keeps its list of recent paths in the settings. The constructor
 * fills the combo box from numbered entries, and the edit text then holds the choice, whether
 * typed, picked from the list or put there by the file chooser. Mounting writes the list back and
 * accepts; the caller reads the path with GetImageName.
 */
#include "marlow/app/connect_image.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "marlow/app/dialog_parts.h"
#include "marlow/app/language_forms.h"
#include "marlow/base/settings.h"

namespace {

constexpr const char* kSection = "KnowImages";


}  // namespace

QStringList WithKnownImage(QStringList list, const QString& path) {
    // The comparison is exact, so two spellings of the same path are kept as two entries.
    if (!list.contains(path)) list.prepend(path);
    return list;
}

TfmConnectImage::TfmConnectImage(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("fmConnectImage"));
    setWindowTitle(QStringLiteral("Mount disk image"));
    auto* label = new QLabel(QStringLiteral("Please select the image file to mount:"), this);
    label->setProperty("tag", 10001);
    cbImageName = new QComboBox(this);
    cbImageName->setObjectName(QStringLiteral("cbImageName"));
    cbImageName->setEditable(true);
    cbImageName->setMaxVisibleItems(32);
    cbImageName->setInsertPolicy(QComboBox::NoInsert);
    QPushButton* browse = TaggedButton(this, "btBrowse", "Browse ...", 10002);
    btMount = TaggedButton(this, "btMount", "Mount", 10003);
    btMount->setDefault(true);
    QPushButton* cancel = TaggedButton(this, "btCancel", "Cancel", 10004);
    QPushButton* help = TaggedButton(this, "btHelp", "Help", 10005);
    auto* row = new QHBoxLayout;
    row->addWidget(cbImageName, 1);
    row->addWidget(browse);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btMount);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(row);
    layout->addLayout(buttons);
    // Empty or absent entries are skipped, so a gap in the numbering does not end the list.
    for (int i = 0; i < kKnownImagesKept; ++i) {
        const std::string value = SettingsReadString(kSection, std::to_string(i), "");
        if (!value.empty()) cbImageName->addItem(QString::fromStdString(value));
    }
    // Adding the first item to an empty combo box selects it; clearing the choice makes the dialog
    // open with no path.
    cbImageName->setCurrentIndex(-1);
    cbImageName->setEditText(QString());
    OnBrowse = [this] {
        return QFileDialog::getOpenFileName(this, QString(), QString(), QString::fromLatin1(kDiskImageFilter));
    };
    connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
    connect(btMount, &QPushButton::clicked, this, [this] { Mount(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    FinishForm(this);
}

QString TfmConnectImage::GetImageName() const { return cbImageName->currentText(); }

void TfmConnectImage::Browse() {
    // An unset chooser counts as a cancelled one, and either leaves the edit text alone.
    const QString path = OnBrowse ? OnBrowse() : QString();
    if (path.isEmpty()) return;
    cbImageName->setEditText(path);
    btMount->setFocus();
}

void TfmConnectImage::Mount() {
    // With nothing entered, Mount opens the chooser first; the path is read again below, and if it
    // is still empty the dialog stays open.
    if (GetImageName().isEmpty()) Browse();
    const QString path = GetImageName();
    if (path.isEmpty()) return;
    QStringList list;
    for (int i = 0; i < cbImageName->count(); ++i) list << cbImageName->itemText(i);
    list = WithKnownImage(list, path);
    // With 20 paths known, a new one makes 21, and the loop stops after entry 19, so the last path
    // drops out.
    for (int i = 0; i < list.size() && i < kKnownImagesKept; ++i)
        SettingsWriteString(kSection, std::to_string(i), list[i].toStdString());
    accept();
}
