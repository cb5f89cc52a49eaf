// The question asked when a name being added or dropped already exists: the
// caller sets MessageLabel's text and acts on the modal result.
#pragma once

#include <QDialog>

class CorvinMultiLanguage;
class QLabel;

class TISOOWQueryForm : public QDialog {
    Q_OBJECT

public:
    // Modal results; Escape and the close box answer kCancel.
    enum Result { kCancel = 2, kYes = 6, kNo = 7, kNoToAll = 9, kYesToAll = 10 };

    explicit TISOOWQueryForm(QWidget* owner, const CorvinMultiLanguage* language = nullptr);

    QLabel* MessageLabel() const { return message_; }
    void reject() override;

private:
    QLabel* message_ = nullptr;
};
