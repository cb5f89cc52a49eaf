// The text preview of a boot menu screen: 80 columns by 25 lines in the
// system's fixed font, white on black, read-only.
#pragma once

#include <QDialog>

class CorvinMultiLanguage;
class QPlainTextEdit;

class TISOPreviewForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int kColumns = 80;
    static constexpr int kLines = 25;

    explicit TISOPreviewForm(QWidget* owner, const CorvinMultiLanguage* language = nullptr);

    QPlainTextEdit* PrevMemo() const { return memo_; }

private:
    QPlainTextEdit* memo_ = nullptr;
};
