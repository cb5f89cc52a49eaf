/*
 * Asks for an image file and a range of sectors, and holds the answer for the caller. The file
 * name lives in its edit, which SetFileName, the chooser and typing all change. The sector range
 * is worked out only when Save is clicked: SaveClick checks the name, asks before replacing a
 * file, turns the chosen area into a first sector and a count, and accepts. A failed check returns
 * early and leaves the dialog open, so the range is meaningful only after acceptance.
 */
#include "marlow/app/create_image.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "marlow/app/dialog_parts.h"
#include "marlow/app/language_forms.h"
#include "marlow/app/window_helpers.h"
#include "marlow/base/messages.h"
#include "marlow/base/text_format.h"

namespace {




}  // namespace

TfmCreateImage::TfmCreateImage(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("fmCreateImage"));
    setWindowTitle(QStringLiteral("Create image"));
    auto* label = new QLabel(QStringLiteral("Please specify the image file name:"), this);
    label->setProperty("tag", 10001);
    edFileName = new QLineEdit(this);
    edFileName->setObjectName(QStringLiteral("edFileName"));
    QPushButton* browse = TaggedButton(this, "btBrowse", "Browse ...", 10002);
    auto* area = new QGroupBox(QStringLiteral(" Area "), this);
    area->setObjectName(QStringLiteral("gbArea"));
    area->setProperty("tag", 10003);
    rbEntire = TaggedRadio(area, "rbEntire", "Entire disk contents", 10004);
    rbBootSector = TaggedRadio(area, "rbBootSector", "Boot sector (first 512 bytes)", 10005);
    rbRegion = TaggedRadio(area, "rbRegion", "Selected region", 10006);
    rbEntire->setChecked(true);
    edStart = new QLineEdit(QStringLiteral("0"), area);
    edStart->setObjectName(QStringLiteral("edStart"));
    edSize = new QLineEdit(QStringLiteral("0"), area);
    edSize->setObjectName(QStringLiteral("edSize"));
    auto* region = new QFormLayout;
    auto* startLabel = new QLabel(QStringLiteral("Begin from sector"), area);
    startLabel->setProperty("tag", 10007);
    auto* sizeLabel = new QLabel(QStringLiteral("Sectors count"), area);
    sizeLabel->setProperty("tag", 10008);
    region->addRow(startLabel, edStart);
    region->addRow(sizeLabel, edSize);
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->addWidget(rbEntire);
    areaLayout->addWidget(rbBootSector);
    areaLayout->addWidget(rbRegion);
    areaLayout->addLayout(region);
    btSave = TaggedButton(this, "btSave", "Save", 10009);
    btSave->setDefault(true);
    QPushButton* cancel = TaggedButton(this, "btCancel", "Cancel", 10010);
    QPushButton* help = TaggedButton(this, "btHelp", "Help", 10011);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(edFileName, 1);
    nameRow->addWidget(browse);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btSave);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(nameRow);
    layout->addWidget(area);
    layout->addLayout(buttons);

    OnBrowse = [this](const QString& proposed) {
        // The chooser does not ask about overwriting because SaveClick does; otherwise the user
        // would be asked twice, and a typed name still needs the question.
        return QFileDialog::getSaveFileName(this, QString(), proposed, QString::fromLatin1(kDiskImageFilter), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    // Changing the choice toggles two buttons, so AreaChanged may run twice; it only reads the
    // current state, which makes that harmless.
    for (QRadioButton* b : {rbEntire, rbBootSector, rbRegion})
        connect(b, &QRadioButton::toggled, this, [this] { AreaChanged(); });
    connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
    connect(btSave, &QPushButton::clicked, this, [this] { SaveClick(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The default button was checked before the signals were connected, so the sector edits get
    // their first disabled state here.
    AreaChanged();
    FinishForm(this);
}

void TfmCreateImage::SetFileName(const QString& name) { edFileName->setText(name); }

QString TfmCreateImage::FileName() const { return edFileName->text(); }

void TfmCreateImage::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The flag is set only when the chooser is really scheduled, so showing the dialog again does
    // not reopen it.
    if (shown_ || !BrowseOnShow) return;
    shown_ = true;
    // After the dialog is up, so the chooser opens over it.
    QTimer::singleShot(0, this, [this] { Browse(); });
}

void TfmCreateImage::AreaChanged() {
    const bool region = rbRegion->isChecked();
    edStart->setEnabled(region);
    edSize->setEnabled(region);
}

void TfmCreateImage::Browse() {
    const QString chosen = OnBrowse ? OnBrowse(FileName()) : QString();
    // A cancelled chooser keeps the name already in the edit.
    if (chosen.isEmpty()) return;
    SetFileName(chosen);
    btSave->setFocus();
}

void TfmCreateImage::SaveClick() {
    const QString name = FileName();
    // A bare name such as "disk.dsk" has no folder and is refused; "/tmp/disk.dsk" passes.
    if (!name.contains(QLatin1Char('/'))) {
        ShowMessageBox(FormatStr(GetMessageText(27).c_str(), name.toStdString().c_str()), "", QMessageBox::Warning);
        return;
    }
    // This also covers a name picked in the chooser. Any answer but Yes goes back to the dialog
    // with nothing changed.
    if (QFileInfo::exists(name)) {
        const std::string question = name.toStdString() + " already exists.\n\rDo you want to replace it?";
        if (ShowMessageBox(question, "Save As", QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) !=
            QMessageBox::Yes)
            return;
    }
    if (rbEntire->isChecked()) {
        firstSector_ = 0;
        // A count of -1 stands for everything up to the end, so the dialog needs no disk size.
        sectorCount_ = -1;
    } else if (rbBootSector->isChecked()) {
        firstSector_ = 0;
        sectorCount_ = 1;
    } else {
        bool okStart = false;
        bool okSize = false;
        // Blanks around a number are accepted, but an empty edit or one such as "12x" fails the
        // conversion.
        const qlonglong start = edStart->text().trimmed().toLongLong(&okStart);
        const qlonglong size = edSize->text().trimmed().toLongLong(&okSize);
        if (!okStart || !okSize) {
            // When both edits are bad, the start is the one reported.
            const QString bad = okStart ? edSize->text() : edStart->text();
            ShowMessageBox("'" + bad.toStdString() + "' is not a valid integer value", "Error", QMessageBox::Critical);
            return;
        }
        // Sector 0 is a valid start, but a region needs at least one sector. A start of 63 with a
        // size of 2048 covers sectors 63 to 2110. The end is not compared with the disk here.
        if (start < 0 || size < 1) {
            ShowMessageBox(GetMessageText(133), "Error", QMessageBox::Critical);
            return;
        }
        // Both values are stored only after both have passed, so a refused region leaves the
        // earlier range untouched.
        firstSector_ = start;
        sectorCount_ = size;
    }
    accept();
}
