/*
 * Shows and stores a hot key that is pressed instead of typed. A key press goes through KeyCodeOf,
 * and a code other than 0 goes on to SetKey, which changes the stored key and its caption together
 * so that they stay in step.
 */
#include "ui/dialogs/boot_hot_key_edit.h"

#include <QKeyEvent>

#include "document/boot_item_wizard.h"

BootHotKeyEdit::BootHotKeyEdit(QWidget* parent) : QLineEdit(parent) {
    setObjectName("BootHotKey");
    setReadOnly(true);
    SetKey('A');
}

void BootHotKeyEdit::SetKey(uint16_t key) {
    key_ = key;
    setText(QString::fromStdString(HotKeyCaption(key)));
}

uint16_t BootHotKeyEdit::KeyCodeOf(int qtKey) {
    // Qt numbers letters and digits by their ASCII codes, which the virtual-key codes share, so
    // Key_A gives 0x41 unchanged.
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return uint16_t(qtKey);
    // F1 to F12 are consecutive in both numberings: F5 gives 0x70 + 4 = 0x74.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return uint16_t(0x70 + (qtKey - Qt::Key_F1));
    struct Row {
        int qt;
        uint16_t code;
    };
    static constexpr Row kRows[] = {
        {Qt::Key_Escape, 0x1B},  {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},      {Qt::Key_Return, 0x0D},
        {Qt::Key_Enter, 0x0D},   {Qt::Key_Space, 0x20},     {Qt::Key_PageUp, 0x21},   {Qt::Key_PageDown, 0x22},
        {Qt::Key_End, 0x23},     {Qt::Key_Home, 0x24},      {Qt::Key_Left, 0x25},     {Qt::Key_Up, 0x26},
        {Qt::Key_Right, 0x27},   {Qt::Key_Down, 0x28},      {Qt::Key_Insert, 0x2D},   {Qt::Key_Delete, 0x2E},
        {Qt::Key_Semicolon, 0xBA}, {Qt::Key_Equal, 0xBB},   {Qt::Key_Comma, 0xBC},    {Qt::Key_Minus, 0xBD},
        {Qt::Key_Period, 0xBE},  {Qt::Key_Slash, 0xBF},     {Qt::Key_QuoteLeft, 0xC0}, {Qt::Key_BracketLeft, 0xDB},
        {Qt::Key_Backslash, 0xDC}, {Qt::Key_BracketRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE},
    };
    for (const Row& row : kRows)
        if (row.qt == qtKey) return row.code;
    return 0;
}

void BootHotKeyEdit::keyPressEvent(QKeyEvent* event) {
    // Modifiers alone change nothing, and combinations record the plain key.
    if (const uint16_t code = KeyCodeOf(event->key())) SetKey(code);
    // Accepted even when nothing was recorded, so that Escape or Return does not reach the dialog
    // and close it or press its default button.
    event->accept();
}
