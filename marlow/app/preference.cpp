/*
 * Builds the preferences dialog from a table of switches and copies the choices back when Ok is
 * clicked. The constructor fills the controls from the caller's settings, which it holds by
 * reference, so they must outlive the dialog. While the dialog is open the edits live in the
 * controls; Apply writes them to the settings in one go, switches the language if another was
 * picked, and closes the dialog. The row order of the table links both directions, because the
 * pages pick their check boxes by index.
 */
#include "marlow/app/preference.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "marlow/app/language.h"
#include "marlow/app/dialog_parts.h"
#include "marlow/app/language_forms.h"
#include "marlow/app/links.h"
#include "marlow/app/search_power.h"
#include "marlow/app/window_helpers.h"
#include "marlow/base/messages.h"

namespace {

// Ties a check box's object name and caption to the setting it edits. The member pointer lets the
// constructor read and Apply write each switch in a loop, so a new switch needs a row here, a
// higher kPreferenceFlags and a place on a page.
struct FlagRow {
    const char* name;
    const char* caption;
    bool TMainSettings::*field;
};

// In the order of the pages.
constexpr FlagRow kFlagRows[kPreferenceFlags] = {
    {"cbShowDoubleDot", "Show \"..\" symbol in folders", &TMainSettings::ShowLevelUpDoubleDot},
    {"cbAutoStartWizard", "Run Wizard at the program startup", &TMainSettings::AutoStartWizard},
    {"cbShowNTFSSystemFiles", "Show NTFS system files", &TMainSettings::ShowNTFSSystemFiles},
    {"cbShowExisting", "Show non-deleted files", &TMainSettings::ShowExisting},
    {"cbShowLostFiles", "Show Unknown files", &TMainSettings::ShowLostFound},
    {"cbShowPhysicalDrives", "Show Physical drives", &TMainSettings::ShowPhysicalDrives},
    {"cbExtendedSearch", "Deleted folders Extended Search", &TMainSettings::FatAdvSearch},
    {"cbPowerSearch", "Power Search", &TMainSettings::EnablePowerSearch},
    {"cbDisplayMetadataStorage", "Show Metadata Storage", &TMainSettings::DisplayMetadataStorage},
    {"cbEnableFloppy", "Floppy Support", &TMainSettings::FloppySupport},
};

QLabel* Note(QWidget* parent, const char* text) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setWordWrap(true);
    return label;
}

// Keeps the text before the first '|'. Without one, find gives npos and substr returns the whole
// entry.
QString Title(const std::string& entry) { return QString::fromStdString(entry.substr(0, entry.find('|'))); }

}  // namespace

TfmPreference::TfmPreference(QWidget* owner, TMainSettings& settings) : QDialog(owner), settings_(settings) {
    setObjectName(QStringLiteral("fmPreference"));
    setWindowTitle(QStringLiteral("Preferences"));
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    for (int i = 0; i < kPreferenceFlags; ++i) {
        // The boxes are created as children of the dialog and move to their group when a layout
        // takes them. The pages below name them by index, so reordering kFlagRows also moves
        // switches between pages.
        Flags[i] = new QCheckBox(QString::fromLatin1(kFlagRows[i].caption), this);
        Flags[i]->setObjectName(QString::fromLatin1(kFlagRows[i].name));
        Flags[i]->setChecked(settings_.*kFlagRows[i].field);
    }

    auto* general = new QWidget(PageControl);
    general->setObjectName(QStringLiteral("tsGeneral"));
    auto* ui = new QGroupBox(QStringLiteral(" Interface "), general);
    auto* uiLayout = new QVBoxLayout(ui);
    uiLayout->addWidget(Flags[0]);
    uiLayout->addWidget(Flags[1]);
    uiLayout->addWidget(new QLabel(QStringLiteral("Visible columns:"), ui));
    ListViewColumns = new QListWidget(ui);
    ListViewColumns->setObjectName(QStringLiteral("ListViewColumns"));
    for (int i = 0; i <= kShownColumnKeys; ++i) {
        // Row i is captioned by message 10 + i, so row 0 uses message 10 and row 3 message 13. The
        // loop includes kShownColumnKeys itself, which makes one row more than that number.
        auto* item = new QListWidgetItem(QString::fromStdString(GetMessageText(10 + i)), ListViewColumns);
        // Row 0 starts checked and the kPrognosisColumn row unchecked, whatever the settings hold.
        // Apply keeps to the same two exceptions.
        const bool shown = i == 0 || (i != kPrognosisColumn && settings_.ColumnVisible[static_cast<size_t>(i)]);
        item->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
    }
    uiLayout->addWidget(ListViewColumns);
    auto* system = new QGroupBox(QStringLiteral(" System "), general);
    auto* systemLayout = new QVBoxLayout(system);
    for (int i = 2; i <= 4; ++i) systemLayout->addWidget(Flags[i]);
    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->addWidget(ui);
    generalLayout->addWidget(system);
    PageControl->addTab(general, QStringLiteral("General"));

    auto* extended = new QWidget(PageControl);
    extended->setObjectName(QStringLiteral("tsExtended"));
    auto* advanced = new QGroupBox(QStringLiteral("Advanced"), extended);
    auto* advancedLayout = new QVBoxLayout(advanced);
    advancedLayout->addWidget(Flags[5]);
    advancedLayout->addWidget(Note(advanced, "If you want to see physical drives installed in the system, then check "
                                             "this option."));
    advancedLayout->addWidget(Flags[6]);
    advancedLayout->addWidget(Note(advanced, "If all files were deleted under Windows 95, 98 or Me then uncheck this "
                                             "option, else it must be checked."));
    advancedLayout->addWidget(new QLabel(QStringLiteral("Search by signatures"), advanced));
    for (int i = 7; i <= 9; ++i) advancedLayout->addWidget(Flags[i]);
    lbResetWarnings = LinkLabel(advanced, "lbResetWarnings", QStringLiteral("Reset Warnings"));
    // The link is live only while there is a warning to reset. The reset runs at the click,
    // without waiting for Ok, and the state is then asked again so the link goes grey once nothing
    // is left.
    lbResetWarnings->setEnabled(HasWarningsToReset());
    connect(lbResetWarnings, &QLabel::linkActivated, this, [this] {
        ResetWarnings();
        lbResetWarnings->setEnabled(HasWarningsToReset());
    });
    advancedLayout->addWidget(lbResetWarnings);
    (new QVBoxLayout(extended))->addWidget(advanced);
    PageControl->addTab(extended, QStringLiteral("Extended"));

    auto* power = new QWidget(PageControl);
    power->setObjectName(QStringLiteral("tsPowerSearch"));
    auto* powerLayout = new QVBoxLayout(power);
    powerLayout->addWidget(new QLabel(QStringLiteral("Files to scan"), power));
    PowerSearch = new TuFramePowerSearchSettings(power);
    powerLayout->addWidget(PowerSearch);
    PageControl->addTab(power, QStringLiteral("Power Search"));

    auto* language = new QWidget(PageControl);
    language->setObjectName(QStringLiteral("tsLanguage"));
    auto* group = new QGroupBox(QStringLiteral("Language"), language);
    auto* groupLayout = new QVBoxLayout(group);
    cbxLang = new QComboBox(group);
    cbxLang->setObjectName(QStringLiteral("cbxLang"));
    groupLayout->addWidget(cbxLang);
    auto* localize = new QLabel(QStringLiteral("Localizing our software to your language"), group);
    QFont bold = localize->font();
    bold.setBold(true);
    localize->setFont(bold);
    groupLayout->addWidget(localize);
    QLabel* contact = LinkLabel(group, "lbContactUs", QStringLiteral("Contact us"));
    connect(contact, &QLabel::linkActivated, this, [] { OpenSupportPage(); });
    groupLayout->addWidget(contact);
    (new QVBoxLayout(language))->addWidget(group);
    PageControl->addTab(language, QStringLiteral("Language"));

    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("btOk"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btCancel"));
    auto* help = new QPushButton(QStringLiteral("Help"), this);
    help->setObjectName(QStringLiteral("btHelp"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(buttons);
    // Ok goes to Apply, which closes the dialog itself once the settings are stored. Cancel can go
    // straight to reject because the controls have not touched the settings until then.
    connect(ok, &QPushButton::clicked, this, [this] { Apply(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    ListLanguageFiles();
    std::string current;
    GetLanguageTitle(current);
    for (const std::string& entry : LanguageList()) cbxLang->addItem(Title(entry));
    // findText gives -1 when the current language is not in the list. The first entry is then
    // selected and remembered, so leaving the box alone does not count as a change in Apply.
    const int at = cbxLang->findText(QString::fromStdString(current));
    languageIndex_ = at >= 0 ? at : 0;
    cbxLang->setCurrentIndex(languageIndex_);
    FinishForm(this);
    const int languagePage = PageControl->indexOf(language);
    // If the tab no longer carries the English word after FinishForm, the word is appended, so
    // "Sprache" becomes "Sprache (Language)" and the page can be found from a language the user
    // cannot read. The page is looked up by its widget, not by a fixed number.
    if (PageControl->tabText(languagePage) != QStringLiteral("Language"))
        PageControl->setTabText(languagePage, PageControl->tabText(languagePage) + QStringLiteral(" (Language)"));
    PageControl->setCurrentIndex(0);
}

void TfmPreference::showEvent(QShowEvent* event) {
    // The items are loaded on each show event, before the base class handles it, and not once in
    // the constructor.
    PowerSearch->LoadItems();
    QDialog::showEvent(event);
}

// Stores the switches and columns first, so that the settings are complete before the language
// change shows its message and calls OnRetranslate, whose receiver may read them.
void TfmPreference::Apply() {
    for (int i = 0; i < kPreferenceFlags; ++i) settings_.*kFlagRows[i].field = Flags[i]->isChecked();
    // This value is also passed on outside the settings, so the call has to follow the loop that
    // stores it.
    SetFatAdvSearch(settings_.FatAdvSearch);
    // Starts at 1 because row 0 offers no choice and its entry in ColumnVisible is left as it was.
    // The kPrognosisColumn entry is stored as false even if its row was checked.
    for (int i = 1; i <= kShownColumnKeys; ++i)
        settings_.ColumnVisible[static_cast<size_t>(i)] =
            i != kPrognosisColumn && ListViewColumns->item(i)->checkState() == Qt::Checked;
    // Compared with the index remembered at opening, so an unchanged choice shows no message. The
    // second test covers an empty list, where the index is -1.
    if (cbxLang->currentIndex() != languageIndex_ && cbxLang->currentIndex() >= 0) {
        SelectLanguageByTitle(cbxLang->currentText().toStdString());
        // Message 95 is fetched after the language was selected, and the box is closed by the user
        // before the main window is told to translate itself.
        ShowMessageBox(GetMessageText(95), "", QMessageBox::Information);
        if (OnRetranslate) OnRetranslate();
    }
    accept();
}
