// The wizard's hot-key control: records one plain key code (the PC's
// virtual-key numbering the menu's key names use), never modifiers.
#pragma once

#include <QLineEdit>

#include <cstdint>

class BootHotKeyEdit : public QLineEdit {
public:
    explicit BootHotKeyEdit(QWidget* parent = nullptr);

    uint16_t Key() const { return key_; }
    void SetKey(uint16_t key);

    // The key code of a Qt key; 0 for keys the menu cannot name or record.
    static uint16_t KeyCodeOf(int qtKey);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    uint16_t key_ = 0;
};
