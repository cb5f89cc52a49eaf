// The password question of a protected UIF image. OK is enabled while the
// edit holds text; the caller takes the text and wipes it (TakePassword).
#pragma once

#include <QDialog>

#include <string>

class CorvinMultiLanguage;
class QLabel;
class QLineEdit;
class QPushButton;

class TCorvinInputPasswordForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxPasswordChars = 128;

    explicit TCorvinInputPasswordForm(QWidget* owner, const CorvinMultiLanguage* language = nullptr);
    ~TCorvinInputPasswordForm() override;

    // The typed text as UTF-8; the edit is cleared, so the text lives on
    // only in what the caller keeps.
    std::string TakePassword();

    QLabel* Label1 = nullptr;
    QLineEdit* PwdEdit = nullptr;
    QPushButton* OkBitBtn = nullptr;
    QPushButton* BitBtn2 = nullptr;

private:
    void PwdEditChange();
};
