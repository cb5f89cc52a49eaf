/*
 * Builds a dialog of four tabs, fills it from the stored settings, the associations on disk and
 * the virtual-drive state given to the constructor, and writes the choices back on OK. The pages
 * have to exist before LoadControls runs, as it fills their widgets. OkBtnClick checks the values
 * first and calls Store only when all pass; Cancel leaves without storing. Associations and shell
 * integration are not part of the settings record: they are read from disk and changed only where
 * a tick differs from it. Drive choices leave through the onDrivesChosen callback.
 */
#include "ui/dialogs/configuration_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>
#include <vector>

#include "document/settings.h"
#include "document/virtual_drives.h"
#include "ui/dialogs/configuration_associations.h"
#include "ui/dialogs/convert_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/multi_language.h"

namespace {

// These are tab indexes, used by Refuse to bring up the page at fault, so they must follow the
// order of the addTab calls in the constructor.
enum Page { kGeneral = 0, kAssociations = 1, kAudio = 2, kDrives = 3 };

// Counted in the KB of the spin box: 81920 is 80 × 1024, or 80 MB.
constexpr int kCacheMaximum = 81920;
// With the entry for no drives, the list has 16 items, 0 to 15.
constexpr int kMaxDriveCount = 15;
// CD audio has 75 frames a second. The pause is stored in frames but edited in seconds, so 2
// seconds are kept as 150.
constexpr uint32_t kFramesPerSecond = 75;
// Each rate is also its item's data. A stored rate missing from this table leaves the list without
// a selection, and OK then asks for one.
constexpr uint32_t kBitrates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// The setting holds the position plus one: 1 for Stereo, 2 for Dual Channel, 3 for MONO.
// Reordering the names would change the meaning of stored settings.
constexpr const char* kModes[] = {"Stereo", "Dual Channel", "MONO"};

// The text is what the user sees; the value is what the settings keep, so entries can be moved
// without affecting them.
struct Preset {
    const char* text;
    int value;
};
constexpr Preset kPresets[] = {
    {"No Preset", -1},           {"Normal Quality", 0},    {"Low Quality", 1},       {"High Quality", 2},
    {"Voice Quality", 3},        {"R3Mix Quality", 4},     {"Very High Quality", 5}, {"Preset: Phone", 1000},
    {"Preset: SW", 2000},        {"Preset: AM", 3000},     {"Preset: FM", 4000},     {"Preset: Voice", 5000},
    {"Preset: Radio", 6000},     {"Preset: Tape", 7000},   {"Preset: HIFI", 8000},   {"Preset: CD", 9000},
    {"Preset: Studio", 10000},
};

// Each entry needs its leading dot, because the association code drops the first character when it
// builds a type name.
constexpr const char* kExtensions[] = {".iso", ".bin", ".uif", ".cue", ".mds",     ".mdf", ".ccd", ".img",
                                       ".nrg", ".cif", ".dmg", ".ima", ".vcd",     ".fcd", ".bwt", ".tao",
                                       ".dao", ".cdi", ".vcd", ".lcd", ".vaporcd", ".vc4", ".ncd", ".gcd",
                                       ".gi",  ".p01", ".xa",  ".c2d", ".pdi",     ".daa", ".gbi"};

QCheckBox* Check(QWidget* parent, const char* name, const char* text) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

QComboBox* List(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    return box;
}

}  // namespace

// The array is static: the pointer stays valid for the whole run and is not to be freed.
const char* const* AssociationExtensions(size_t& count) {
    count = std::size(kExtensions);
    return kExtensions;
}

TCorvinConfigurationForm::TCorvinConfigurationForm(QWidget* parent, const CorvinMultiLanguage& language,
                                                   const VirtualDriveState& drives)
    : QDialog(parent), language_(language), driveService_(drives.reached), drives_(drives) {
    setObjectName("CorvinConfigurationForm");
    setWindowTitle("Configuration");
    ConfigPageControl = new QTabWidget(this);
    ConfigPageControl->setObjectName("ConfigPageControl");
    ConfigPageControl->addTab(BuildGeneralPage(), "General");
    ConfigPageControl->addTab(BuildAssociationPage(), "File Associations");
    ConfigPageControl->addTab(BuildAudioPage(), "Audio");
    ConfigPageControl->addTab(BuildDrivePage(), "Virtual CD/DVD Drive");
    // The dialog grows to show every tab rather than hide some behind arrows.
    ConfigPageControl->setUsesScrollButtons(false);
    OkBtn = new QPushButton("OK", this);
    OkBtn->setObjectName("OkBtn");
    OkBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ConfigPageControl);
    layout->addLayout(buttons);
    // OK is not tied to accept directly, since a refused value has to keep the dialog open.
    connect(OkBtn, &QPushButton::clicked, this, &TCorvinConfigurationForm::OkBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    language_.TranslateForm(this);
    ConfigPageControl->setCurrentIndex(kGeneral);
    // Comes after the translation; the texts it adds to the drive list are looked up through Text
    // instead.
    LoadControls();
}

QString TCorvinConfigurationForm::Text(const char* id, const char* english) const {
    return QString::fromStdString(language_.GetString(id, english));
}

// The page is created without a parent; addTab in the constructor takes it over, so the tab widget
// deletes it. The other page builders work the same way.
QWidget* TCorvinConfigurationForm::BuildGeneralPage() {
    auto* page = new QWidget;
    page->setObjectName("GeneralSheet");
    auto* options = new QGroupBox("Options: ", page);
    options->setObjectName("GroupBox1");
    UIFDefaultCheckBox = Check(options, "UIFDefaultCheckBox", "Set UIF as default CD/DVD format.");
    AllocOnceCheckBox = Check(options, "AllocOnceCheckBox", "The same files are only allocated once.");
    KeepHiddenCheckBox = Check(options, "KeepHiddenCheckBox", "Keep Hidden Attributes.");
    EnableShellExtCheckBox = Check(options, "EnableShellExtCheckBox", "Enable Shell integration.");
    EnableCacheCheckBox = Check(options, "EnableCacheCheckBox", "Enable buffer for burning process");
    CacheSizeSpinEdit = new QSpinBox(options);
    CacheSizeSpinEdit->setObjectName("CacheSizeSpinEdit");
    CacheSizeSpinEdit->setRange(0, kCacheMaximum);
    CacheKbLabel = new QLabel("KB", options);
    CacheKbLabel->setObjectName("Label5");
    auto* optionsLayout = new QVBoxLayout(options);
    for (QWidget* w : std::initializer_list<QWidget*>{UIFDefaultCheckBox, AllocOnceCheckBox, KeepHiddenCheckBox,
                                                       EnableShellExtCheckBox})
        optionsLayout->addWidget(w);
    auto* cacheRow = new QHBoxLayout;
    cacheRow->addWidget(EnableCacheCheckBox);
    cacheRow->addWidget(CacheSizeSpinEdit);
    cacheRow->addWidget(CacheKbLabel);
    optionsLayout->addLayout(cacheRow);

    DefaultViewerEdit = new QLineEdit(page);
    DefaultViewerEdit->setObjectName("DefaultViewerEdit");
    // Read-only, so a path arrives by way of the browse button or the stored settings and is not
    // typed.
    DefaultViewerEdit->setReadOnly(true);
    DefaultViewerEdit->setMaxLength(255);
    SpeedButton2 = MakeBrowseButton(page, "SpeedButton2");
    TmpCheckBox = Check(page, "TmpCheckBox", "Use system temporary directory");
    TempLocateEdit = new QLineEdit(page);
    TempLocateEdit->setObjectName("TempLocateEdit");
    TempLocateEdit->setReadOnly(true);
    TempLocateEdit->setMaxLength(255);
    SpeedButton1 = MakeBrowseButton(page, "SpeedButton1");
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Default Viewer:", page), 0, 0);
    grid->addWidget(DefaultViewerEdit, 0, 1);
    grid->addWidget(SpeedButton2, 0, 2);
    grid->addWidget(TmpCheckBox, 1, 0, 1, 3);
    grid->addWidget(TempLocateEdit, 2, 1);
    grid->addWidget(SpeedButton1, 2, 2);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(options);
    layout->addLayout(grid);
    layout->addStretch();

    connect(EnableCacheCheckBox, &QCheckBox::clicked, this, &TCorvinConfigurationForm::EnableCacheCheckBoxClick);
    connect(TmpCheckBox, &QCheckBox::clicked, this, &TCorvinConfigurationForm::TmpCheckBoxClick);
    // A cancelled file dialog returns an empty string, which leaves the present viewer in place.
    connect(SpeedButton2, &QToolButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getOpenFileName(this, QString(), DefaultViewerEdit->text());
        if (!chosen.isEmpty()) DefaultViewerEdit->setText(chosen);
    });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(
            this, "Please choose temporary location", TempLocateEdit->text());
        if (chosen.isEmpty()) return;
        TempLocateEdit->setText(chosen);
        // Without this, Store would see the box ticked and save an empty location instead of the
        // chosen folder. Unticking from code does not emit clicked, so TmpCheckBoxClick is not
        // run.
        TmpCheckBox->setChecked(false);
    });
    return page;
}

QWidget* TCorvinConfigurationForm::BuildAssociationPage() {
    auto* page = new QWidget;
    page->setObjectName("AssociationSheet");
    ExtCheckListBox = new QListWidget(page);
    ExtCheckListBox->setObjectName("ExtCheckListBox");
    BitBtn3 = new QPushButton("Select All", page);
    BitBtn3->setObjectName("BitBtn3");
    BitBtn4 = new QPushButton("Clear All", page);
    BitBtn4->setObjectName("BitBtn4");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn3);
    buttons->addWidget(BitBtn4);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel("Associates:", page));
    layout->addWidget(ExtCheckListBox);
    layout->addLayout(buttons);
    // The lambda holds only the dialog's pointer, so the two connections can keep copies of it
    // after this method returns. It changes ticks alone; files are written by Store.
    const auto setAll = [this](Qt::CheckState state) {
        for (int i = 0; i < ExtCheckListBox->count(); ++i) ExtCheckListBox->item(i)->setCheckState(state);
    };
    connect(BitBtn3, &QPushButton::clicked, this, [setAll] { setAll(Qt::Checked); });
    connect(BitBtn4, &QPushButton::clicked, this, [setAll] { setAll(Qt::Unchecked); });
    return page;
}

QWidget* TCorvinConfigurationForm::BuildAudioPage() {
    auto* page = new QWidget;
    page->setObjectName("AudioSheet");
    auto* group = new QGroupBox("MP3 Encoding Option: ", page);
    group->setObjectName("GroupBox2");
    BitrateComboBox = List(group, "BitrateComboBox");
    ModeComboBox = List(group, "ModeComboBox");
    PresetComboBox = List(group, "PresetComboBox");
    PuaseSpinEdit = new QSpinBox(page);
    PuaseSpinEdit->setObjectName("PuaseSpinEdit");
    // The range in seconds limits the stored pause to 60 × 75 = 4500 frames.
    PuaseSpinEdit->setRange(0, 60);
    CDTextCheckBox = Check(page, "CDTextCheckBox", "Use CD-Text (if available)");
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel("Bitrate:", group), 0, 0);
    grid->addWidget(BitrateComboBox, 0, 1);
    grid->addWidget(new QLabel("Mode:", group), 1, 0);
    grid->addWidget(ModeComboBox, 1, 1);
    grid->addWidget(new QLabel("Preset:", group), 2, 0);
    grid->addWidget(PresetComboBox, 2, 1);
    auto* pauseRow = new QHBoxLayout;
    pauseRow->addWidget(new QLabel("Pause:", page));
    pauseRow->addWidget(PuaseSpinEdit);
    pauseRow->addWidget(new QLabel("Seconds", page));
    pauseRow->addStretch();
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(group);
    layout->addLayout(pauseRow);
    layout->addWidget(CDTextCheckBox);
    layout->addStretch();
    // The number is kept as item data so that loading and storing need not parse "128Kbps".
    for (uint32_t rate : kBitrates) BitrateComboBox->addItem(QString("%1Kbps").arg(rate), rate);
    for (const char* mode : kModes) ModeComboBox->addItem(mode);
    for (const Preset& preset : kPresets) PresetComboBox->addItem(preset.text, preset.value);
    return page;
}

QWidget* TCorvinConfigurationForm::BuildDrivePage() {
    auto* page = new QWidget;
    page->setObjectName("DriveSheet");
    NumDrvLabel = new QLabel("Number of Drives:", page);
    NumDrvLabel->setObjectName("NumDrvLabel");
    // Left empty here: LoadControls fills it, and only if the drive service was reached.
    DriveComboBox = List(page, "DriveComboBox");
    AutomountCheckBox = Check(page, "AutomountCheckBox", "Automount");
    AutoveryifyCheckBox = Check(page, "AutoveryifyCheckBox", "Autoverify");
    StatusLabel = new QLabel("The virtual-drive service (qvdd) does not answer.", page);
    StatusLabel->setObjectName("StatusLabel");
    auto* row = new QHBoxLayout;
    row->addWidget(NumDrvLabel);
    row->addWidget(DriveComboBox, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(row);
    layout->addWidget(AutomountCheckBox);
    layout->addWidget(AutoveryifyCheckBox);
    layout->addWidget(StatusLabel);
    layout->addStretch();
    return page;
}

// Meant to run once, from the constructor: it appends to the drive list and the extension list
// without clearing them, so a second call would double their items.
void TCorvinConfigurationForm::LoadControls() {
    const QuarnellSettings p = LoadSettings();
    UIFDefaultCheckBox->setChecked(p.uifDefault);
    AllocOnceCheckBox->setChecked(p.allocOnce);
    KeepHiddenCheckBox->setChecked(p.keepHidden);
    EnableCacheCheckBox->setChecked(p.enableCache);
    CDTextCheckBox->setChecked(p.cdText);
    // Taken from the desktop file's presence on disk, not from the settings record.
    EnableShellExtCheckBox->setChecked(IsShellExtensionRegistered());
    // A disabled cache shows 0 whatever size is stored. An enabled one is cut to the maximum
    // before the cast: 100000 shows as 81920.
    CacheSizeSpinEdit->setValue(p.enableCache ? static_cast<int>(std::min<uint32_t>(p.cacheKiB, kCacheMaximum)) : 0);
    // Setting a check box from code does not emit clicked, so the size field's enabled state is
    // brought in line by this call.
    EnableCacheCheckBoxClick();
    DefaultViewerEdit->setText(QString::fromStdString(p.defaultViewer));
    // An empty stored location stands for the system's temporary directory; the field then shows
    // that directory's current path.
    TmpCheckBox->setChecked(p.tempLocation.empty());
    TempLocateEdit->setText(p.tempLocation.empty() ? QDir::tempPath() : QString::fromStdString(p.tempLocation));

    // findData gives -1 for an unknown rate, which clears the selection.
    BitrateComboBox->setCurrentIndex(BitrateComboBox->findData(p.mp3Bitrate));
    // Stored modes are one-based: 2 selects index 1, while 0 or 7 selects nothing rather than a
    // wrong entry.
    ModeComboBox->setCurrentIndex(p.mp3Mode >= 1 && p.mp3Mode <= 3 ? static_cast<int>(p.mp3Mode) - 1 : -1);
    // The cast brings a preset stored as 4294967295 back to -1, the value of "No Preset".
    PresetComboBox->setCurrentIndex(PresetComboBox->findData(static_cast<int>(p.mp3Preset)));
    // Integer division drops part seconds: 180 frames show as 2 seconds, and pressing OK stores
    // them as 150.
    PuaseSpinEdit->setValue(static_cast<int>(p.audioPause / kFramesPerSecond));

    StatusLabel->setVisible(!driveService_);
    for (QWidget* w : std::initializer_list<QWidget*>{DriveComboBox, NumDrvLabel, AutomountCheckBox,
                                                       AutoveryifyCheckBox})
        w->setEnabled(driveService_);
    // Without the service the drive list stays empty and its selection stays -1, which is why
    // OkBtnClick and Store test driveService_ too.
    if (driveService_) {
        const int current = static_cast<int>(drives_.drives.size());
        DriveComboBox->addItem(Text("228", "Disable"), 0);
        for (int n = 1; n <= kMaxDriveCount; ++n)
            DriveComboBox->addItem((n == 1 ? Text("229", "%d Drive") : Text("230", "%d Drives"))
                                       .replace("%d", QString::number(n)),
                                   n);
        // "Disable" is item 0, so an item's index equals its number of drives. More drives than
        // the list offers select nothing, and OK asks for a choice.
        DriveComboBox->setCurrentIndex(current <= kMaxDriveCount ? current : -1);
        AutomountCheckBox->setChecked(drives_.autoMount);
        AutoveryifyCheckBox->setChecked(drives_.autoVerify);
    }

    size_t count = 0;
    const char* const* extensions = AssociationExtensions(count);
    for (size_t i = 0; i < count; ++i) {
        // Giving the list as parent both appends the item and hands over its ownership.
        auto* item = new QListWidgetItem(extensions[i], ExtCheckListBox);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Each query reads the user's defaults again, so the ticks show the state on disk as the
        // dialog opens.
        item->setCheckState(IsFileAssociated(extensions[i]) ? Qt::Checked : Qt::Unchecked);
    }
}

void TCorvinConfigurationForm::EnableCacheCheckBoxClick() {
    const bool on = EnableCacheCheckBox->isChecked();
    CacheSizeSpinEdit->setEnabled(on);
    CacheKbLabel->setEnabled(on);
}

// Unticking changes nothing here: the path stays in the field and is then stored as an explicit
// location.
void TCorvinConfigurationForm::TmpCheckBoxClick() {
    if (TmpCheckBox->isChecked()) TempLocateEdit->setText(QDir::tempPath());
}

// Shows the message first, then switches to the page and focuses the control, so the user lands
// there once the box is closed. It returns false in every case, so that it can end a condition in
// OkBtnClick.
bool TCorvinConfigurationForm::Refuse(const char* id, const char* english, int page, QWidget* control) {
    ShowMessageBox(this, QMessageBox::Critical, Text("2", "ERROR"), Text(id, english), QMessageBox::Ok);
    ConfigPageControl->setCurrentIndex(page);
    control->setFocus();
    return false;
}

void TCorvinConfigurationForm::OkBtnClick() {
    // Checked even when the system directory is ticked, since the field shows that path as well.
    const QString temp = TempLocateEdit->text();
    // Each line reads "the value is fine, or refuse it", and && stops at the first refusal, so the
    // user sees one message at a time. The empty path is tested before isDir to get its own
    // message, and the drive count is tested only when the service was reached.
    const bool passed =
        (!(EnableCacheCheckBox->isChecked() && CacheSizeSpinEdit->value() == 0) ||
         Refuse("231", "Buffer size for burning process can't be zero!", kGeneral, CacheSizeSpinEdit)) &&
        (!temp.isEmpty() ||
         Refuse("232", "You must choose temporary location for saving temporary files!", kGeneral, TempLocateEdit)) &&
        (QFileInfo(temp).isDir() ||
         Refuse("233", "You must choose a valid directory for saving temporary files!", kGeneral, TempLocateEdit)) &&
        (!DefaultViewerEdit->text().isEmpty() ||
         Refuse("234", "You must choose default viewer !", kGeneral, DefaultViewerEdit)) &&
        (BitrateComboBox->currentIndex() >= 0 ||
         Refuse("235", "You must choose MP3 bitrate !", kAudio, BitrateComboBox)) &&
        (ModeComboBox->currentIndex() >= 0 || Refuse("236", "You must choose MP3 Mode !", kAudio, ModeComboBox)) &&
        (PresetComboBox->currentIndex() >= 0 ||
         Refuse("237", "You must choose MP3 preset!", kAudio, PresetComboBox)) &&
        (!driveService_ || DriveComboBox->currentIndex() >= 0 ||
         Refuse("238", "You must choose number of virtual drives!", kDrives, DriveComboBox));
    if (!passed) return;
    Store();
    accept();
}

// Relies on the checks in OkBtnClick: with no selection, currentData would turn into 0 and be
// stored as a rate or preset.
void TCorvinConfigurationForm::Store() {
    // Starts from the settings in force, so fields this dialog does not show keep their values.
    QuarnellSettings p = CurrentSettings();
    p.uifDefault = UIFDefaultCheckBox->isChecked();
    p.allocOnce = AllocOnceCheckBox->isChecked();
    p.keepHidden = KeepHiddenCheckBox->isChecked();
    p.enableCache = EnableCacheCheckBox->isChecked();
    p.cacheKiB = static_cast<uint32_t>(CacheSizeSpinEdit->value());
    // Compared with the disk first, so that an unchanged tick neither rewrites nor removes the
    // desktop file.
    if (EnableShellExtCheckBox->isChecked() != IsShellExtensionRegistered())
        RegisterShellExtension(EnableShellExtCheckBox->isChecked());
    p.defaultViewer = DefaultViewerEdit->text().toStdString();
    // Stored empty for the system directory, so a later run follows that directory if it changes,
    // instead of today's path.
    p.tempLocation = TmpCheckBox->isChecked() ? std::string() : TempLocateEdit->text().toStdString();
    for (int i = 0; i < ExtCheckListBox->count(); ++i) {
        const QListWidgetItem* item = ExtCheckListBox->item(i);
        const bool on = item->checkState() == Qt::Checked;
        // Only differing ticks are applied; pressing OK without changes rewrites no association.
        if (on != IsFileAssociated(item->text())) SetFileAssociation(item->text(), on);
    }
    p.mp3Bitrate = BitrateComboBox->currentData().toUInt();
    // Back to the one-based form: index 0, Stereo, is stored as 1.
    p.mp3Mode = static_cast<uint32_t>(ModeComboBox->currentIndex() + 1);
    // "No Preset" is -1 and wraps to 4294967295 in the unsigned field; LoadControls casts it back.
    p.mp3Preset = static_cast<uint32_t>(PresetComboBox->currentData().toInt());
    p.cdText = CDTextCheckBox->isChecked();
    p.audioPause = static_cast<uint32_t>(PuaseSpinEdit->value()) * kFramesPerSecond;
    // Without the service the drive controls were never filled, so their values are not passed on.
    // The callback is optional.
    if (driveService_) {
        if (onDrivesChosen)
            onDrivesChosen(DriveComboBox->currentData().toUInt(), AutoveryifyCheckBox->isChecked(),
                           AutomountCheckBox->isChecked());
    }
    // The engine takes the choices for this run even when the store refuses
    // them, as it always has.
    (void)StoreSettings(p);
    // Called after each store, whether or not the viewer differs, and placed last so that the
    // listener runs once the new settings have been handed over.
    if (onViewerChanged) onViewerChanged();
}
