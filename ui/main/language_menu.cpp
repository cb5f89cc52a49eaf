// The Language submenu at the top of View: one radio item per translation
// text, the choice remembered in the settings and loaded again at start.
#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QMenu>
#include <QToolBar>

#include <vector>

#include "platform/registry.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/text_source.h"
#include "ui/main/disk_page.h"
#include "ui/main/iso_page.h"
#include "ui/main/language_table.h"
#include "ui/main/main_menu.h"
#include "ui/main/main_window.h"
#include "ui/main/web_links.h"

namespace {

// Compares byte by byte, so "german" matches "German". The casts matter because std::tolower is
// undefined for negative char values.
bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// Needs the View menu to exist already and does nothing without it. The items go into
// languageItems_ in the order of Languages(), and the load and click methods use one row number
// for both.
void TISOMakerForm::BuildLanguageMenu() {
    QMenu* view = FindMenu(*this, "View1");
    if (!view) return;
    // Null when the View menu is empty; the insert calls below then append instead.
    QAction* first = view->actions().value(0);
    auto* menu = new QMenu("Language", view);
    menu->setObjectName("Language1");
    // Its help item, greyed without an address, says why as its tool tip.
    menu->setToolTipsVisible(true);
    view->insertMenu(first, menu);
    auto* separator = new QAction(view);
    separator->setObjectName("LanguageSeparator");
    separator->setSeparator(true);
    // Both insertions go before the former first item, so the order is submenu, separator, then
    // the older entries.
    view->insertAction(first, separator);

    languageGroup_ = new QActionGroup(this);
    languageGroup_->setExclusive(true);
    for (const LanguageRow& row : Languages()) {
        auto* item = new QAction(row.name, menu);
        item->setObjectName(row.itemName);
        item->setToolTip(row.name);
        item->setStatusTip(row.name);
        item->setCheckable(true);
        languageGroup_->addAction(item);
        menu->addAction(item);
        connect(item, &QAction::triggered, this, [this, item] { LanguageItemClick(item); });
        languageItems_.push_back(item);
    }
    // The first row counts as chosen until a load succeeds for another one.
    if (!languageItems_.empty()) languageItems_.front()->setChecked(true);

    menu->addSeparator()->setObjectName("LanguageSeparator2");
    auto* help = new QAction(menu);
    help->setObjectName("TranslateHelp1");
    TranslateHelpTexts(*help);
    help->setEnabled(WebLinkUrl(ReadWebLink("TranslateHelp1")).isValid());
    connect(help, &QAction::triggered, this, [this] { TranslateHelpClick(); });
    menu->addAction(help);
}

// Runs when the menu is built and again after each language load, because these texts come from
// String and not from a fixed caption. With no valid address the tool tip gives the reason while
// the status tip keeps the hint.
void TISOMakerForm::TranslateHelpTexts(QAction& help) {
    help.setText(String("80", "Help us translate Quarnell"));
    const QString hint = String("81", "Translate Quarnell into your native language or update exist native language.");
    const QString link = ReadWebLink("TranslateHelp1");
    help.setToolTip(WebLinkUrl(link).isValid() ? hint : DisabledLinkHint("TranslateHelp1", link));
    help.setStatusTip(hint);
}

void TISOMakerForm::TranslateHelpClick() {
    const QUrl url = WebLinkUrl(ReadWebLink("TranslateHelp1"));
    if (url.isValid()) (void)CurrentDesktopLauncher().OpenUrl(url);
}

// Load comes first, since all the refreshing below draws on the new texts. If it fails, the user
// gets a message and no caption is touched.
bool TISOMakerForm::ApplyLanguageText(std::string_view bytes) {
    if (!language_.Load(TranslationTextFromBytes(bytes))) {
        ShowMessageBox(this, QMessageBox::Critical, "ERROR", "Failed to change language!", QMessageBox::Ok);
        return false;
    }
    language_.TranslateForm(this);
    // The pointers turn null by themselves when a search window is destroyed, hence the check on
    // each.
    for (const QPointer<QWidget>& window : searchWindows_)
        if (window) language_.TranslateForm(window.data());
    // Texts the window composes itself follow at once, not at the next start.
    if (auto* help = findChild<QAction*>("TranslateHelp1")) TranslateHelpTexts(*help);
    UpdateViewWithCaptions();
    ShowPageCaption();
    // Of the two pages, the current one is retranslated here, and only if its view has been made.
    if (CurrentPageKind() == kDataPage && isoView_) isoView_->Retranslate();
    if (CurrentPageKind() == kDiskPage && diskView_) diskView_->Retranslate();
    UpdateCapacityDisplay();
    FitGauge(toolBar_->width());
    return true;
}

// A resource that cannot be read leaves the language as it was, silently.
bool TISOMakerForm::LoadLanguageRow(size_t row) {
    // The row must be below Languages().size().
    QFile file(Languages()[row].resource);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    // The view borrows the memory of bytes, which lives until the call has returned.
    return ApplyLanguageText(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// Returns false for an unknown name or a text that did not load, and checkedRow_ then keeps its
// old value. Checking the item from code does not emit triggered, so LanguageItemClick does not
// run and the setting is not written again.
bool TISOMakerForm::LoadLanguageByName(std::string_view name) {
    const auto rows = Languages();
    for (size_t row = 0; row < rows.size(); ++row) {
        if (!SameLetters(rows[row].name, name)) continue;
        if (!LoadLanguageRow(row)) return false;
        checkedRow_ = row;
        if (row < languageItems_.size()) languageItems_[row]->setChecked(true);
        return true;
    }
    return false;
}

// The setting is written after a successful load, so a language that failed is not remembered. If
// English (row 0) is in force and German fails to load, checkedRow_ stays 0 and the check returns
// to English.
void TISOMakerForm::LanguageItemClick(QAction* item) {
    for (size_t row = 0; row < languageItems_.size(); ++row) {
        if (languageItems_[row] != item) continue;
        if (LoadLanguageRow(row)) {
            checkedRow_ = row;
            WriteLanguageSetting(Languages()[row].name);
        }
        // The radio group moved the check with the click; a text that did not
        // load puts it back on the language in force.
        languageItems_[checkedRow_]->setChecked(true);
        return;
    }
}

// The name is changed only when true is returned. A key that cannot be opened is created for later
// use, and the answer is still false.
bool TISOMakerForm::ReadLanguageSetting(std::string& name) {
    platform::RegKey key;
    if (platform::OpenRegistryKey(kQuarnellKey, key) != platform::kRegSuccess) {
        (void)platform::CreateRegistryKey(kQuarnellKey, key);
        (void)platform::CloseRegistryKey(key);
        return false;
    }
    std::vector<char> buffer(1024, '\0');
    const bool found = platform::QueryRegistryString(key, kLanguageValue, buffer.data(), buffer.size()) ==
                       platform::kRegSuccess;
    (void)platform::CloseRegistryKey(key);
    // The name ends at the first zero byte in the buffer.
    if (found) name = buffer.data();
    return found;
}

void TISOMakerForm::WriteLanguageSetting(std::string_view name) {
    platform::RegKey key;
    // If the key cannot be had, the choice is dropped silently; the language already loaded stays
    // in use.
    if (platform::CreateRegistryKey(kQuarnellKey, key) != platform::kRegSuccess) return;
    (void)platform::SetRegistryString(key, kLanguageValue, name);
    (void)platform::CloseRegistryKey(key);
}
