/*
 * Puts captions, texts and hints from the current language file onto live Qt objects, and picks
 * the user-interface font. Each translation call loads the file afresh and looks up keys in the
 * section named by the object's objectName. Before a text is first replaced, the designed one is
 * stored on the object as a dynamic property. Later calls start from that copy, so switching
 * languages or going back to none never builds on an earlier translation.
 */
#include "marlow/app/language_forms.h"

#include <QAbstractButton>
#include <QAction>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVariant>
#include <QWidget>
#include <string>

#include "marlow/app/language.h"

namespace {

// Texts as designed, kept on the object the first time it is translated.
constexpr const char* kDesignText = "marlowDesignText";
constexpr const char* kDesignHint = "marlowDesignHint";
constexpr int kMenuDepthCap = 16;

QString ToQt(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The window test comes last because labels, buttons and the like are widgets too and must give
// their own text. Kinds not handled here give an empty text.
QString TextOf(QObject* object) {
    if (auto* w = qobject_cast<QLabel*>(object)) return w->text();
    if (auto* w = qobject_cast<QAbstractButton*>(object)) return w->text();
    if (auto* w = qobject_cast<QGroupBox*>(object)) return w->title();
    if (auto* w = qobject_cast<QLineEdit*>(object)) return w->text();
    if (auto* a = qobject_cast<QAction*>(object)) return a->text();
    if (auto* w = qobject_cast<QWidget*>(object); w && w->isWindow()) return w->windowTitle();
    return {};
}

void SetTextOf(QObject* object, const QString& text) {
    if (auto* w = qobject_cast<QLabel*>(object)) w->setText(text);
    else if (auto* w = qobject_cast<QAbstractButton*>(object)) w->setText(text);
    else if (auto* w = qobject_cast<QGroupBox*>(object)) w->setTitle(text);
    else if (auto* w = qobject_cast<QLineEdit*>(object)) w->setText(text);
    else if (auto* a = qobject_cast<QAction*>(object)) a->setText(text);
}

// Without a tool tip of its own, an action answers with its text, as QAction::toolTip() does.
QString HintOf(QObject* object) {
    if (auto* a = qobject_cast<QAction*>(object)) return a->toolTip();
    if (auto* w = qobject_cast<QWidget*>(object)) return w->toolTip();
    return {};
}

void SetHintOf(QObject* object, const QString& hint) {
    if (auto* a = qobject_cast<QAction*>(object)) a->setToolTip(hint);
    else if (auto* w = qobject_cast<QWidget*>(object)) w->setToolTip(hint);
}

// The designed value of a property, remembered on first use.
QString Designed(QObject* object, const char* name, const QString& current) {
    // An empty designed text is remembered as well, since a QVariant holding an empty QString is
    // still valid. Once kept, the value wins over current, so a text that other code sets later is
    // not picked up.
    const QVariant kept = object->property(name);
    if (kept.isValid()) return kept.toString();
    object->setProperty(name, current);
    return current;
}

// An object without a numeric "tag" gives 0, which lies below kTagBase and differs from
// kUncountedTag: TranslateForm skips it, while TranslateItems counts it.
int TagOf(const QObject* object) {
    bool ok = false;
    const int tag = object->property("tag").toInt(&ok);
    return ok ? tag : 0;
}

// Keys are positions, with a dot for each level: in a menu of Open, a separator and Save, Open has
// key "0" and Save "1", and the first item of a sub-menu under Save has "1.0". Inserting or moving
// a counted action therefore shifts the keys of those after it.
void TranslateItems(QWidget* menu, const TLanguageFile* file, const std::string& section, const std::string& prefix,
                    int depth) {
    // Stops menus that contain each other in a ring; the sub != menu test below catches only a
    // menu that is its own sub-menu.
    if (depth > kMenuDepthCap) return;
    int number = 0;
    for (QAction* action : menu->actions()) {
        // Skipped before number advances, so these take no key; the sub-menu of an uncounted item
        // is not entered either.
        if (action->isSeparator() || TagOf(action) == kUncountedTag) continue;
        const std::string key = prefix + std::to_string(number++);
        const QString designed = Designed(action, kDesignText, action->text());
        const std::string value = file ? file->Value(section, key, "") : std::string();
        // A missing key and an empty value both fall back to the designed text, as does having no
        // file.
        action->setText(value.empty() ? designed : ToQt(value));
        if (QMenu* sub = action->menu(); sub && sub != menu) TranslateItems(sub, file, section, key + ".", depth + 1);
    }
}

}  // namespace

void TranslateForm(QWidget* target) {
    if (target == nullptr) return;
    const TLanguageFile loaded = TLanguageFile::Load(CurrentLanguageFile());
    const TLanguageFile* file = loaded.Exists() ? &loaded : nullptr;
    const std::string section = target->objectName().toStdString();
    if (target->isWindow()) {
        const QString designed = Designed(target, kDesignText, target->windowTitle());
        // Key "0" is free for the caption because the loop below skips a tag equal to kTagBase.
        target->setWindowTitle(file ? ToQt(file->Value(section, "0", designed.toStdString())) : designed);
    }
    for (QObject* object : target->findChildren<QObject*>()) {
        const int tag = TagOf(object);
        if (tag <= kTagBase) continue;
        // Tag 10012 gives key "12" for the text and "h12" for the hint.
        const std::string n = std::to_string(tag - kTagBase);
        const QString text = Designed(object, kDesignText, TextOf(object));
        // Both designed values are read before either is set: an action's tool tip can come from
        // its text, so a hint read after SetTextOf could be a translated one.
        const QString hint = Designed(object, kDesignHint, HintOf(object));
        if (!file) {
            SetTextOf(object, text);
            SetHintOf(object, hint);
            continue;
        }
        SetTextOf(object, ToQt(file->Value(section, n, text.toStdString())));
        // A hint the file lacks becomes empty, whereas a missing text falls back to the designed
        // one.
        SetHintOf(object, ToQt(file->Value(section, "h" + n, "")));
    }
}

void TranslateMenu(QWidget* owner) {
    if (owner == nullptr) return;
    const TLanguageFile loaded = TLanguageFile::Load(CurrentLanguageFile());
    TranslateItems(owner, loaded.Exists() ? &loaded : nullptr, owner->objectName().toStdString(), "", 0);
}

void ApplyUIFont(QFont& font) {
    // Only the family changes; size and weight stay as the caller set them.
    font.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    int charset = kDefaultCharset;
    const TLanguageFile file = TLanguageFile::Load(CurrentLanguageFile());
    if (file.Exists()) {
        const std::string family = file.Value("fileinfo", "font", "");
        if (!family.empty()) font.setFamily(ToQt(family));
        charset = CurrentCharset();
        file.Charset(charset);
    }
    // Stored after the Load above, so that load still ran under the previous charset. Forms and
    // menus translated after this call load the file under the new one.
    SetCurrentCharset(charset);
}
