// The forms side of the language unit: captions, texts and hints of a form's
// tagged controls, tool-bar and menu captions by position, and the
// user-interface font. A control's Tag is its dynamic property "tag"; the
// section of a form or menu is the objectName of the form, tool bar or menu.
#pragma once

class QFont;
class QWidget;

// Tags above this value are translated, by the key Tag - kTagBase.
inline constexpr int kTagBase = 10000;
// Qt scales forms and fonts for high-DPI screens itself, so forms are never
// scaled by the message-font height and the main window reads this factor.
inline constexpr double kFormScaleFactor = 1.0;
// A menu item with this Tag is neither translated nor counted.
inline constexpr int kUncountedTag = -1;

// Translates a form (a top-level widget: its caption too) or a frame. Texts a
// form was designed with are kept, so that translating again after the
// current file changed to none puts the English texts back.
void TranslateForm(QWidget* target);
// Translates the actions of a menu bar, tool bar or menu, and their sub-menus.
void TranslateMenu(QWidget* owner);
// The system's font, then the current file's [fileinfo] font; the file's
// charset becomes the charset language files are decoded with.
void ApplyUIFont(QFont& font);
