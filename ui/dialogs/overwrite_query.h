// The question asked when a name being added or dropped already exists: the
// caller sets the message and acts on the modal result.
#pragma once

#include <QDialog>

class CorvinMultiLanguage;
class QLabel;
class QShowEvent;

class TISOOWQueryForm : public QDialog {
    Q_OBJECT

public:
    // Modal results; Escape and the close box answer kCancel.
    enum Result { kCancel = 2, kYes = 6, kNo = 7, kNoToAll = 9, kYesToAll = 10 };

    explicit TISOOWQueryForm(QWidget* owner, const CorvinMultiLanguage* language = nullptr);

    QLabel* MessageLabel() const { return message_; }
    // The question, in lines that keep the form on the screen whatever name
    // it holds.
    void SetMessage(const QString& text);
    void reject() override;

protected:
    // Placed over its owner, which may stand partly off the screen, it would
    // take its buttons with it.
    void showEvent(QShowEvent* event) override;

private:
    QLabel* message_ = nullptr;
};
