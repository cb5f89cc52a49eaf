/*
 * Edits the properties of an image in three pages: volume texts, file systems with their serial
 * numbers, and name options. FormCreate loads properties_ into the controls, ConnectRules keeps
 * the boxes consistent while the user clicks, and BitBtn1Click writes the controls back before
 * accepting. One set of text edits serves both the ISO 9660 and the Joliet record; shownMode_ says
 * which of them the edits hold, so it has to change together with their contents. StoreVolumeText
 * and VolumeTextOf translate between those edits and the fixed-width fields of the records.
 */
#include "ui/dialogs/image_prop_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstring>

#include "ui/dialogs/message_box.h"
#include "ui/language/multi_language.h"

namespace {

// The same index runs through Edits, kTextEdits and kVolumeTextSlots, so a field added or moved in
// one must be added or moved in the others.
constexpr int kTextFields = 9;
// The one field kept as single bytes in the Joliet record too, where the other eight are UTF-16.
constexpr int kSystemIdSlot = 1;
// The modes are also the positions of the two items in ISOModeComboBox.
constexpr int kModeIso = 0;
constexpr int kModeJoliet = 1;
constexpr uint32_t kLevel1 = 0, kLevel2 = 1, kLevel1999 = 2;
constexpr uint32_t kUpperCase = 0, kKeepCase = 1, kLowerCase = 2;
// 2^32 - 1, which a double holds exactly.
constexpr double kMaxSerial = 4294967295.0;

struct TextEdit {
    const char* name;
    const char* caption;
};
constexpr TextEdit kTextEdits[kTextFields] = {
    {"VolEdit", "Volume Label"},          {"SysIdEdit", "System Identifier"},  {"VolSetEdit", "Volume Set"},
    {"PubEdit", "Publisher"},             {"DataPreEdit", "Data Preparer"},    {"AppIdEdit", "Application"},
    {"CopyrightEdit", "Copyright File"}, {"AbsFileEdit", "Abstract File"},    {"BibGraphEdit", "Bibliographic File"},
};

// Returns the widget with its own type, so that creating, naming and assigning it fit in one
// expression.
template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

}  // namespace

// Fills a fixed-width field with as many whole characters as fit and leaves zeros behind them. A
// text that fills the field has no terminator, so readers must stop at width. Copying ends at the
// first character that does not fit, even if a later one would: with a width of 11, ten ASCII
// letters followed by "é" store ten bytes, because the two of "é" would make twelve.
void StoreVolumeText(uint8_t* field, int width, const QString& text, bool utf16) {
    std::memset(field, 0, static_cast<size_t>(width));
    int used = 0;
    // Character by character, so a field never ends inside one.
    for (qsizetype at = 0; at < text.size();) {
        // A surrogate pair is taken as one character of two units. In a 32-byte UTF-16 field, 15
        // letters use 30 bytes; a pair after them needs four more, so it is left out whole. A high
        // surrogate at the very end of the text counts as one unit.
        const qsizetype units = text.at(at).isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(at, units);
        at += units;
        QByteArray bytes;
        if (utf16) {
            for (QChar unit : character) {
                // High byte first, whatever the machine's own order: "A" is stored as 00 41.
                bytes.append(static_cast<char>(unit.unicode() >> 8));
                bytes.append(static_cast<char>(unit.unicode() & 0xFF));
            }
        } else {
            bytes = character.toUtf8();
        }
        if (used + bytes.size() > width) break;
        std::memcpy(field + used, bytes.constData(), static_cast<size_t>(bytes.size()));
        used += static_cast<int>(bytes.size());
    }
}

// Reads a field back up to its first zero or its full width, then drops trailing spaces, so that a
// field padded with spaces shows just its text. Spaces typed at the end of a text are therefore
// lost on the next reading.
QString VolumeTextOf(const uint8_t* field, int width, bool utf16) {
    QString text;
    if (utf16) {
        // Stops before an odd last byte, which cannot form a unit.
        for (int at = 0; at + 1 < width; at += 2) {
            const char16_t unit = static_cast<char16_t>((field[at] << 8) | field[at + 1]);
            if (unit == 0) break;
            text.append(QChar(unit));
        }
    } else {
        // The length is bounded by the width because a full field has no zero to stop at.
        text = QString::fromUtf8(reinterpret_cast<const char*>(field), static_cast<qsizetype>(strnlen(reinterpret_cast<const char*>(field), static_cast<size_t>(width))));
    }
    while (text.endsWith(' ')) text.chop(1);
    return text;
}

TCorvinPropertyForm::TCorvinPropertyForm(QWidget* parent, const CorvinMultiLanguage& language,
                                         const ImageProperties& properties)
    : QDialog(parent), language_(language), properties_(properties) {
    setObjectName("CorvinPropertyForm");
    setWindowTitle("Properties");
    auto* tabs = new QTabWidget(this);
    auto* labelPage = Named(new QWidget(tabs), "TabSheet1");
    auto* isoPage = Named(new QWidget(tabs), "TabSheet2");
    auto* optimizePage = Named(new QWidget(tabs), "TabSheet3");
    tabs->addTab(labelPage, "Label");
    tabs->addTab(isoPage, "ISO");
    tabs->addTab(optimizePage, "Optimize");
    BuildLabelPage(labelPage);
    BuildIsoPage(isoPage);
    BuildOptimizePage(optimizePage);
    BitBtn1 = Named(new QPushButton("OK", this), "BitBtn1");
    BitBtn2 = Named(new QPushButton("Cancel", this), "BitBtn2");
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addLayout(buttons);
    // The order of these three calls matters. FormCreate appends the serial numbers to captions
    // that must already be translated, and it relies on the connected rules to bring the other
    // controls in line with each box it sets.
    language_.TranslateForm(this);
    ConnectRules();
    FormCreate();
}

void TCorvinPropertyForm::BuildLabelPage(QWidget* page) {
    auto* form = new QFormLayout(page);
    ISOModeComboBox = Named(new QComboBox(page), "ISOModeComboBox");
    // The items stand in the order of kModeIso and kModeJoliet, as the current index is read as
    // the mode.
    ISOModeComboBox->addItems({"ISO9660", "Joliet"});
    form->addRow(ISOModeComboBox);
    for (int field = 0; field < kTextFields; ++field) {
        Edits[field] = Named(new QLineEdit(page), kTextEdits[field].name);
        form->addRow(kTextEdits[field].caption, Edits[field]);
    }
    SameCheckBox = Named(new QCheckBox("Also use the ISO9660 text  for Joliet", page), "SameCheckBox");
    form->addRow(SameCheckBox);
}

void TCorvinPropertyForm::BuildIsoPage(QWidget* page) {
    auto* grid = new QGridLayout(page);
    int row = 0;
    // Adds one check box a row, with an optional note beside it; row is shared with the groups
    // added further down.
    auto box = [&](const char* name, const char* caption, const char* note) {
        auto* made = Named(new QCheckBox(caption, page), name);
        grid->addWidget(made, row, 0);
        if (note) grid->addWidget(new QLabel(note, page), row, 1);
        ++row;
        return made;
    };
    ISOCheckBox = box("ISOCheckBox", "ISO 9660", nullptr);
    JolietCheckBox = box("JolietCheckBox", "Joliet", "Secondary Volume Descriptor and directories using Unicode");
    RRCheckBox = box("RRCheckBox", "Rock Ridge", nullptr);
    UDFCheckBox = box("UDFCheckBox", "UDF", "Universal Disk Format");
    HFSCheckBox = box("HFSCheckBox", "Apple HFS", nullptr);
    HFSPlusCheckBox = box("HFSPlusCheckBox", "Apple HFS+", nullptr);
    XBDVDCheckBox = box("XBDVDCheckBox", "XBOX DVD Filesystem", nullptr);
    PSPUMDCheckBox = box("PSPUMDCheckBox", "PSP UMD", nullptr);
    // Hidden from the user, but still set from the properties, bound by the rules and read back on
    // OK.
    PSPUMDCheckBox->setVisible(false);
    // Radio buttons exclude each other within one parent. The levels get a parent of their own, so
    // that choosing a level does not clear a serial number choice on the same page.
    auto* levels = new QWidget(page);
    auto* levelLayout = new QVBoxLayout(levels);
    ISOLeve1RadioButton = Named(new QRadioButton("ISO Level 1 (DOS: Max. of 11 = 8 + 3 chars)", levels), "ISOLeve1RadioButton");
    ISOLevel2RadioButton = Named(new QRadioButton("ISO Level 2 (Windows/Unix: Max. of 31 chars)", levels), "ISOLevel2RadioButton");
    V2RadioButton = Named(new QRadioButton("ISO 9660:1999 v2 (Max. of 207)", levels), "V2RadioButton");
    for (QRadioButton* level : {ISOLeve1RadioButton, ISOLevel2RadioButton, V2RadioButton}) levelLayout->addWidget(level);
    grid->addWidget(levels, row++, 0, 1, 2);
    // Builds the controls for one descriptor's serial number and stores them in the matching
    // members. Each call makes its own group widget, which keeps the two pairs of radio buttons
    // independent.
    auto serial = [&](bool primary) {
        auto* group = new QWidget(page);
        auto* layout = new QGridLayout(group);
        auto* check = Named(new QCheckBox(primary ? "Correct the serial number of  Primary Volume Descriptor"
                                                  : "Correct the serial number of  Secondary Volume Descriptor", group),
                            primary ? "SNPriCheckBox" : "SNSVDCheckBox");
        auto* keep = Named(new QRadioButton("Keep serial number with original value.", group),
                           primary ? "KeepPriRadioButton" : "KeepSVDRadioButton");
        auto* number = Named(new QRadioButton("Keep serial nunber with ", group),
                             primary ? "KeepPriNumRadioButton" : "KeepSVDNumRadioButton");
        // The whole unsigned 32-bit range: an integer spin box stops at 2^31 - 1.
        auto* value = Named(new QDoubleSpinBox(group), primary ? "SNPriValueSpinEdit" : "SNSVDValueSpinEdit");
        value->setDecimals(0);
        value->setRange(0, kMaxSerial);
        layout->addWidget(check, 0, 0, 1, 2);
        layout->addWidget(keep, 1, 0, 1, 2);
        layout->addWidget(number, 2, 0);
        layout->addWidget(value, 2, 1);
        grid->addWidget(group, row++, 0, 1, 2);
        (primary ? SNPriCheckBox : SNSVDCheckBox) = check;
        (primary ? KeepPriRadioButton : KeepSVDRadioButton) = keep;
        (primary ? KeepPriNumRadioButton : KeepSVDNumRadioButton) = number;
        (primary ? SNPriValueSpinEdit : SNSVDValueSpinEdit) = value;
    };
    serial(true);
    serial(false);
}

void TCorvinPropertyForm::BuildOptimizePage(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    OnceAllocCheckBox = Named(new QCheckBox("The same files are only allocated once.", page), "OnceAllocCheckBox");
    layout->addWidget(OnceAllocCheckBox);
    layout->addWidget(new QLabel("This optimization will slow the speed of saving iso file.", page));
    // Gives the three name cases a parent of their own, which makes them one exclusive set.
    auto* cases = new QWidget(page);
    auto* caseLayout = new QVBoxLayout(cases);
    CapitalRadioButton = Named(new QRadioButton("Convert to uppercase", cases), "CapitalRadioButton");
    KRadioButton = Named(new QRadioButton("Keep the original file name", cases), "KRadioButton");
    LCRadioButton = Named(new QRadioButton("Convert to lowercase", cases), "LCRadioButton");
    for (QRadioButton* button : {CapitalRadioButton, KRadioButton, LCRadioButton}) caseLayout->addWidget(button);
    layout->addWidget(cases);
    layout->addStretch(1);
}

// Qt emits toggled only when a box really changes, and this is what ends the cascades. Ticking
// HFS+ while HFS is on unticks HFS; the handler of HFS then runs with on false and returns at
// once.
void TCorvinPropertyForm::ConnectRules() {
    // Setting a box runs its rule, as a click would, so the rules cascade.
    connect(ISOCheckBox, &QCheckBox::toggled, this, [this] { IsoRule(); });
    connect(JolietCheckBox, &QCheckBox::toggled, this, [this] { JolietRule(); });
    connect(RRCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) return;
        ISOCheckBox->setChecked(true);
        PSPUMDCheckBox->setChecked(false);
    });
    connect(UDFCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) return;
        XBDVDCheckBox->setChecked(false);
        PSPUMDCheckBox->setChecked(false);
    });
    connect(HFSCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) return;
        for (QCheckBox* off : {XBDVDCheckBox, PSPUMDCheckBox, HFSPlusCheckBox}) off->setChecked(false);
    });
    connect(HFSPlusCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) return;
        for (QCheckBox* off : {XBDVDCheckBox, PSPUMDCheckBox, HFSCheckBox}) off->setChecked(false);
    });
    connect(XBDVDCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) return;
        // Joliet and Rock Ridge are missing from this list because IsoRule unticks them once ISO
        // 9660 is off.
        for (QCheckBox* off : {ISOCheckBox, UDFCheckBox, PSPUMDCheckBox, HFSCheckBox, HFSPlusCheckBox})
            off->setChecked(false);
        // Needed when ISO 9660 was off already: unticking it then emits nothing, and its rule
        // would not run.
        IsoRule();
    });
    connect(PSPUMDCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) return;
        ISOCheckBox->setChecked(true);
        for (QCheckBox* off : {JolietCheckBox, RRCheckBox, UDFCheckBox, XBDVDCheckBox, HFSCheckBox, HFSPlusCheckBox})
            off->setChecked(false);
        // Called directly because boxes that already had the wanted state emitted nothing above.
        IsoRule();
        JolietRule();
    });
    connect(SameCheckBox, &QCheckBox::toggled, this, [this] { EnableEdits(); });
    connect(ISOModeComboBox, &QComboBox::currentIndexChanged, this, [this] { ISOModeComboBoxChange(); });
    // The radio buttons are watched as well as the check box, since the number field is enabled
    // only while its own radio button is chosen.
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(SNPriCheckBox), static_cast<QAbstractButton*>(KeepPriRadioButton),
                                    static_cast<QAbstractButton*>(KeepPriNumRadioButton)})
        connect(button, &QAbstractButton::toggled, this, [this] { SerialRule(true); });
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(SNSVDCheckBox), static_cast<QAbstractButton*>(KeepSVDRadioButton),
                                    static_cast<QAbstractButton*>(KeepSVDNumRadioButton)})
        connect(button, &QAbstractButton::toggled, this, [this] { SerialRule(false); });
}

// Loads the controls from properties_. The rules are live meanwhile, so the order of the boxes
// decides which setting wins when the stored ones conflict: with both iso9660On and xboxOn set,
// the XBOX box comes later and unticks ISO 9660.
void TCorvinPropertyForm::FormCreate() {
    // Set before the boxes, as their rules reach EnableEdits and ISOModeComboBoxChange, which both
    // read it.
    shownMode_ = kModeIso;
    ShowRecord(kModeIso);
    const FileSystemSet& fs = properties_.fileSystems;
    const VolumeIdOptions& id = properties_.idOptions;
    SameCheckBox->setChecked(id.jolietUsesIsoTexts != 0);
    JolietCheckBox->setChecked(fs.jolietOn != 0);
    RRCheckBox->setChecked(fs.rockRidgeOn);
    EnableEdits();
    // Comes after Joliet and Rock Ridge, which tick this box themselves. If ISO 9660 is stored as
    // off, unticking it here takes both of them off again.
    ISOCheckBox->setChecked(fs.iso9660On);
    UDFCheckBox->setChecked(fs.udfOn);
    XBDVDCheckBox->setChecked(fs.xboxOn);
    PSPUMDCheckBox->setChecked(fs.pspOn);
    HFSCheckBox->setChecked(fs.hfsOn);
    HFSPlusCheckBox->setChecked(fs.hfsPlusOn);
    // A level other than 0 or 1 selects the third button.
    const uint32_t level = properties_.names.isoLevel;
    (level == kLevel1 ? ISOLeve1RadioButton : level == kLevel2 ? ISOLevel2RadioButton : V2RadioButton)->setChecked(true);
    SNPriCheckBox->setChecked(id.correctPvdSerial != 0);
    SNSVDCheckBox->setChecked(id.correctSvdSerial != 0);
    (id.keepPvdSerial ? KeepPriRadioButton : KeepPriNumRadioButton)->setChecked(true);
    (id.keepSvdSerial ? KeepSVDRadioButton : KeepSVDNumRadioButton)->setChecked(true);
    SNPriValueSpinEdit->setValue(id.pvdSerial);
    SNSVDValueSpinEdit->setValue(id.svdSerial);
    SerialRule(true);
    SerialRule(false);
    // Shows properties_.pvdSerial, while the field beside the other radio button holds the
    // separate number from idOptions.
    KeepPriRadioButton->setText(KeepPriRadioButton->text() + QString("SN: %1").arg(properties_.pvdSerial));
    KeepSVDRadioButton->setText(KeepSVDRadioButton->text() + QString("SN: %1").arg(properties_.svdSerial));
    // A box that started unticked and stayed so has emitted nothing; these calls disable the
    // controls that depend on it.
    IsoRule();
    JolietRule();
    OnceAllocCheckBox->setChecked(properties_.allocOnce);
    // A value other than kKeepCase or kLowerCase selects uppercase.
    const uint32_t nameCase = properties_.names.nameCase;
    (nameCase == kKeepCase ? KRadioButton : nameCase == kLowerCase ? LCRadioButton : CapitalRadioButton)->setChecked(true);
}

void TCorvinPropertyForm::ShowRecord(int mode) {
    const uint8_t* record = mode == kModeJoliet ? properties_.texts.jolietTexts : properties_.texts.pvdTexts;
    for (int field = 0; field < kTextFields; ++field) {
        const VolumeTextSlot& slot = kVolumeTextSlots[field];
        // Has to match the choice made in StoreRecord, or a field would be read in another
        // encoding than it was written in.
        const bool utf16 = mode == kModeJoliet && field != kSystemIdSlot;
        Edits[field]->setText(VolumeTextOf(record + slot.recordOffset, slot.fieldWidth, utf16));
        // Limits by what the field stores; storing cuts between characters.
        Edits[field]->setMaxLength(utf16 ? slot.fieldWidth / 2 : slot.fieldWidth);
        // A text longer than its box shows from its start, not its end.
        Edits[field]->setCursorPosition(0);
    }
}

// Writes the edits into the record of the given mode. That is normally the mode on show;
// BitBtn1Click passes the other one on purpose, to copy the ISO 9660 texts into the Joliet record.
void TCorvinPropertyForm::StoreRecord(int mode) {
    uint8_t* record = mode == kModeJoliet ? properties_.texts.jolietTexts : properties_.texts.pvdTexts;
    for (int field = 0; field < kTextFields; ++field) {
        const VolumeTextSlot& slot = kVolumeTextSlots[field];
        // The two bytes after each field stay zero.
        std::memset(record + slot.recordOffset, 0, static_cast<size_t>(slot.size));
        StoreVolumeText(record + slot.recordOffset, slot.fieldWidth, Edits[field]->text(),
                        mode == kModeJoliet && field != kSystemIdSlot);
    }
}

void TCorvinPropertyForm::ISOModeComboBoxChange() {
    // An index other than Joliet's, including -1 for no selection, counts as ISO 9660.
    const int mode = ISOModeComboBox->currentIndex() == kModeJoliet ? kModeJoliet : kModeIso;
    if (mode == shownMode_) return;
    // The edits are saved under the old mode before ShowRecord overwrites them; otherwise what the
    // user typed would be lost. EnableEdits follows the change of shownMode_ because it reads it.
    StoreRecord(shownMode_);
    ShowRecord(mode);
    shownMode_ = mode;
    EnableEdits();
}

void TCorvinPropertyForm::EnableEdits() {
    // The ISO 9660 texts can be edited at any time. The Joliet ones are locked while SameCheckBox
    // is ticked, since OK replaces them with the ISO 9660 texts.
    const bool on = shownMode_ == kModeIso || !SameCheckBox->isChecked();
    for (QLineEdit* edit : Edits) edit->setEnabled(on);
}

// Ticked, ISO 9660 excludes XBOX and frees the primary serial number controls. Unticked, it takes
// along Joliet, Rock Ridge and PSP, each of which ticks ISO 9660 when switched on.
void TCorvinPropertyForm::IsoRule() {
    const bool on = ISOCheckBox->isChecked();
    if (on) {
        XBDVDCheckBox->setChecked(false);
        // Enabled before SerialRule runs, because that reads the enabled state of the check box.
        SNPriCheckBox->setEnabled(true);
        SerialRule(true);
        return;
    }
    JolietCheckBox->setChecked(false);
    RRCheckBox->setChecked(false);
    for (QWidget* control : {static_cast<QWidget*>(SNPriCheckBox), static_cast<QWidget*>(KeepPriRadioButton),
                             static_cast<QWidget*>(KeepPriNumRadioButton), static_cast<QWidget*>(SNPriValueSpinEdit)})
        control->setEnabled(false);
    PSPUMDCheckBox->setChecked(false);
}

void TCorvinPropertyForm::JolietRule() {
    const bool on = JolietCheckBox->isChecked();
    if (on) {
        // Joliet needs ISO 9660, so ticking it ticks that box too, which runs IsoRule before the
        // lines below.
        ISOCheckBox->setChecked(true);
        ISOModeComboBox->setEnabled(true);
        SameCheckBox->setEnabled(true);
        SNSVDCheckBox->setEnabled(true);
        SerialRule(false);
        PSPUMDCheckBox->setChecked(false);
        return;
    }
    // Going back to ISO 9660 first runs ISOModeComboBoxChange, which stores the Joliet texts and
    // shows the others. Disabling the combo box alone could leave the edits on the Joliet record
    // with no way to switch back.
    ISOModeComboBox->setCurrentIndex(kModeIso);
    for (QWidget* control : {static_cast<QWidget*>(ISOModeComboBox), static_cast<QWidget*>(SameCheckBox),
                             static_cast<QWidget*>(SNSVDCheckBox), static_cast<QWidget*>(KeepSVDRadioButton),
                             static_cast<QWidget*>(KeepSVDNumRadioButton), static_cast<QWidget*>(SNSVDValueSpinEdit)})
        control->setEnabled(false);
}

// Derives the state of one serial number group from its check box and radio buttons. With the box
// ticked and the original value kept, both radio buttons are enabled and the number field is not;
// choosing the second radio button enables the field.
void TCorvinPropertyForm::SerialRule(bool primary) {
    QCheckBox* check = primary ? SNPriCheckBox : SNSVDCheckBox;
    QRadioButton* keep = primary ? KeepPriRadioButton : KeepSVDRadioButton;
    QRadioButton* number = primary ? KeepPriNumRadioButton : KeepSVDNumRadioButton;
    QDoubleSpinBox* value = primary ? SNPriValueSpinEdit : SNSVDValueSpinEdit;
    // A disabled check box leaves its controls disabled too.
    const bool on = check->isChecked() && check->isEnabled();
    keep->setEnabled(on);
    number->setEnabled(on);
    value->setEnabled(on && number->isChecked());
}

void TCorvinPropertyForm::BitBtn1Click() {
    // Joliet, Rock Ridge and PSP are not tested, because their rules tick ISO 9660 along with
    // them.
    const bool any = UDFCheckBox->isChecked() || ISOCheckBox->isChecked() || XBDVDCheckBox->isChecked() ||
                     HFSCheckBox->isChecked() || HFSPlusCheckBox->isChecked();
    // Returns before properties_ is written, and the dialog stays open for another choice.
    if (!any) {
        ShowMessageBox(this, QMessageBox::Warning, QString::fromStdString(language_.GetString("2", "ERROR")),
                       QString::fromStdString(language_.GetString("177", "At least one cd files system must be selected.")),
                       QMessageBox::Ok);
        return;
    }
    // Saves the latest typing, which until now may exist only in the edits.
    StoreRecord(shownMode_);
    if (SameCheckBox->isChecked()) {
        // The Joliet texts become the ISO 9660 texts.
        ShowRecord(kModeIso);
        // Passing the texts through the edits encodes them anew for the Joliet record. Twenty
        // ASCII letters from a 32-byte field become 40 bytes there, so the first 16 are kept.
        StoreRecord(kModeJoliet);
        // Brings the edits back in line with shownMode_.
        ShowRecord(shownMode_);
    }
    VolumeIdOptions& id = properties_.idOptions;
    id.jolietUsesIsoTexts = SameCheckBox->isChecked() ? 1 : 0;
    FileSystemSet& fs = properties_.fileSystems;
    fs.jolietOn = JolietCheckBox->isChecked() ? 1 : 0;
    fs.udfOn = UDFCheckBox->isChecked();
    fs.iso9660On = ISOCheckBox->isChecked();
    fs.xboxOn = XBDVDCheckBox->isChecked();
    fs.pspOn = PSPUMDCheckBox->isChecked();
    fs.hfsOn = HFSCheckBox->isChecked();
    fs.hfsPlusOn = HFSPlusCheckBox->isChecked();
    if (fs.xboxOn) {
        fs.udfOn = fs.iso9660On = fs.pspOn = fs.hfsOn = false;
        RRCheckBox->setChecked(false);
    }
    if (fs.pspOn) {
        fs.udfOn = fs.xboxOn = fs.hfsOn = false;
        fs.jolietOn = 0;
        RRCheckBox->setChecked(false);
    }
    properties_.names.isoLevel = ISOLeve1RadioButton->isChecked() ? kLevel1 : ISOLevel2RadioButton->isChecked() ? kLevel2 : kLevel1999;
    // Copied after the PSP branch, which may have cleared jolietOn.
    properties_.names.jolietWanted = fs.jolietOn;
    // Read only now, since the XBOX and PSP branches above may have unticked the box.
    fs.rockRidgeOn = RRCheckBox->isChecked();
    id.correctPvdSerial = SNPriCheckBox->isChecked() ? 1 : 0;
    id.correctSvdSerial = SNSVDCheckBox->isChecked() ? 1 : 0;
    id.keepPvdSerial = KeepPriRadioButton->isChecked() ? 1 : 0;
    id.keepSvdSerial = KeepSVDRadioButton->isChecked() ? 1 : 0;
    // The range of 0 to kMaxSerial without decimals keeps the value within what uint32_t holds.
    id.pvdSerial = static_cast<uint32_t>(SNPriValueSpinEdit->value());
    id.svdSerial = static_cast<uint32_t>(SNSVDValueSpinEdit->value());
    properties_.allocOnce = OnceAllocCheckBox->isChecked();
    properties_.names.nameCase = CapitalRadioButton->isChecked() ? kUpperCase : KRadioButton->isChecked() ? kKeepCase : kLowerCase;
    // The volume's name: the Joliet label where Joliet is written, since it
    // holds the full text, else the ISO 9660 one.
    const bool joliet = JolietCheckBox->isChecked();
    const VolumeTextSlot& label = kVolumeTextSlots[0];
    // Read back from the record and not from the edit, so the name is what the field really holds:
    // cut to its width and without trailing spaces. The label is not the System Identifier, so its
    // Joliet form is UTF-16 and joliet can serve as the encoding flag.
    volumeName_ = VolumeTextOf((joliet ? properties_.texts.jolietTexts : properties_.texts.pvdTexts) + label.recordOffset,
                               label.fieldWidth, joliet)
                      .toStdString();
    accept();
}
